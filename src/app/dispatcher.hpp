#pragma once
// The command surface: the native commands the page calls by name.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/analysis_state.hpp"
#include "app/preview_state.hpp"
#include "app/worker_pool.hpp"
#include "core/host.hpp"
#include "core/processing_job.hpp"

namespace klarvo {

// ordered_json keeps members in the order they were written, which the page
// and its tests rely on (FileInfo, ProcessResult).
using Json = nlohmann::ordered_json;

// Exactly one answer per call; may be answered from any thread.
class ReplyChannel {
 public:
  virtual ~ReplyChannel() = default;
  virtual void succeed(Json value) = 0;     // a record or null
  virtual void fail(std::string text) = 0;  // an Error's wire text or shell text
};

struct AppContext {
  Host& host;
  JobState& jobs;
  WorkerPool& pool;
  AnalysisState& analyses;
  PreviewState& previews;
};

// Handles inspect_file, process_file, save_output, analyse_result,
// processing_rate (on the pool) and cancel_processing, cancel_analysis (right
// here). Returns false for any other name, which the caller answers with
// unknown_command_text.
//
// processing_rate {preset}: the seconds a whole job with the preset took per
//   second of audio on this machine (kept from the completed jobs, see
//   core/processing_rates.hpp), or null before the first one.
//
// The analysis commands, for the page's result panel:
//
// analyse_result {input, output}: input is the original's path, output the
//   processed file's (ProcessResult.outputPath). Answers
//     {"input":  {"loudnessLufs": N|null, "truePeakDbtp": N|null},
//      "output": {"loudnessLufs": N|null, "truePeakDbtp": N|null},
//      "bands":  [{"fromHz": 20, "toHz": 250, "changeDb": N|null}, ...],
//      "spectrum": {"frequenciesHz": [...], "inputDb": [...], "outputDb": [...]}}
//   Numbers are rounded to hundredths. loudnessLufs is null for silence,
//   truePeakDbtp for digital silence. bands are the seven bands 20–250,
//   250–2000, 2000–4000, 4000–8000, 8000–12000, 12000–16000 and
//   16000–20000 Hz in this order; changeDb is processed minus original, null
//   when the band starts at or above half the lower sample rate of the two
//   files (a band reaching above it is measured up to it). spectrum has 121
//   points from 20 Hz to 20 kHz, twelve an octave (f = 20 · 1000^(i/120)); a
//   level is the power within a twelfth of an octave around f in dB
//   relative to a full-scale sine (0 dB), never below -150, and null where
//   that twelfth of an octave reaches above half the lower sample rate.
//   For a level-matched comparison, the louder side is turned down by the
//   difference of the two loudnessLufs.
//   Failures: "analysis_failed", a line feed and a detail (the result itself
//   stays usable: say that the analysis is unavailable), or "cancelled" when
//   a newer call, a new job or cancel_analysis dropped it (ignore it, as a
//   cancelled job). The original's measurement starts with process_file,
//   beside ffmpeg, so most of it is done when the job answers: call
//   analyse_result right after a successful process_file.
// cancel_analysis {}: drops every analysis, running or kept, and kills its
//   decoding ffmpeg; answers null at once. Call it when another file is
//   loaded, so that no older picture can arrive for it. A new job (a
//   process_file that is not busy) drops running analyse_result calls by
//   itself.
bool dispatch_command(AppContext& app, const std::string& name, const Json& args, std::shared_ptr<ReplyChannel> reply);

// The preview commands, for listening to a stretch of the loaded file
// before processing it whole:
//
// preview_stretch {path, fromSeconds}: the stretch of about 10 s a preview
//   plays, {fromSeconds, seconds, harshest}: where the treble is harshest
//   (measured) when fromSeconds is null, else from there (moved to lie
//   within the file).
// render_preview {path, preset, fromSeconds, seconds, ahead, requestId}:
//   renders that stretch through the preset's graph (preset null: the
//   original's, unchanged) into a 32-bit float WAV, starting the graph a
//   lead-in before it so it sounds as the same stretch of a whole-file run.
//   ahead: true renders at a lower priority. As soon as the file exists the
//   event "preview-started" {requestId (the call's, a string or an integer),
//   outputPath} admits it to the page, which may play it while it renders:
//   the media server holds back what is not written yet. Answers {preset,
//   outputPath, stretch} once the render is complete. Failures as
//   process_file's; a stretch that had started to play stops there.
// measure_preview {path, preset, fromSeconds, seconds, outputPath}: measures
//   a stretch render_preview made (outputPath, its answer's) for the A/B's
//   level match and the suggestion: {loudnessLufs, excessDb (harshness,
//   docs/suggestion.md), suggestion}. suggestion is null until the original
//   and all six presets of that file and stretch are measured, then
//   {preset, reason, inputExcessDb, presetExcessDb, targetDb}.
// cancel_previews {}: stops every preview call (they answer "cancelled")
//   and removes the rendered stretches; answers null at once. A process_file
//   that starts does the same.
//
// "Command <name> not found"
std::string unknown_command_text(const std::string& name);

}  // namespace klarvo
