#include "app/dispatcher.hpp"

#include <exception>
#include <utility>
#include <variant>

#include "app/arguments.hpp"
#include "app/records.hpp"
#include "core/error.hpp"
#include "core/inspect.hpp"
#include "core/save_output.hpp"

namespace klarvo {

namespace {

// A command's answer: a success value, or the failure text.
using Answer = std::variant<Json, std::string>;

Answer failure(std::string text) { return Answer(std::in_place_index<1>, std::move(text)); }

Answer inspect_file_command(AppContext& app, const Json& args) {
  auto path = read_string_argument(args, "inspect_file", "path");
  if (!path) return failure(path.error());
  auto info = inspect_media(app.host, *path);
  if (!info) return failure(info.error());
  return file_info_json(*info);
}

Answer process_file_command(AppContext& app, const Json& args) {
  auto path = read_string_argument(args, "process_file", "path");
  if (!path) return failure(path.error());
  auto preset = read_string_argument(args, "process_file", "preset");
  if (!preset) return failure(preset.error());
  auto result = process_file(app.host, app.jobs, *path, *preset);
  if (!result) return failure(result.error());
  return process_result_json(*result);
}

Answer save_output_command(AppContext& app, const Json& args) {
  auto source = read_string_argument(args, "save_output", "source");
  if (!source) return failure(source.error());
  auto destination = read_string_argument(args, "save_output", "destination");
  if (!destination) return failure(destination.error());
  auto saved = save_output(app.host, *source, *destination);
  if (!saved) return failure(saved.error());
  return Json(nullptr);
}

using CommandBody = Answer (*)(AppContext&, const Json&);

// Runs a command and sends exactly one answer; anything it throws becomes the
// failure code's answer with the exception's description.
void answer(AppContext& app, CommandBody body, std::string_view abnormal_code, const Json& args,
            ReplyChannel& reply) {
  Answer outcome = failure(error_string(abnormal_code, "the command ended abnormally"));
  try {
    outcome = body(app, args);
  } catch (const std::exception& error) {
    outcome = failure(error_string(abnormal_code, error.what()));
  } catch (...) {
  }
  try {
    if (outcome.index() == 0) reply.succeed(std::move(std::get<0>(outcome)));
    else reply.fail(std::move(std::get<1>(outcome)));
  } catch (...) {
    // The channel could not deliver; there is no one left to tell.
  }
}

// Moves the call onto the pool so the calling (GUI) thread never waits for
// file access or ffmpeg.
void run_on_pool(AppContext& app, CommandBody body, std::string_view abnormal_code, const Json& args,
                 std::shared_ptr<ReplyChannel> reply) {
  try {
    app.pool.submit([&app, body, abnormal_code, args, reply] { answer(app, body, abnormal_code, args, *reply); });
  } catch (const std::exception& error) {
    try {
      reply->fail(error_string(abnormal_code, error.what()));
    } catch (...) {
    }
  }
}

}  // namespace

bool dispatch_command(AppContext& app, const std::string& name, const Json& args,
                      std::shared_ptr<ReplyChannel> reply) {
  if (name == "inspect_file") {
    run_on_pool(app, inspect_file_command, code::io_failed, args, std::move(reply));
  } else if (name == "process_file") {
    run_on_pool(app, process_file_command, code::io_failed, args, std::move(reply));
  } else if (name == "save_output") {
    run_on_pool(app, save_output_command, code::save_failed, args, std::move(reply));
  } else if (name == "cancel_processing") {
    cancel_processing(app.jobs);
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
