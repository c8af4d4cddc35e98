#include "app/dispatcher.hpp"

#include <chrono>
#include <exception>
#include <functional>
#include <utility>
#include <variant>

#include "app/answer.hpp"
#include "app/arguments.hpp"
#include "app/preview_commands.hpp"
#include "app/records.hpp"
#include "core/error.hpp"
#include "core/export_format.hpp"
#include "core/inspect.hpp"
#include "core/processing_job.hpp"
#include "core/processing_rates.hpp"
#include "core/save_output.hpp"

namespace klarvo {

namespace {

Answer inspect_file_command(AppContext& app, const Json& args) {
  auto path = read_string_argument(args, "inspect_file", "path");
  if (!path) return failure(path.error());
  auto info = inspect_media(app.host, *path);
  if (!info) return failure(info.error());
  return file_info_json(*info);
}

// Drops the original's measurement begun with a job unless the job made a
// result to keep it for, on every way out.
class AheadOfJob {
 public:
  AheadOfJob(AppContext& app, const std::string& input_path)
      : app_(app), ahead_(app.analyses.begin_ahead(app.pool, app.host, input_path)) {}
  ~AheadOfJob() {
    if (ahead_) app_.analyses.drop(ahead_);
  }
  AheadOfJob(const AheadOfJob&) = delete;
  AheadOfJob& operator=(const AheadOfJob&) = delete;

  void keep_for(const std::string& output_path) {
    app_.analyses.keep(ahead_, output_path);
    ahead_.reset();
  }

 private:
  AppContext& app_;
  AnalysisState::AheadHandle ahead_;
};

// The whole job's time, as the page's clock sees it, per second of audio:
// what the next job with this preset is expected to take. Keeping it is a
// side step whose failure changes nothing.
void remember_rate(AppContext& app, const std::string& preset, std::chrono::steady_clock::duration took,
                   double audio_seconds) {
  if (!(audio_seconds > 0)) return;
  const auto cache = app.host.app_cache_dir();
  if (!cache) return;
  (void)record_processing_rate(*cache, preset, std::chrono::duration<double>(took).count() / audio_seconds);
}

// Runs on the pool after dispatch_command admitted the job; the original's
// measurement starts beside it.
Answer run_process_file(AppContext& app, const std::string& path, const std::string& preset) {
  AheadOfJob original(app, path);
  const auto started = std::chrono::steady_clock::now();
  auto result = run_admitted_job(app.host, app.jobs, path, preset);
  if (!result) return failure(result.error());
  remember_rate(app, preset, std::chrono::steady_clock::now() - started, result->audio_seconds);
  original.keep_for(result->output_path);
  return process_result_json(*result);
}

// The rate kept for the preset (seconds of work per second of audio), or
// null before the first job with it.
Answer processing_rate_command(AppContext& app, const Json& args) {
  auto preset = read_string_argument(args, "processing_rate", "preset");
  if (!preset) return failure(preset.error());
  const auto cache = app.host.app_cache_dir();
  if (!cache) return Json(nullptr);
  const auto rates = read_processing_rates(*cache);
  const auto found = rates.find(*preset);
  return found == rates.end() ? Json(nullptr) : Json(found->second);
}

Answer analyse_result_command(AppContext& app, const Json& args) {
  auto input = read_string_argument(args, "analyse_result", "input");
  if (!input) return failure(input.error());
  auto output = read_string_argument(args, "analyse_result", "output");
  if (!output) return failure(output.error());
  auto analysis = app.analyses.analyse(app.pool, app.host, *input, *output);
  if (!analysis) return failure(analysis.error());
  return analysis_json(*analysis);
}

// A save as another format or with a ceiling: the result rendered again from
// the input as a job of its own (progress, cancel_processing), then saved
// like any output. Its render stays in the working directory.
Answer run_export(AppContext& app, const std::string& input, const std::string& preset,
                  const ExportOptions& export_options, const std::string& destination) {
  auto rendered = run_admitted_job(app.host, app.jobs, input, preset, export_options);
  if (!rendered) return failure(rendered.error());
  auto saved = save_output(app.host, rendered->output_path, destination);
  if (!saved) return failure(saved.error());
  return Json(nullptr);
}

Answer save_output_command(AppContext& app, const std::string& source, const std::string& destination) {
  auto saved = save_output(app.host, source, destination);
  if (!saved) return failure(saved.error());
  return Json(nullptr);
}

// The save's own choices: "format" (same, flac, wav) and "ceiling" ("none" or
// a number of dBTP). Error: the argument failure text.
Result<ExportOptions> read_export_options(const Json& args) {
  ExportOptions options;
  auto format = read_optional_string_argument(args, "save_output", "format");
  if (!format) return fail(format.error());
  if (*format) {
    const auto word = export_format_from_word(**format);
    if (!word) return fail("invalid args `format` for command `save_output`: unknown format " + **format);
    options.format = *word;
  }
  auto ceiling = read_optional_string_argument(args, "save_output", "ceiling");
  if (!ceiling) return fail(ceiling.error());
  if (*ceiling && **ceiling != "none") {
    options.ceiling_dbtp = read_ceiling(**ceiling);
    if (!options.ceiling_dbtp) return fail("invalid args `ceiling` for command `save_output`: " + **ceiling);
  }
  return options;
}

using CommandBody = std::function<Answer()>;

void deliver(ReplyChannel& reply, Answer outcome) {
  try {
    if (outcome.index() == 0) reply.succeed(std::move(std::get<0>(outcome)));
    else
      reply.fail(std::move(std::get<1>(outcome)));
  } catch (...) {
    // The channel could not deliver; there is no one left to tell.
  }
}

// Runs a command and sends exactly one answer; anything it throws becomes the
// failure code's answer with the exception's description.
void answer(const CommandBody& body, ErrorCode abnormal_code, ReplyChannel& reply) {
  Answer outcome = failure(Error{abnormal_code, "the command ended abnormally"});
  try {
    outcome = body();
  } catch (const std::exception& error) {
    outcome = failure(Error{abnormal_code, error.what()});
  } catch (...) {
  }
  deliver(reply, std::move(outcome));
}

// Moves the call onto the pool so the calling (GUI) thread never waits for
// file access or ffmpeg. False when no thread could take it; the failure is
// answered then.
bool run_on_pool(AppContext& app, CommandBody body, ErrorCode abnormal_code, AtExit at_exit,
                 std::shared_ptr<ReplyChannel> reply) {
  try {
    app.pool.submit([body = std::move(body), abnormal_code, reply] { answer(body, abnormal_code, *reply); }, at_exit);
    return true;
  } catch (const std::exception& error) {
    deliver(*reply, failure(Error{abnormal_code, error.what()}));
    return false;
  }
}

// Arguments and admission are settled here, on the thread that receives the
// call, before the job goes to the pool: a cancel_processing sent right after
// process_file then always finds this job admitted, and is never undone by a
// late admission clearing the flag.
// A plain save copies on the pool; one with export options is a job,
// admitted here like process_file (busy while another job runs), and needs
// the input and the preset to render from.
void dispatch_save_output(AppContext& app, const Json& args, std::shared_ptr<ReplyChannel> reply) {
  auto source = read_string_argument(args, "save_output", "source");
  if (!source) return deliver(*reply, failure(source.error()));
  auto destination = read_string_argument(args, "save_output", "destination");
  if (!destination) return deliver(*reply, failure(destination.error()));
  auto options = read_export_options(args);
  if (!options) return deliver(*reply, failure(options.error()));
  if (options->plain()) {
    run_on_pool(
        app,
        [&app, source = std::move(*source), destination = std::move(*destination)] {
          return save_output_command(app, source, destination);
        },
        ErrorCode::save_failed, AtExit::finish, std::move(reply));
    return;
  }
  auto input = read_string_argument(args, "save_output", "input");
  if (!input) return deliver(*reply, failure(input.error()));
  auto preset = read_string_argument(args, "save_output", "preset");
  if (!preset) return deliver(*reply, failure(preset.error()));
  if (!admit_job(app.jobs)) return deliver(*reply, failure(Error{ErrorCode::busy, std::nullopt}));
  const bool submitted = run_on_pool(
      app,
      [&app, input = std::move(*input), preset = std::move(*preset), options = *options,
       destination = std::move(*destination)] { return run_export(app, input, preset, options, destination); },
      ErrorCode::save_failed, AtExit::may_abandon, std::move(reply));
  if (!submitted) app.jobs.running.store(false);
}

void dispatch_process_file(AppContext& app, const Json& args, std::shared_ptr<ReplyChannel> reply) {
  auto path = read_string_argument(args, "process_file", "path");
  if (!path) return deliver(*reply, failure(path.error()));
  auto preset = read_string_argument(args, "process_file", "preset");
  if (!preset) return deliver(*reply, failure(preset.error()));
  if (!admit_job(app.jobs)) return deliver(*reply, failure(Error{ErrorCode::busy, std::nullopt}));
  // The whole file's run takes the cores the previews had.
  app.previews.drop_all();
  const bool submitted = run_on_pool(
      app, [&app, path = std::move(*path), preset = std::move(*preset)] { return run_process_file(app, path, preset); },
      ErrorCode::io_failed, AtExit::may_abandon, std::move(reply));
  if (!submitted) app.jobs.running.store(false);
}

}  // namespace

bool dispatch_command(AppContext& app, const std::string& name, const Json& args, std::shared_ptr<ReplyChannel> reply) {
  // At the program's end an inspection, or a job (cancelled by then), only
  // answers a window that is gone and may be left behind; a save finishes.
  using enum AtExit;
  if (name == "inspect_file") {
    run_on_pool(
        app, [&app, args] { return inspect_file_command(app, args); }, ErrorCode::io_failed, may_abandon,
        std::move(reply));
  } else if (name == "process_file") {
    dispatch_process_file(app, args, std::move(reply));
  } else if (name == "save_output") {
    dispatch_save_output(app, args, std::move(reply));
  } else if (name == "analyse_result") {
    run_on_pool(
        app, [&app, args] { return analyse_result_command(app, args); }, ErrorCode::analysis_failed, may_abandon,
        std::move(reply));
  } else if (name == "preview_stretch" || name == "render_preview" || name == "measure_preview") {
    // The generation is taken here, on the receiving thread: a call queued
    // behind a cancel_previews belongs to the dropped previews and stops.
    const auto generation = app.previews.current();
    const auto command = name == "preview_stretch"  ? preview_stretch_command
                         : name == "render_preview" ? render_preview_command
                                                    : measure_preview_command;
    const ErrorCode abnormal = name == "measure_preview" ? ErrorCode::analysis_failed : ErrorCode::ffmpeg_failed;
    run_on_pool(
        app, [&app, generation, command, args] { return command(app, generation, args); }, abnormal, may_abandon,
        std::move(reply));
  } else if (name == "processing_rate") {
    run_on_pool(
        app, [&app, args] { return processing_rate_command(app, args); }, ErrorCode::io_failed, may_abandon,
        std::move(reply));
  } else if (name == "cancel_processing" || name == "cancel_analysis" || name == "cancel_previews") {
    if (name == "cancel_processing") cancel_processing(app.jobs);
    else if (name == "cancel_analysis")
      app.analyses.drop_all();
    else
      app.previews.drop_all();
    try {
      reply->succeed(Json(nullptr));
    } catch (...) {
    }
  } else {
    return false;
  }
  return true;
}

std::string unknown_command_text(const std::string& name) { return "Command " + name + " not found"; }

}  // namespace klarvo
