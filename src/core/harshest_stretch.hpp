#pragma once
// Finding where in a song the treble is harshest, by measuring it: the file
// is decoded once, as mono at harshness_rate, and the harshness bands of
// every block of about 0.75 s are kept, so that any stretch's harshness is a
// sum of blocks.

#include <cstddef>
#include <vector>

#include "core/error.hpp"
#include "core/harshness.hpp"
#include "core/host.hpp"
#include "core/inspect.hpp"
#include "core/stop_signal.hpp"
#include "core/stretch.hpp"

namespace klarvo {

// Stretches more than this much quieter (in the 250 Hz–4 kHz bands) than the
// loudest are never chosen: an intro or a fade-out can have little but hiss
// on top, which is not where a listener judges a preset.
inline constexpr double quietest_stretch_db = 12;

struct HarshnessScan {
  double block_seconds = 0;
  std::vector<HarshnessBands> blocks;  // from the start of the file, in order
};

// Songs at least this long are decoded as two halves at once.
inline constexpr double split_scan_from_seconds = 60;

// Where the second half of a song of that duration starts: on a block, so
// that its blocks keep their places; 0 for a song decoded whole.
double scan_split_seconds(double duration_seconds, double block_seconds);

// Decodes the input and measures its blocks; a long input as two halves at
// once, the second from a seek, which in an MP3 lands only about there: its
// blocks may lie some milliseconds off, far less than a block.
// Error: analysis_failed or cancelled, as decode_pcm answers.
ErrorOr<HarshnessScan> scan_harshness(const Host& host, const FileInfo& input, StopSignal& stop);

// The stretch of that length whose harshness is highest among the stretches
// loud enough, starting on a block; from 0 when the file is not longer
// (stretch_within then cuts it to the file).
Stretch harshest_stretch(const HarshnessScan& scan, double seconds);

// scan_harshness, then harshest_stretch of preview_stretch_seconds.
ErrorOr<Stretch> find_harshest_stretch(const Host& host, const FileInfo& input, StopSignal& stop);

}  // namespace klarvo
