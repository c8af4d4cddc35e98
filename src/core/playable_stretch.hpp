#pragma once
// A stretch rendered for listening in the window: the same graph run as
// render_stretch (stretch.hpp), but written as a 32-bit float WAV whose
// header holds its final size from the start. A player can therefore take
// the file while ffmpeg is still writing it and play the samples as they
// arrive: the render runs several times faster than the stretch plays, so
// the player never catches up, and waiting for the whole render before the
// first sound is what made the first preview slow (bench/README.md,
// "preview.sh"). Floats keep everything the graph puts out, overshoots of an
// original's decoding included, where a lossy encoding would add its own
// changes to what is compared.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/host.hpp"
#include "core/inspect.hpp"
#include "core/presets.hpp"
#include "core/stop_signal.hpp"
#include "core/stretch.hpp"

namespace klarvo {

// The samples a playable stretch holds.
struct PlayableLayout {
  int sample_rate = 0;
  int channels = 0;
  std::uint64_t frames = 0;

  std::uint64_t data_bytes() const;
  std::uint64_t file_bytes() const;  // the header included
};

// The input's own rate (48000 Hz when the probe named none), one channel for
// a mono input and two for any other, and the stretch's length at that rate.
PlayableLayout playable_layout(const FileInfo& input, const Stretch& stretch);

// The WAV header of a file with that layout: IEEE float samples, with the
// "fact" chunk such files carry.
std::string float_wav_header(const PlayableLayout& layout);

// ffmpeg's arguments for the stretch's samples as raw little-endian floats on
// standard output, in the layout's rate and channels.
std::vector<std::string> playable_stretch_arguments(const FileInfo& input, const std::string& graph,
                                                    const Stretch& stretch, const PlayableLayout& layout);

// Called once with the new file and its final size, right after the header
// is written and before any sample: from then on the file grows to that size.
using PlayableStarted = std::function<void(const std::filesystem::path& file, std::uint64_t final_bytes)>;

// Renders the stretch of an inspected input through the preset's graph (the
// job's graph, with the resampling an input at a low rate needs), or
// unchanged when preset is null, into a new ".wav" file of the working
// directory (working_files.hpp names it). The file ends up exactly as long
// as its header says: what ffmpeg writes beyond the stretch is dropped, and a
// stretch that ffmpeg ends early (at the end of the song) is filled with
// silence. Blocks until ffmpeg ends; stop kills it. Nothing is admitted to
// the page; started may do that.
// Error: io_failed (working directory or writing), ffmpeg_missing,
// ffmpeg_failed with ffmpeg's last lines (also when it wrote no sample at
// all), or cancelled; the file is removed on every one of them.
ErrorOr<std::filesystem::path> render_playable_stretch(const Host& host, const FileInfo& input, const Preset* preset,
                                                       const Stretch& stretch, StopSignal& stop,
                                                       RenderPriority priority = RenderPriority::now,
                                                       const PlayableStarted& started = {});

}  // namespace klarvo
