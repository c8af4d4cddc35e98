#pragma once
// The processing job: one ffmpeg run with a preset's filter graph, progress
// events while it runs, cancellation, and the ProcessResult.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/child_process.hpp"
#include "core/error.hpp"
#include "core/export_format.hpp"
#include "core/host.hpp"
#include "core/inspect.hpp"
#include "core/progress_reader.hpp"
#include "core/stop_signal.hpp"
#include "core/stretch.hpp"

namespace klarvo {

// The one shared record of the processing job, alive for the whole run.
struct JobState {
  std::mutex child_mutex;                     // guards child
  std::optional<ChildProcess> child;          // the running ffmpeg of the current job
  StopSignal* measuring = nullptr;            // the job's check of its written file, while it runs
  std::atomic<bool> running{false};           // a process_file call is admitted
  std::atomic<bool> cancel_requested{false};  // cancel asked since admission
};

struct ProcessResult {
  std::string output_path;
  std::string suggested_name;
  std::uint64_t size_bytes = 0;
  double audio_seconds = 0;  // the length of audio the run rendered
  std::string extension{};                 // of the output: the input's, "flac" or "wav"
  std::optional<double> true_peak_dbtp{};  // measured on the written file when it had a ceiling
};

// The command process_file: admit_job, then run_admitted_job; busy when
// another job is admitted.
ErrorOr<ProcessResult> process_file(Host& host, JobState& jobs, const std::string& path, const std::string& preset);

// Admission: takes the one job slot (false when a job holds it) and clears the
// cancel flag. Done on the thread that receives the command, so that a cancel
// sent right after it always counts for this job.
bool admit_job(JobState& jobs);

// The admitted job on the calling thread; clears the admission again on every
// path. An exception escaping the job answers io_failed with its description.
ErrorOr<ProcessResult> run_admitted_job(Host& host, JobState& jobs, const std::string& path, const std::string& preset,
                                        const ExportOptions& export_options = {});

// The command cancel_processing: sets the cancel flag, then kills the stored
// ffmpeg child unless it was already reaped. Never fails. A job that has not
// started its ffmpeg yet finds the flag before it would.
void cancel_processing(JobState& jobs);

// One processing run, without admission: preset, inspection, output name,
// ffmpeg with its progress reported, then the outcome.
// A cancel flag found set before ffmpeg starts answers cancelled at once.
// filter_threads as for processing_arguments. With a stretch, only that
// stretch is rendered (limit_to_stretch: as it sounds in the whole run) and
// progress runs over its length. The export options choose the output's
// format and a true-peak ceiling; with a ceiling the written file is
// measured and, while it is over, rendered again with a lower limit
// (core/true_peak_ceiling.hpp), up to ceiling_attempts renders; a file that
// still does not keep it fails as ffmpeg_failed.
ErrorOr<ProcessResult> run_job(Host& host, JobState& jobs, const std::string& path, const std::string& preset,
                               unsigned filter_threads = 0, const std::optional<Stretch>& stretch = std::nullopt,
                               const ExportOptions& export_options = {});

// ffmpeg's arguments for a run (after the program name). A filter_threads
// above 0 sets the number of threads of the filter graph; 0 leaves ffmpeg's
// default, one per core. The codec follows the format: the input's own for
// same, else FLAC or WAV with 24-bit samples.
std::vector<std::string> processing_arguments(const FileInfo& input, const std::string& filter_graph,
                                              const std::string& output_path, unsigned filter_threads = 0,
                                              ExportFormat format = ExportFormat::same);

// The save dialog's proposal: the stem of the input path's last component
// ("audio" when there is none), " - fixed.", the extension.
std::string suggested_name(std::string_view input_path, std::string_view extension);

// ffmpeg_failed with the last 8 lines of the trimmed standard error as detail.
Error ffmpeg_failure(std::string_view standard_error);

}  // namespace klarvo
