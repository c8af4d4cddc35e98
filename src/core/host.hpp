#pragma once
// What the core asks of the shell around it. The window implements this with
// GTK/WebKitGTK; tests and the command line implement it without a display.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace klarvo {

class Host {
 public:
  virtual ~Host() = default;

  // Where the installed application keeps what is delivered with it
  // (the ffmpeg copy lives in its "bin" sub-directory).
  virtual Result<std::filesystem::path> resource_dir() const = 0;

  // The per-user application cache directory (…/com.klarvo.audio).
  virtual Result<std::filesystem::path> app_cache_dir() const = 0;

  // Lets the page load exactly this local file. Callers ignore failures.
  virtual void admit_file(const std::string& path) = 0;

  // Lets the page load a file that is still being written and will be
  // final_bytes long: what the page reads of it before it is written waits
  // for it. admit_file once the file is complete, or end_growing_file when it
  // never will be (it failed, it was dropped), ends the waiting. A host
  // without a page keeps these defaults.
  virtual void admit_growing_file(const std::string& /*path*/, std::uint64_t /*final_bytes*/) {}
  virtual void end_growing_file(const std::string& /*path*/) {}

  // How far the running processing job is, in percent (0 to 100). Callers
  // ignore failures; a host with nowhere to show it keeps this default.
  virtual void report_progress(std::uint32_t /*percent*/) {}

  // Sends an event with a JSON payload to the page (the window's own events,
  // such as those of a drag). Callers ignore failures.
  virtual void emit_event(const std::string& event, const std::string& payload_json) = 0;
};

}  // namespace klarvo
