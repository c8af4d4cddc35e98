#pragma once
// What a batch shows while it runs. On a terminal: a live progress bar per
// running file (percent, elapsed time, estimate of the time left) redrawn in
// place at the bottom of the screen, finished files scrolling up above it,
// and a summary table at the end. Elsewhere: one plain line per finished
// file. With --json, stdout carries one JSON object per file instead of the
// "done" lines. Errors always go to stderr. The summary table shows for each
// file done what the analysis found: the change of the 8–12 kHz band and of
// the integrated loudness.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/outcome.hpp"

namespace klarvo::cli {

enum class Stage { waiting, inspecting, processing, analysing, saving, finished };

struct DisplayMode {
  bool live = false;  // stderr is a terminal that understands ANSI sequences
  bool json = false;
  bool colour = false;
};

// stderr is a terminal other than "dumb"; colour unless NO_COLOR is set.
DisplayMode detect_display_mode(bool json);

// "0:07", "12:34", "1:02:03".
std::string format_clock(std::chrono::steady_clock::duration duration);

class Display {
 public:
  Display(const std::vector<std::string>& inputs, DisplayMode mode);
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  // All of these may be called from any job's thread.
  void stage(std::size_t index, Stage stage);
  void progress(std::size_t index, std::uint32_t percent);
  void finished(std::size_t index, FileOutcome outcome);

  // Ends the live region; prints the summary table on a terminal.
  void close(bool interrupted);

 private:
  struct Line {
    std::string name;
    Stage stage = Stage::waiting;
    std::uint32_t percent = 0;
    std::chrono::steady_clock::time_point started{};
    std::chrono::steady_clock::time_point first_progress{};
    std::uint32_t first_percent = 0;
  };

  void tick();
  void redraw_locked();
  void clear_region_locked();
  std::string live_line(const Line& line, int width) const;
  std::string summary_locked() const;

  DisplayMode mode_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Line> lines_;
  std::vector<FileOutcome> outcomes_;  // in the order the files finished
  std::size_t drawn_lines_ = 0;
  bool closed_ = false;
  std::chrono::steady_clock::time_point batch_started_;
  std::thread ticker_;
};

}  // namespace klarvo::cli
