#pragma once
// Keeping a result's true peak under a ceiling, as a meter that looks
// between the samples (ITU-R BS.1770) measures the written file.
//
// The graph's own limiter holds the samples under -0.35 dBFS, but between
// them the waveform and a lossy encoder's reconstruction go higher. So the
// ceiling is a second limiter after the graph, run on the signal oversampled
// four times, where the inter-sample peaks are samples the limiter sees; its
// look-ahead lowers the gain smoothly before a peak (no clipping, no
// pumping: only peaks are touched, loudness stays). Back at the output's
// rate, the lossless formats keep what the limiter let through within a few
// hundredths of a dB. A lossy encoder drops and requantises the highs and
// overshoots by a few tenths, more for MP3 than for AAC, so those start
// with a margin, and every file is measured once written: a file still over
// the ceiling is rendered again with the limit lowered by the overshoot.
// docs/export.md has the figures on real music.

#include <optional>
#include <string>
#include <string_view>

namespace klarvo {

// How often the limiter's signal is oversampled.
inline constexpr int ceiling_oversampling = 4;

// Renders at most this many times before giving up on the ceiling.
inline constexpr int ceiling_attempts = 3;

// The limiter's limit for the first render, in dBTP: the ceiling less the
// margin the encoder of an output of this extension needs.
double first_limit_db(double ceiling_dbtp, std::string_view extension);

// The limit for the next render after one whose written file measured
// peak_dbtp: lowered by the overshoot and a little more, never raised.
double next_limit_db(double limit_db, double ceiling_dbtp, double peak_dbtp);

// Whether a written file with this true peak (none for digital silence)
// keeps the ceiling.
bool keeps_ceiling(std::optional<double> peak_dbtp, double ceiling_dbtp);

// The filters that hold the signal at limit_db dBTP: up to four times the
// rate, the look-ahead limiter, back to sample_rate_hz.
std::string ceiling_filters(int sample_rate_hz, double limit_db);

// The graph with the ceiling's filters between its last filter and its
// output label "[outa]".
std::string graph_with_ceiling(const std::string& graph, int sample_rate_hz, double limit_db);

}  // namespace klarvo
