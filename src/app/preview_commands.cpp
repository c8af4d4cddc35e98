#include "app/preview_commands.hpp"

#include <cmath>

#include "app/arguments.hpp"
#include "app/records.hpp"
#include "core/analysis.hpp"
#include "core/child_process.hpp"
#include "core/harshest_stretch.hpp"
#include "core/inspect.hpp"
#include "core/niced_thread.hpp"
#include "core/playable_stretch.hpp"
#include "core/presets.hpp"
#include "core/stretch.hpp"

namespace klarvo {

namespace {

// What render_preview and measure_preview are asked about: a preset's (none:
// the original's) stretch of an input.
struct PreviewRequest {
  std::string path;
  const Preset* preset = nullptr;
  std::optional<double> from_seconds;
  std::optional<double> seconds;
};

Result<PreviewRequest> read_preview_request(const Json& args, const std::string& command) {
  PreviewRequest request;
  auto path = read_string_argument(args, command, "path");
  if (!path) return fail(path.error());
  request.path = std::move(*path);
  auto preset_key = read_optional_string_argument(args, command, "preset");
  if (!preset_key) return fail(preset_key.error());
  auto from = read_optional_number_argument(args, command, "fromSeconds");
  if (!from) return fail(from.error());
  request.from_seconds = *from;
  auto seconds = read_optional_number_argument(args, command, "seconds");
  if (!seconds) return fail(seconds.error());
  request.seconds = *seconds;
  if (*preset_key) {
    request.preset = find_preset(**preset_key);
    if (!request.preset) return fail(wire_text(Error{ErrorCode::invalid_preset, std::nullopt}));
  }
  return request;
}

std::string preset_key_of(const PreviewRequest& request) {
  return request.preset ? std::string(request.preset->key) : std::string();
}

Json stretch_json(const Stretch& stretch) {
  Json record = Json::object();
  record["fromSeconds"] = rounded_json(stretch.from_seconds);
  record["seconds"] = rounded_json(stretch.seconds);
  return record;
}

std::optional<double> excess_of(const std::optional<Harshness>& measure) {
  if (!measure) return std::nullopt;
  return measure->excess_db;
}

Json suggestion_json(const std::optional<Suggestion>& suggestion) {
  if (!suggestion) return nullptr;
  Json record = Json::object();
  record["preset"] = std::string(suggestion->preset);
  record["reason"] = std::string(why_word(suggestion->why));
  record["inputExcessDb"] = rounded_json(suggestion->input_excess_db);
  record["presetExcessDb"] = rounded_json(suggestion->preset_excess_db);
  record["targetDb"] = harshness_target_db;
  return record;
}

// The measures the page needs of a rendered stretch; none when measuring
// failed (the preview still plays, only the suggestion waits for nothing).
std::optional<PreviewMeasures> measure_preview(const Host& host, const std::string& file, StopSignal& stop) {
  // Only the loudness: a spectrum of the stretch is not needed here.
  auto loudness = measure_loudness(host, file, stop);
  if (!loudness) return std::nullopt;
  auto harshness = measure_harshness(host, file, stop);
  if (!harshness) return std::nullopt;
  return PreviewMeasures{loudness->integrated_lufs, *harshness};
}

}  // namespace

Answer preview_stretch_command(AppContext& app, const PreviewState::Generation& generation, const Json& args) {
  auto path = read_string_argument(args, "preview_stretch", "path");
  if (!path) return failure(path.error());
  auto from = read_optional_number_argument(args, "preview_stretch", "fromSeconds");
  if (!from) return failure(from.error());
  auto info = inspect_media(app.host, *path);
  if (!info) return failure(info.error());

  Json answer;
  if (*from) {
    answer = stretch_json(stretch_within({**from, preview_stretch_seconds}, info->duration_seconds));
    answer["harshest"] = false;
  } else {
    auto found = find_harshest_stretch(app.host, *info, *generation);
    if (!found) return failure(found.error());
    answer = stretch_json(*found);
    answer["harshest"] = true;
  }
  return answer;
}

Answer render_preview_command(AppContext& app, const PreviewState::Generation& generation, const Json& args) {
  auto request = read_preview_request(args, "render_preview");
  if (!request) return failure(request.error());
  const auto ahead = args.is_object() ? args.find("ahead") : args.end();
  const bool rendered_ahead = args.is_object() && ahead != args.end() && ahead->is_boolean() && ahead->get<bool>();

  // Only what is rendered ahead is niced, its probe included. The stretch the
  // user waits for, and finding where it is, run at the window's priority:
  // niced, they lost the cores to the window's drawing after a file is loaded
  // and played about a second later (bench/README.md).
  const NicedChildren niced(rendered_ahead ? ahead_nice_increment : 0);
  auto info = inspect_media(app.host, request->path);
  if (!info) return failure(info.error());
  const Stretch stretch = stretch_within(
      {request->from_seconds.value_or(0), request->seconds.value_or(preview_stretch_seconds)}, info->duration_seconds);

  // The page may play the stretch while it renders: it learns the file from
  // the event as soon as its header is there, and the media server makes the
  // player wait for the samples not yet written.
  Json request_id = nullptr;
  if (const auto id = args.find("requestId"); id != args.end() && (id->is_string() || id->is_number_integer()))
    request_id = *id;
  std::optional<std::string> growing;
  const auto started = [&](const std::filesystem::path& file, std::uint64_t final_bytes) {
    growing = file.string();
    app.host.admit_growing_file(*growing, final_bytes);
    Json event = Json::object();
    event["requestId"] = request_id;
    event["outputPath"] = *growing;
    app.host.emit_event("preview-started", event.dump());
  };
  auto rendered = render_playable_stretch(app.host, *info, request->preset, stretch, *generation,
                                          rendered_ahead ? RenderPriority::ahead : RenderPriority::now, started);
  const auto kept = rendered && app.previews.keep_file(generation, *rendered);
  if (kept) app.host.admit_file(rendered->string());
  if (growing) app.host.end_growing_file(*growing);
  if (!rendered) return failure(rendered.error());
  if (!kept) return failure(Error{ErrorCode::cancelled, std::nullopt});

  Json answer = Json::object();
  answer["preset"] = request->preset ? Json(preset_key_of(*request)) : Json(nullptr);
  answer["outputPath"] = rendered->string();
  answer["stretch"] = stretch_json(stretch);
  return answer;
}

Answer measure_preview_command(AppContext& app, const PreviewState::Generation& generation, const Json& args) {
  auto request = read_preview_request(args, "measure_preview");
  if (!request) return failure(request.error());
  auto output = read_string_argument(args, "measure_preview", "outputPath");
  if (!output) return failure(output.error());
  // Only what render_preview made for this generation is measured.
  if (!app.previews.holds(generation, *output)) return failure(Error{ErrorCode::cancelled, std::nullopt});

  // Measuring (decoders, spectra, loudness) yields the cores to the window
  // and the stretch being listened to.
  const auto measures =
      run_niced(ahead_nice_increment, [&] { return measure_preview(app.host, *output, *generation); });
  if (generation->stopped()) return failure(Error{ErrorCode::cancelled, std::nullopt});
  const Stretch stretch{request->from_seconds.value_or(0), request->seconds.value_or(preview_stretch_seconds)};
  const auto suggestion =
      app.previews.note_measures(generation, request->path, stretch, preset_key_of(*request), measures);

  Json answer = Json::object();
  answer["loudnessLufs"] = rounded_json(measures ? measures->loudness_lufs : std::nullopt);
  answer["excessDb"] = rounded_json(measures ? excess_of(measures->harshness) : std::nullopt);
  answer["suggestion"] = suggestion_json(suggestion);
  return answer;
}

}  // namespace klarvo
