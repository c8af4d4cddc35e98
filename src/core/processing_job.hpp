#pragma once
// The processing job: one ffmpeg run with a preset's filter graph, progress
// events while it runs, cancellation, and the ProcessResult.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/child_process.hpp"
#include "core/host.hpp"
#include "core/inspect.hpp"
#include "core/result.hpp"

namespace klarvo {

// The one shared record of the processing job, alive for the whole run.
struct JobState {
  std::mutex child_mutex;              // guards child
  std::optional<ChildProcess> child;   // the running ffmpeg of the current job
  std::atomic<bool> running{false};           // a process_file call is admitted
  std::atomic<bool> cancel_requested{false};  // cancel asked since admission
};

struct ProcessResult {
  std::string output_path;
  std::string suggested_name;
  std::uint64_t size_bytes = 0;
};

}  // namespace klarvo
