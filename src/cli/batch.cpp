#include "cli/batch.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "cli/display.hpp"
#include "cli/interrupt_watch.hpp"
#include "cli/job_host.hpp"
#include "cli/publish.hpp"
#include "cli/texts.hpp"
#include "cli/workspace.hpp"
#include "core/analysis.hpp"
#include "core/app_dirs.hpp"
#include "core/error.hpp"
#include "core/inspect.hpp"
#include "core/processing_job.hpp"
#include "core/stretch.hpp"

namespace klarvo::cli {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int exit_interrupted = 130;

struct PlannedFile {
  std::string input;
  fs::path destination;           // absolute
  std::optional<Error> conflict;  // another input of the batch has this destination
};

// Absolute, with "." parts dropped; ".." is kept, since after a symbolic link
// it does not simply cancel the component before it.
fs::path absolute_path(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) absolute = path;
  const bool has_parent_step =
      std::any_of(absolute.begin(), absolute.end(), [](const fs::path& part) { return part == ".."; });
  return has_parent_step ? absolute : absolute.lexically_normal();
}

// Beside the input, in --output-dir, or --output itself; the name is the
// window's save proposal ("<stem> - fixed.<ext>", the extension the
// format's).
fs::path destination_for(const std::string& input, const ProcessOptions& options) {
  if (options.output) return absolute_path(*options.output);
  const std::string name =
      suggested_name(input, output_extension(options.export_options.format, path_extension(input)));
  if (options.output_dir) return absolute_path(fs::path(*options.output_dir) / name);
  return absolute_path(fs::path(input).parent_path() / name);
}

std::vector<PlannedFile> plan(const ProcessOptions& options) {
  std::vector<PlannedFile> files;
  std::set<fs::path> taken;
  for (const auto& input : options.inputs) {
    PlannedFile file{input, destination_for(input, options), std::nullopt};
    std::error_code error;
    fs::path key = fs::weakly_canonical(file.destination, error);
    if (error) key = file.destination;
    if (!taken.insert(key).second)
      file.conflict = Error{ErrorCode::exists, file.destination.string() + " (another input of this batch writes it)"};
    files.push_back(std::move(file));
  }
  return files;
}

// The original as the result is compared with it: the whole file, or for a
// stretch the original's same stretch, rendered unprocessed and encoded like
// the result.
ErrorOr<FileMeasurement> measure_original(const Host& host, const FileInfo& input,
                                          const std::optional<Stretch>& stretch, StopSignal& stop) {
  if (!stretch) return measure_file(host, input.path, stop);
  auto rendered = render_stretch(host, input, nullptr, *stretch, stop);
  if (!rendered) return fail(ErrorCode::analysis_failed, wire_text(rendered.error()));
  auto measured = measure_file(host, rendered->string(), stop);
  std::error_code ignored;
  fs::remove(*rendered, ignored);
  return measured;
}

// The original's measurement, begun on a thread of its own beside the
// processing run; stopped and waited for however the file ends.
class OriginalMeasurement {
 public:
  OriginalMeasurement(const Host& host, const FileInfo& input, const std::optional<Stretch>& stretch, StopSignal& stop)
      : stop_(stop) {
    auto promise = std::make_shared<std::promise<ErrorOr<FileMeasurement>>>();
    result_ = promise->get_future().share();
    try {
      thread_ = std::thread([promise, &host, input, stretch, &stop] {
        promise->set_value(measure_original(host, input, stretch, stop));
      });
    } catch (const std::exception& failure) {
      promise->set_value(fail(ErrorCode::analysis_failed, failure.what()));
    }
  }
  ~OriginalMeasurement() {
    stop_.stop();
    if (thread_.joinable()) thread_.join();
  }
  OriginalMeasurement(const OriginalMeasurement&) = delete;
  OriginalMeasurement& operator=(const OriginalMeasurement&) = delete;

  std::shared_future<ErrorOr<FileMeasurement>> result() const { return result_; }

 private:
  StopSignal& stop_;
  std::shared_future<ErrorOr<FileMeasurement>> result_;
  std::thread thread_;
};

// Everything one job needs from the batch.
struct Batch {
  const ProcessOptions& options;
  const std::vector<PlannedFile>& files;
  const InputFiles& inputs;
  std::vector<std::unique_ptr<JobState>>& states;
  std::vector<std::unique_ptr<StopSignal>>& analyses;
  const Workspace& workspace;
  const Result<fs::path>& resources;
  const InterruptWatch& watch;
  Display& display;
  unsigned filter_threads;  // for each ffmpeg; 0 = ffmpeg's default
  std::atomic<std::size_t> failures{0};
};

Error guarded_failure(const std::exception& failure) { return Error{ErrorCode::io_failed, failure.what()}; }

// The window's sequence for one file: inspect_file, process_file, save_output.
// A job never shares its JobState or its Host with another.
FileOutcome process_one(Batch& batch, std::size_t index) {
  const PlannedFile& planned = batch.files[index];
  FileOutcome outcome;
  outcome.input = planned.input;
  const auto cancelled = [&] {
    outcome.error = Error{ErrorCode::cancelled, std::nullopt};
    return outcome;
  };
  if (batch.watch.interrupted()) return cancelled();

  batch.display.stage(index, Stage::inspecting);
  JobHost host(batch.workspace.directory(), batch.resources,
               [&display = batch.display, index](std::uint32_t percent) { display.progress(index, percent); });
  auto info = inspect_media(host, planned.input);
  if (!info) {
    outcome.error = info.error();
    return batch.watch.interrupted() ? cancelled() : outcome;
  }
  outcome.file = *info;
  if (planned.conflict) {
    outcome.error = *planned.conflict;
    return outcome;
  }
  if (auto checked = check_destination(planned.destination, batch.options.force, batch.inputs); !checked) {
    outcome.error = checked.error();
    return outcome;
  }
  if (batch.watch.interrupted()) return cancelled();

  batch.display.stage(index, Stage::processing);
  StopSignal& analysis_stop = *batch.analyses[index];
  const std::optional<Stretch> stretch = requested_stretch(batch.options, info->duration_seconds);
  if (stretch && std::isfinite(info->duration_seconds) && stretch->from_seconds >= info->duration_seconds) {
    outcome.error = Error{ErrorCode::no_audio, "--from lies at or after the end of the file"};
    return outcome;
  }
  const OriginalMeasurement original(host, *info, stretch, analysis_stop);
  auto result = run_job(host, *batch.states[index], planned.input, batch.options.preset, batch.filter_threads, stretch,
                        batch.options.export_options);
  if (!result) {
    outcome.error = result.error();
    return batch.watch.interrupted() ? cancelled() : outcome;
  }
  std::error_code ignored;
  if (batch.watch.interrupted()) {
    fs::remove(result->output_path, ignored);
    return cancelled();
  }

  // A failed analysis leaves the file done, only without its figures.
  batch.display.stage(index, Stage::analysing);
  auto analysis = analyse_result(host, planned.input, original.result(), result->output_path, analysis_stop);
  if (analysis) outcome.analysis = std::move(*analysis);
  if (batch.watch.interrupted()) {
    fs::remove(result->output_path, ignored);
    return cancelled();
  }

  batch.display.stage(index, Stage::saving);
  auto published = publish_output(host, result->output_path, planned.destination, batch.options.force, batch.inputs);
  fs::remove(result->output_path, ignored);
  if (!published) {
    outcome.error = published.error();
    return outcome;
  }
  result->output_path = planned.destination.string();
  outcome.result = std::move(*result);
  return outcome;
}

void run_worker(Batch& batch, std::atomic<std::size_t>& next) {
  for (std::size_t index; (index = next.fetch_add(1)) < batch.files.size();) {
    const auto started = Clock::now();
    FileOutcome outcome;
    try {
      outcome = process_one(batch, index);
    } catch (const std::exception& failure) {
      outcome.input = batch.files[index].input;
      outcome.error = guarded_failure(failure);
    }
    outcome.elapsed = Clock::now() - started;
    if (!outcome.ok()) batch.failures.fetch_add(1);
    batch.display.finished(index, std::move(outcome));
  }
}

std::size_t core_count() { return std::max(1u, std::thread::hardware_concurrency()); }

std::size_t worker_count(const ProcessOptions& options) {
  const std::size_t wanted = options.jobs == 0 ? core_count() : options.jobs;
  return std::min(wanted, options.inputs.size());
}

// Files processed at once share the cores: each ffmpeg gets its share of
// them for its filter graph, at least one thread, since more filter threads
// than cores only wait for each other. A lone file keeps ffmpeg's default,
// one thread per core.
unsigned filter_threads_each(std::size_t workers) {
  if (workers <= 1) return 0;
  return static_cast<unsigned>(std::max<std::size_t>(1, core_count() / workers));
}

}  // namespace

int run_batch(const ProcessOptions& options) {
  if (options.output_dir) {
    std::error_code error;
    fs::create_directories(*options.output_dir, error);
    if (error) {
      std::fprintf(stderr, "klarvo-audio: cannot create the output directory '%s': %s\n", options.output_dir->c_str(),
                   os_error_text(error.value()).c_str());
      return 1;
    }
  }
  const std::vector<PlannedFile> files = plan(options);
  InputFiles inputs;
  for (const auto& input : options.inputs) inputs.add(input);

  std::vector<std::unique_ptr<JobState>> states;
  std::vector<std::unique_ptr<StopSignal>> analyses;
  for (std::size_t i = 0; i < files.size(); ++i) {
    states.push_back(std::make_unique<JobState>());
    analyses.push_back(std::make_unique<StopSignal>());
  }
  // Exactly what the window's cancel button does, for every job of the
  // batch, and the analyses' decoders go with them.
  InterruptWatch watch([&states, &analyses] {
    for (auto& state : states) cancel_processing(*state);
    for (auto& analysis : analyses) analysis->stop();
  });
  const Workspace workspace;
  const Result<fs::path> resources = default_resource_dir();
  Display display(options.inputs, detect_display_mode(options.json));

  const std::size_t worker_total = worker_count(options);
  Batch batch{options,   files,     inputs, states,  analyses,
              workspace, resources, watch,  display, filter_threads_each(worker_total),
              {}};
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < worker_total; ++i) workers.emplace_back([&batch, &next] { run_worker(batch, next); });
  for (auto& worker : workers) worker.join();

  const bool interrupted = watch.interrupted();
  display.close(interrupted);
  if (interrupted) return exit_interrupted;
  return batch.failures.load() == 0 ? 0 : 1;
}

}  // namespace klarvo::cli
