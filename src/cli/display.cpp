/*
 * Renders a batch's progress and results for the command line. Worker threads report each file's
 * stage, percent and final outcome through Display, which guards all of its state with one mutex.
 * On a live terminal a ticker thread redraws the region every 250 ms: one line per running file
 * plus a footer. Each finished file's line is printed above that region, and close() replaces the
 * region with a summary table. Off a terminal, only finished lines are written, to stdout or
 * stderr depending on the outcome and the JSON mode.
 */
#include "cli/display.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "cli/texts.hpp"
#include "core/error.hpp"

namespace klarvo::cli {

namespace {

using Clock = std::chrono::steady_clock;

// How often the ticker redraws, so that elapsed times and ETAs advance even when no worker reports
// anything.
constexpr auto tick_interval = std::chrono::milliseconds(250);
constexpr int bar_cells = 20;
// Caps the file-name column in both the live lines and the summary table.
constexpr std::size_t max_name_width = 40;

constexpr const char* green = "\x1b[32m";
constexpr const char* red = "\x1b[31m";
constexpr const char* yellow = "\x1b[33m";
constexpr const char* cyan = "\x1b[36m";
constexpr const char* plain = "\x1b[0m";

// Code points, which is what a terminal mostly shows one cell for.
std::size_t display_width(const std::string& text) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so a multi-byte character
  // counts as one cell.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// At most width cells, with "…" standing for what was cut. ANSI sequences
// are not expected in text.
std::string fit(const std::string& text, std::size_t width) {
  // Text that already fits is returned as is. Width 0 would leave no room even for the ellipsis,
  // so it gives an empty string.
  if (display_width(text) <= width) return text;
  if (width == 0) return {};
  std::string kept;
  std::size_t cells = 0;
  for (char c : text) {
    const bool starts_code_point = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    // Keeps width - 1 code points and leaves the last cell for the ellipsis: "abcdef" at width 4
    // breaks at 'd' and gives "abc…".
    if (starts_code_point && ++cells > width - 1) break;
    kept += c;
  }
  return kept + "…";
}

std::string pad(const std::string& text, std::size_t width) {
  const std::size_t shown = display_width(text);
  // Pads by display width rather than byte count; text that is already wide enough is never cut
  // here.
  return shown >= width ? text : text + std::string(width - shown, ' ');
}

int terminal_width() {
  winsize size{};
  // Measures the terminal on stderr, where the live region is drawn; 80 columns when that fails or
  // reports zero.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void write_out(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  // Flushes straight away so that partial frames and cursor moves reach the terminal in order with
  // other writes.
  std::fflush(stream);
}

std::string paint(const std::string& text, const char* colour, bool enabled) {
  return enabled ? colour + text + plain : text;
}

// "-4.2 dB": a signed change with one decimal; "n/a" without a figure.
std::string signed_change(std::optional<double> change, const char* unit) {
  if (!change) return "n/a";
  char text[32];
  // Rounds to tenths first, so that a value such as -0.04 becomes -0.0, which is then forced to
  // 0.0 and printed as "+0.0" rather than "-0.0".
  const double shown = std::round(*change * 10) / 10;
  std::snprintf(text, sizeof text, "%+.1f %s", shown == 0 ? 0.0 : shown, unit);
  return text;
}

// What the analysis found for a file done: the change of the harsh band
// (8–12 kHz) and of the integrated loudness.
std::pair<std::string, std::string> analysis_figures(const FileOutcome& outcome) {
  // A file that did not end well gets blank figures; a successful file without an analysis gets
  // "n/a" in both columns.
  if (!outcome.ok()) return {"", ""};
  if (!outcome.analysis) return {"n/a", "n/a"};
  std::optional<double> harsh, loudness;
  for (const BandChange& change : outcome.analysis->bands)
    if (change.band.from_hz == 8000 && change.band.to_hz == 12000) harsh = change.change_db;
  const auto& before = outcome.analysis->input.integrated_lufs;
  const auto& after = outcome.analysis->output.integrated_lufs;
  // Loudness change is after minus before, so a quieter output shows a negative LU figure; a
  // missing measurement on either side gives "n/a".
  if (before && after) loudness = *after - *before;
  return {signed_change(harsh, "dB"), signed_change(loudness, "LU")};
}

const char* ending_word(FileOutcome::Ending ending) {
  switch (ending) {
    case FileOutcome::Ending::done:
      return "done";
    case FileOutcome::Ending::failed:
      return "failed";
    case FileOutcome::Ending::cancelled:
      return "cancelled";
  }
  // Reached only for a value outside the three enumerators.
  return "failed";
}

}  // namespace

DisplayMode detect_display_mode(bool json) {
  DisplayMode mode;
  mode.json = json;
  const char* term = std::getenv("TERM");
  // Live output needs stderr to be a terminal whose TERM is not "dumb"; an unset TERM still counts
  // as live.
  mode.live = ::isatty(STDERR_FILENO) && !(term && std::strcmp(term, "dumb") == 0);
  const char* no_colour = std::getenv("NO_COLOR");
  // Colour only on a live display, and only when NO_COLOR is unset or empty.
  mode.colour = mode.live && !(no_colour && *no_colour);
  return mode;
}

std::string format_clock(Clock::duration duration) {
  // Truncates to whole seconds and clamps negatives to 0. For example, 3723 s gives 1 h, 2 min, 3
  // s, printed as "1:02:03".
  const long long total = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(duration).count());
  const long long hours = total / 3600, minutes = total % 3600 / 60, seconds = total % 60;
  char text[32];
  if (hours > 0) std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, seconds);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", minutes, seconds);
  return text;
}

// Each Line and each outcome slot shares its index with the input. A default outcome with an empty
// input marks a file that has not finished, which the redraw and the summary rely on.
Display::Display(const std::vector<std::string>& inputs, DisplayMode mode) : mode_(mode), batch_started_(Clock::now()) {
  lines_.reserve(inputs.size());
  for (const auto& input : inputs) lines_.push_back(Line{input});
  outcomes_.resize(inputs.size());
  // The ticker runs only on a live display; otherwise nothing redraws between calls.
  if (mode_.live) ticker_ = std::thread([this] { tick(); });
}

// Closes without the interrupted note if the caller has not already closed, so the ticker is
// joined before the members go away; after an earlier close this returns at once.
Display::~Display() { close(false); }

void Display::stage(std::size_t index, Stage stage) {
  std::lock_guard lock(mutex_);
  Line& line = lines_[index];
  // The start time is taken only on the first move out of waiting, so later stage changes do not
  // reset the elapsed clock.
  if (line.stage == Stage::waiting) line.started = Clock::now();
  line.stage = stage;
  if (mode_.live && !closed_) redraw_locked();
}

void Display::progress(std::size_t index, std::uint32_t percent) {
  std::lock_guard lock(mutex_);
  Line& line = lines_[index];
  // A first_percent of 0 means "no progress seen yet", so a first report of 0% is ignored and the
  // ETA baseline waits for the first nonzero percent.
  if (line.first_percent == 0) {
    line.first_percent = percent;
    line.first_progress = Clock::now();
  }
  line.percent = percent;
  if (mode_.live && !closed_) redraw_locked();
}

void Display::finished(std::size_t index, FileOutcome outcome) {
  std::lock_guard lock(mutex_);
  lines_[index].stage = Stage::finished;
  // The live region is wiped before anything is printed, so the finished line scrolls up above
  // where the region is then redrawn.
  if (mode_.live) clear_region_locked();
  if (outcome.ok()) {
    if (mode_.json) write_out(stdout, json_line(outcome_json(outcome)) + "\n");
    else
      write_out(stdout, outcome_line(outcome) + "\n");
  } else {
    // A failure in JSON mode writes its object to stdout and also the human line to stderr; a
    // successful file writes only to stdout.
    if (mode_.json) write_out(stdout, json_line(outcome_json(outcome)) + "\n");
    write_out(stderr, outcome_line(outcome) + "\n");
  }
  // Stored at the input's own index; a non-empty input here is what redraw_locked and
  // summary_locked take as finished.
  outcomes_[index] = std::move(outcome);
  if (mode_.live && !closed_) redraw_locked();
}

void Display::close(bool interrupted) {
  {
    std::lock_guard lock(mutex_);
    // Makes close idempotent, which the destructor relies on.
    if (closed_) return;
    closed_ = true;
    if (mode_.live) {
      clear_region_locked();
      write_out(stderr, summary_locked());
    }
    if (interrupted) write_out(stderr, "klarvo-audio: interrupted; unfinished files were cancelled\n");
  }
  // The lock is released before joining, because tick() must take the mutex to see closed_ and
  // return; joining while holding it would never finish.
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

void Display::tick() {
  std::unique_lock lock(mutex_);
  while (!closed_) {
    // Wakes after the interval or at close's notify. closed_ is checked again so no frame is drawn
    // after the summary.
    wake_.wait_for(lock, tick_interval);
    if (!closed_) redraw_locked();
  }
}

void Display::clear_region_locked() {
  if (drawn_lines_ == 0) return;
  // "\r" moves to column 0, ESC[nA moves the cursor up over the n lines drawn last time, and ESC[J
  // erases to the end of the screen.
  write_out(stderr, "\r\x1b[" + std::to_string(drawn_lines_) + "A\x1b[J");
  drawn_lines_ = 0;
}

void Display::redraw_locked() {
  const int width = terminal_width();
  std::string frame;
  // The old region is erased inside the same write as the new frame, so the region is replaced in
  // one step.
  if (drawn_lines_ > 0) frame += "\r\x1b[" + std::to_string(drawn_lines_) + "A\x1b[J";
  std::size_t count = 0, ended = 0, failed = 0;
  for (const Line& line : lines_) {
    // Only running files get a line; waiting ones and those already printed above are left out.
    if (line.stage == Stage::waiting || line.stage == Stage::finished) continue;
    frame += live_line(line, width) + "\n";
    ++count;
  }
  for (const FileOutcome& outcome : outcomes_) {
    // An empty input marks a slot whose file has not finished yet.
    if (outcome.input.empty()) continue;
    ++ended;
    if (outcome.ending() == FileOutcome::Ending::failed) ++failed;
  }
  std::string footer = "  " + std::to_string(ended) + " of " + std::to_string(lines_.size()) + " finished";
  if (failed > 0) footer += " · " + std::to_string(failed) + " failed";
  footer += " · " + format_clock(Clock::now() - batch_started_);
  // Lines are fitted to width - 1 so that none wraps onto a second row; a wrapped row would make
  // drawn_lines_ too small to move the cursor back over.
  frame += fit(footer, static_cast<std::size_t>(std::max(width - 1, 1))) + "\n";
  ++count;
  drawn_lines_ = count;
  write_out(stderr, frame);
}

std::string Display::live_line(const Line& line, int width) const {
  const auto now = Clock::now();
  // Leaves about 52 cells for the bar, percent, clock and ETA. For example, width 80 gives a
  // 28-cell name column, width 120 is capped at 40, and anything up to 62 gets the minimum of 10.
  const std::size_t name_width =
      std::clamp<std::size_t>(width > 52 ? static_cast<std::size_t>(width - 52) : 10, 10, max_name_width);
  std::string state;
  if (line.stage == Stage::inspecting) {
    state = "inspecting…";
  } else {
    const bool processed = line.stage == Stage::analysing || line.stage == Stage::saving;
    // Once processing is over, the bar shows full regardless of the last reported percent.
    const std::uint32_t percent = processed ? 100 : line.percent;
    // At 45%, 45 * 20 / 100 = 9 filled cells.
    const int filled = static_cast<int>(percent) * bar_cells / 100;
    std::string bar;
    for (int i = 0; i < bar_cells; ++i) bar += i < filled ? "█" : "░";
    char number[8];
    std::snprintf(number, sizeof number, "%3u%%", percent);
    state = "[" + bar + "] " + number + "  " + format_clock(now - line.started);
    if (line.stage == Stage::analysing) {
      state += "  analysing…";
    } else if (line.stage == Stage::saving) {
      state += "  saving…";
    } else if (line.first_percent != 0 && line.percent > line.first_percent) {
      const auto spent = now - line.first_progress;
      // Extrapolates from the rate since the first report, so start-up time is left out. For
      // example, from 10% to 30% in 20 s, the remaining 70% gives 20 s * 70 / 20 = 70 s.
      const auto left = spent * (100 - line.percent) / (line.percent - line.first_percent);
      state += "  ETA " + format_clock(left);
    } else {
      state += "  ETA --:--";
    }
  }
  std::string text = fit("  " + pad(fit(line.name, name_width), name_width) + "  " + state,
                         static_cast<std::size_t>(std::max(width - 1, 1)));
  if (!mode_.colour) return text;
  // The bar is coloured after fitting, so the escape sequences never count.
  if (const auto start = text.find("█"); start != std::string::npos) {
    const auto end = text.rfind("█") + std::strlen("█");
    text = text.substr(0, start) + cyan + text.substr(start, end - start) + plain + text.substr(end);
  }
  return text;
}

std::string Display::summary_locked() const {
  // Starts at 4, the width of the "File" heading, and grows to the longest name, but no further
  // than 40.
  std::size_t name_width = 4;
  for (const FileOutcome& outcome : outcomes_)
    name_width = std::max(name_width, std::min(display_width(outcome.input), max_name_width));
  constexpr std::size_t figure_width = 9;
  std::string table = pad("File", name_width) + "  " + pad("Result", 9) + "  " + pad("Time", 7) + "  " +
                      pad("8–12 kHz", figure_width) + "  " + pad("Loudness", figure_width) + "  Output\n";
  std::size_t done = 0, failed = 0, cancelled = 0;
  for (std::size_t i = 0; i < outcomes_.size(); ++i) {
    const FileOutcome& outcome = outcomes_[i];
    // A slot that never finished has no input, so the name comes from its line.
    const std::string name = outcome.input.empty() ? lines_[i].name : outcome.input;
    // An empty input: the file never started before the batch was cancelled.
    const auto ending = outcome.input.empty() ? FileOutcome::Ending::cancelled : outcome.ending();
    const std::string word = ending_word(ending);
    const char* colour = ending == FileOutcome::Ending::done     ? green
                         : ending == FileOutcome::Ending::failed ? red
                                                                 : yellow;
    // Picks the counter that matches the ending by reference and increments it.
    ++(ending == FileOutcome::Ending::done ? done : ending == FileOutcome::Ending::failed ? failed : cancelled);
    std::string output;
    if (outcome.ok()) output = outcome.result->output_path;
    else if (ending == FileOutcome::Ending::failed)
      output = std::string(error_message(outcome));
    const auto [harsh, loudness] = analysis_figures(outcome);
    table += pad(fit(name, max_name_width), name_width) + "  " + paint(pad(word, 9), colour, mode_.colour) + "  " +
             pad(format_clock(outcome.elapsed), 7) + "  " + pad(harsh, figure_width) + "  " +
             pad(loudness, figure_width) + "  " + output + "\n";
  }
  // Every slot is counted, so done + failed + cancelled equals the number of inputs.
  table += std::to_string(outcomes_.size()) + (outcomes_.size() == 1 ? " file: " : " files: ") + std::to_string(done) +
           " done, " + std::to_string(failed) + " failed";
  if (cancelled > 0) table += ", " + std::to_string(cancelled) + " cancelled";
  return table + "\n";
}

}  // namespace klarvo::cli
