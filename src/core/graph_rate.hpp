#pragma once
// The sample rate the filter graph runs at. The band split and the cuts sit
// at up to about 18 kHz; where one of them lies above half the sample rate
// the filters blow up and the output is full-scale noise. Inputs at such
// rates are resampled to a rate the graph is made for before the graph and
// back to their own rate after it; every other input runs through the graph
// exactly as built.

#include <optional>
#include <string>

#include "core/inspect.hpp"

namespace klarvo {

// The lowest input rate at which every preset's graph behaves as built.
// Measured with music and white noise, MP3 and M4A, mono and stereo: at
// 24000 Hz "gentle" and "balanced" turn into full-scale noise (their upper
// band split lies above 12 kHz), at 22050 Hz "strong" too; from 32000 Hz on
// all six keep the level and the band balance of a run at 48000 Hz.
inline constexpr int lowest_direct_rate = 32000;

// How the graph meets an input it cannot take as it is.
struct Resampling {
  int graph_rate;                  // the rate the graph runs at
  std::optional<int> output_rate;  // the input's own rate; none when the probe named none
};

// The graph text of a job for this input: the built graph unchanged, or the
// built graph between the two resamplers.
std::string graph_for_input(const FileInfo& input, const std::string& graph);

}  // namespace klarvo
