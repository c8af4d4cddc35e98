#pragma once
// A stretch of a song rendered through a preset's graph so that it sounds
// exactly like the same stretch of a whole-file run.
//
// The graph adapts over time (the denoisers learn the noise, the dynamic
// equalisers and the limiter follow the level), so a stretch rendered from
// its own first sample starts with a graph in another state than the
// whole-file run has there. The renderer therefore starts the graph a
// lead-in before the stretch and drops the lead-in after the graph's output
// (output seeking), so only the settled part is encoded. The input is
// seeked to a second before the lead-in (that second is decoded and
// dropped: the first frames after a seek lack what the decoders carry over
// from the frames before, the MP3 bit reservoir and the overlap of both
// codecs) and cut in front of the graph, so the graph gets the samples a
// whole run gives it at the same times (in frames cut otherwise, which moves
// the result by about -44 dB of the signal). That holds because the seeks are
// exact: an M4A's sample table gives every frame's time, and the MP3
// demuxer, never asked for its table of contents or a fast seek, finds the
// time by reading the frame headers from the start. Measured on real music,
// 6 s of lead-in puts every band of every preset within 0.3 dB of the
// whole-file run (bench/README.md, "Stretches").

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/host.hpp"
#include "core/inspect.hpp"
#include "core/presets.hpp"
#include "core/stop_signal.hpp"

namespace klarvo {

// Seconds of the graph's run before a stretch that are rendered and dropped.
inline constexpr double stretch_lead_in_seconds = 6;

// The length of a preview stretch.
inline constexpr double preview_stretch_seconds = 10;

// Seconds from the start of the file.
struct Stretch {
  double from_seconds = 0;
  double seconds = 0;

  bool operator==(const Stretch&) const = default;
};

// The lead-in actually rendered: stretch_lead_in_seconds, or less when the
// stretch starts earlier in the file (the whole-file run starts at 0 too).
double lead_in_seconds(const Stretch& stretch);

// The stretch moved and cut to lie within a file of that duration: at most
// `seconds` long, ending no later than the file; a file shorter than the
// stretch gives the whole file. An unknown (0 or non-finite) duration leaves
// the stretch as it is.
Stretch stretch_within(Stretch wanted, double duration_seconds);

// Seconds decoded and dropped before the lead-in when the input is seeked.
inline constexpr double input_seek_pre_roll_seconds = 1;

// Where a stretch's render seeks its input: the pre-roll before the
// lead-in, or 0 (not at all) when that would be the file's start.
double input_seek_seconds(const Stretch& stretch);

// Turns the arguments of a whole-file run (processing_arguments) into those
// of the stretch: the graph starts with a cut to the lead-in's start, the
// output drops what lies before the stretch and ends after it. The rest of
// the graph and the encoding stay exactly as they were. With a seek, the
// input is seeked there first (never past the lead-in's start) and the cuts
// count from it.
std::vector<std::string> limit_to_stretch(std::vector<std::string> whole_file_arguments, const Stretch& stretch,
                                          double input_seek_seconds = 0);

// The graph that passes the input through unchanged: the original's stretch,
// encoded like the processed ones, for comparing the two.
std::string pass_through_graph();

// How urgently a stretch is wanted: the one the user listens to now, or one
// rendered ahead in case they switch to it, which yields the cores to
// anything else.
enum class RenderPriority { now, ahead };
inline constexpr int ahead_nice_increment = 10;

// Renders the stretch of an inspected input through the preset's graph (the
// job's own graph, with the resampling an input at a low rate needs), or
// unchanged when preset is null, into a new file of the working directory in
// the input's container (working_files.hpp names it). Blocks until ffmpeg
// ends; stop kills it. Nothing is admitted to the page; the caller does
// that when it plays the file.
// Error: io_failed (working directory), ffmpeg_missing, ffmpeg_failed with
// ffmpeg's last lines, or cancelled; no file is left behind on any of them.
ErrorOr<std::filesystem::path> render_stretch(const Host& host, const FileInfo& input, const Preset* preset,
                                              const Stretch& stretch, StopSignal& stop,
                                              RenderPriority priority = RenderPriority::now);

}  // namespace klarvo
