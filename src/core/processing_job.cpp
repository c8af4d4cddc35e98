#include "core/processing_job.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>

#include "core/analysis.hpp"
#include "core/error.hpp"
#include "core/file_argument.hpp"
#include "core/graph_rate.hpp"
#include "core/locator.hpp"
#include "core/pipe_drain.hpp"
#include "core/presets.hpp"
#include "core/text.hpp"
#include "core/true_peak_ceiling.hpp"
#include "core/working_files.hpp"

namespace klarvo {

namespace {

constexpr std::size_t failure_tail_lines = 8;

// Reporting progress is a side step: its failure never changes the job.
void send_progress(Host& host, std::uint32_t percent) {
  try {
    host.report_progress(percent);
  } catch (...) {
  }
}

void admit(Host& host, const std::string& path) {
  try {
    host.admit_file(path);
  } catch (...) {
  }
}

void remove_quietly(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

// Takes the child out of the slot and waits for it, all under the lock, so a
// cancel can never signal a process that was already reaped.
bool reap(JobState& jobs) {
  std::lock_guard lock(jobs.child_mutex);
  std::optional<ChildProcess> child = std::exchange(jobs.child, std::nullopt);
  if (!child) return false;
  const auto status = child->wait();
  return status && status->success();
}

// The stem of the last component, as far as there is one.
std::optional<std::string_view> path_stem(std::string_view path) {
  const std::string_view name = last_component(path);
  if (name.empty()) return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// The job's progress as the page sees it: each render's own percent (1 to
// 99) mapped onto its share of the job, passed on only when it rises.
class JobProgress {
 public:
  explicit JobProgress(Host& host) : host_(host) {}

  void send(std::uint32_t percent) {
    if (percent <= last_) return;
    last_ = percent;
    send_progress(host_, percent);
  }

  std::function<void(std::uint32_t)> share(std::uint32_t from, std::uint32_t to) {
    return [this, from, to](std::uint32_t percent) { send(from + (std::max(percent, 1u) - 1) * (to - from) / 98); };
  }

 private:
  Host& host_;
  std::uint32_t last_ = 0;
};

// One ffmpeg run of the job into output: started where a cancel reaches it,
// its progress followed, reaped. Any failure removes the output.
ErrorOr<void> render_once(JobState& jobs, Command command, const std::filesystem::path& output, double seconds,
                          const std::function<void(std::uint32_t)>& report) {
  command.stdout_to = Stdio::pipe;
  command.stderr_to = Stdio::pipe;
  // A cancel that came while the job inspected or prepared: ffmpeg never starts.
  if (jobs.cancel_requested.load()) {
    remove_quietly(output);
    return fail(ErrorCode::cancelled);
  }
  auto child = ChildProcess::spawn(command);
  if (!child) {
    remove_quietly(output);
    return fail(ErrorCode::ffmpeg_missing, child.error());
  }

  UniqueFd stdout_pipe = child->take_stdout();
  UniqueFd stderr_pipe = child->take_stderr();
  {
    std::lock_guard lock(jobs.child_mutex);
    jobs.child.emplace(std::move(*child));
    // A cancel between the check above and here found the slot empty.
    if (jobs.cancel_requested.load()) jobs.child->kill();
  }
  PipeDrain error_reader(std::move(stderr_pipe));
  // Owned after the reader, so that on an unexpected exit it is closed first
  // and ffmpeg cannot stay blocked on a full pipe while the reader is joined.
  UniqueFd standard_output = std::move(stdout_pipe);
  report(1);
  follow_progress(standard_output.get(), seconds, report);
  standard_output.reset();

  const bool run_succeeded = reap(jobs);
  const std::string error_text = utf8_lossy(error_reader.take());

  if (jobs.cancel_requested.load()) {
    remove_quietly(output);
    return fail(ErrorCode::cancelled);
  }

  struct stat info {};
  const bool has_output = ::stat(output.c_str(), &info) == 0 && info.st_size > 0;
  if (!run_succeeded || !has_output) {
    remove_quietly(output);
    return fail(ffmpeg_failure(error_text));
  }
  return {};
}

// The written file's loudness and true peak, measured where a cancel stops it.
ErrorOr<Loudness> measure_written(Host& host, JobState& jobs, const std::filesystem::path& output) {
  StopSignal stop;
  {
    std::lock_guard lock(jobs.child_mutex);
    jobs.measuring = &stop;
    if (jobs.cancel_requested.load()) stop.stop();
  }
  auto measured = measure_loudness(host, output.string(), stop);
  {
    std::lock_guard lock(jobs.child_mutex);
    jobs.measuring = nullptr;
  }
  return measured;
}

}  // namespace

std::vector<std::string> processing_arguments(const FileInfo& input, const std::string& filter_graph,
                                              const std::string& output_path, unsigned filter_threads,
                                              ExportFormat format) {
  // Cover pictures are copied as they are, which "-vn" would forbid even for
  // mapped streams; nothing else of the input's video is mapped, so a real
  // video stream is still left out. WAV has no place for pictures.
  const bool keeps_pictures = !input.attached_pictures.empty() && format != ExportFormat::wav;
  std::vector<std::string> args = {"-y", "-hide_banner"};
  if (filter_threads > 0) args.insert(args.end(), {"-filter_complex_threads", std::to_string(filter_threads)});
  args.insert(args.end(), {"-i", input.path});
  if (!keeps_pictures) args.push_back("-vn");
  args.insert(args.end(), {"-map_metadata", "0", "-filter_complex", filter_graph, "-map", "[outa]"});
  if (keeps_pictures) {
    for (int stream : input.attached_pictures) args.insert(args.end(), {"-map", "0:" + std::to_string(stream)});
    args.insert(args.end(), {"-c:v", "copy"});
  }
  const auto codec = encoder_arguments(output_extension(format, input.extension == "m4a" ? "m4a" : "mp3"));
  args.insert(args.end(), codec.begin(), codec.end());
  args.insert(args.end(), {"-progress", "pipe:1", "-nostats", output_path});
  return args;
}

std::string suggested_name(std::string_view input_path, std::string_view extension) {
  const auto stem = path_stem(input_path);
  std::string name = stem ? utf8_lossy(*stem) : std::string("audio");
  name.append(" - fixed.").append(extension);
  return name;
}

Error ffmpeg_failure(std::string_view standard_error) {
  return Error{ErrorCode::ffmpeg_failed, last_lines(standard_error, failure_tail_lines)};
}

ErrorOr<ProcessResult> run_job(Host& host, JobState& jobs, const std::string& path, const std::string& preset_key,
                               unsigned filter_threads, const std::optional<Stretch>& stretch,
                               const ExportOptions& export_options) {
  const Preset* preset = find_preset(preset_key);
  if (!preset) return fail(ErrorCode::invalid_preset);
  if (jobs.cancel_requested.load()) return fail(ErrorCode::cancelled);

  auto input = inspect_media(host, path);
  if (!input) return fail(input.error());

  const std::string extension = output_extension(export_options.format, input->extension);
  auto claimed = claim_working_file(host, extension);
  if (!claimed) return fail(claimed.error());
  const std::filesystem::path output = std::move(*claimed);

  // Both paths as ffmpeg reads files, whatever they look like.
  FileInfo ffmpeg_input = *input;
  ffmpeg_input.path = ffmpeg_file_argument(input->path);
  const std::string graph = graph_for_input(*input, build_filter_graph(*preset));
  const double seconds = stretch ? stretch->seconds : input->duration_seconds;
  const std::optional<double> ceiling = export_options.ceiling_dbtp;
  // The graph's output rate: the input's, or the rate it runs at when the
  // probe named none (core/graph_rate.hpp).
  const int output_rate = input->sample_rate_hz.value_or(48000);

  JobProgress progress(host);
  double limit_db = ceiling ? first_limit_db(*ceiling, extension) : 0;
  std::optional<double> true_peak;
  for (int render = 1;; ++render) {
    const std::string job_graph = ceiling ? graph_with_ceiling(graph, output_rate, limit_db) : graph;
    Command command = ffmpeg_command(find_ffmpeg(host));
    command.args = processing_arguments(ffmpeg_input, job_graph, ffmpeg_file_argument(output.string()), filter_threads,
                                        export_options.format);
    if (stretch) command.args = limit_to_stretch(std::move(command.args), *stretch);
    // Without a ceiling the one render is the whole job; with one, the
    // first render is most of it, a render again the rest.
    const auto [from, to] = !ceiling ? std::pair{1u, 99u} : render == 1 ? std::pair{1u, 90u} : std::pair{90u, 98u};
    auto rendered = render_once(jobs, std::move(command), output, seconds, progress.share(from, to));
    if (!rendered) return fail(rendered.error());
    if (!ceiling) break;

    auto measured = measure_written(host, jobs, output);
    if (!measured) {
      remove_quietly(output);
      if (measured.error().code == ErrorCode::cancelled) return fail(ErrorCode::cancelled);
      return fail(ErrorCode::ffmpeg_failed,
                  "the written file's true peak could not be measured: " + measured.error().detail.value_or(""));
    }
    true_peak = measured->true_peak_dbtp;
    if (keeps_ceiling(true_peak, *ceiling)) break;
    if (render == ceiling_attempts) {
      remove_quietly(output);
      return fail(ErrorCode::ffmpeg_failed, "the true peak stayed at " + format_number(*true_peak) +
                                                " dBTP, over the ceiling of " + format_number(*ceiling) + " dBTP");
    }
    limit_db = next_limit_db(limit_db, *ceiling, *true_peak);
  }

  struct stat info {};
  if (::stat(output.c_str(), &info) != 0) {
    remove_quietly(output);
    return fail(ffmpeg_failure(""));
  }
  admit(host, output.string());
  progress.send(100);
  return ProcessResult{utf8_lossy(output.string()),
                       suggested_name(input->path, extension),
                       static_cast<std::uint64_t>(info.st_size),
                       stretch ? stretch->seconds : input->duration_seconds,
                       extension,
                       true_peak};
}

bool admit_job(JobState& jobs) {
  if (jobs.running.exchange(true)) return false;
  jobs.cancel_requested.store(false);
  return true;
}

ErrorOr<ProcessResult> run_admitted_job(Host& host, JobState& jobs, const std::string& path, const std::string& preset,
                                        const ExportOptions& export_options) {
  ErrorOr<ProcessResult> result;
  try {
    result = run_job(host, jobs, path, preset, 0, std::nullopt, export_options);
  } catch (const std::exception& failure) {
    result = fail(ErrorCode::io_failed, failure.what());
  } catch (...) {
    result = fail(ErrorCode::io_failed, "the processing job ended abnormally");
  }
  jobs.running.store(false);
  return result;
}

ErrorOr<ProcessResult> process_file(Host& host, JobState& jobs, const std::string& path, const std::string& preset) {
  if (!admit_job(jobs)) return fail(ErrorCode::busy);
  return run_admitted_job(host, jobs, path, preset);
}

void cancel_processing(JobState& jobs) {
  jobs.cancel_requested.store(true);
  std::lock_guard lock(jobs.child_mutex);
  if (jobs.child && !jobs.child->reaped()) jobs.child->kill();
  if (jobs.measuring) jobs.measuring->stop();
}

}  // namespace klarvo
