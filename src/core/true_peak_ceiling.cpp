#include "core/true_peak_ceiling.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "core/presets.hpp"

namespace klarvo {

namespace {

constexpr std::string_view output_label = "[outa]";

// Measured on real music (docs/export.md): MP3 went up to 0.6 dB over the
// limit, AAC up to 0.1 dB, FLAC and WAV stayed at it.
constexpr double mp3_margin_db = 0.7;
constexpr double aac_margin_db = 0.3;
constexpr double lossless_margin_db = 0.05;
// Added to a measured overshoot, so that a redo is not short by a hair.
constexpr double redo_step_db = 0.1;

// Look-ahead and release of the limiter, in milliseconds. The look-ahead
// lets the gain come down before a peak instead of on it; the release is
// long enough that the gain does not follow the waveform (distortion) and
// short enough that a drum hit does not duck the next beat (pumping).
constexpr double look_ahead_ms = 5;
constexpr double release_ms = 60;

// The limiter's limit as alimiter reads it: a linear amplitude, printed
// with enough digits that 0.001 dB differences survive, and with a point
// whatever the locale (the window runs in the desktop's, where it may be a
// comma that ends the filter's option).
std::string linear_limit(double limit_db) {
  char text[32];
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, std::pow(10.0, limit_db / 20.0), std::chars_format::fixed, 6);
  return error == std::errc() ? std::string(text, end) : std::string("1");
}

}  // namespace

double first_limit_db(double ceiling_dbtp, std::string_view extension) {
  if (extension == "mp3") return ceiling_dbtp - mp3_margin_db;
  if (extension == "m4a") return ceiling_dbtp - aac_margin_db;
  return ceiling_dbtp - lossless_margin_db;
}

double next_limit_db(double limit_db, double ceiling_dbtp, double peak_dbtp) {
  return limit_db - std::max(0.0, peak_dbtp - ceiling_dbtp) - redo_step_db;
}

bool keeps_ceiling(std::optional<double> peak_dbtp, double ceiling_dbtp) {
  return !peak_dbtp || *peak_dbtp <= ceiling_dbtp;
}

std::string ceiling_filters(int sample_rate_hz, double limit_db) {
  const std::string rate = std::to_string(sample_rate_hz);
  return "aresample=" + std::to_string(sample_rate_hz * ceiling_oversampling) +
         ",alimiter=limit=" + linear_limit(limit_db) + ":attack=" + format_number(look_ahead_ms) +
         ":release=" + format_number(release_ms) + ":level=disabled:latency=1,aresample=" + rate;
}

std::string graph_with_ceiling(const std::string& graph, int sample_rate_hz, double limit_db) {
  if (!graph.ends_with(output_label)) throw std::logic_error("the filter graph does not end in [outa]");
  std::string text = graph.substr(0, graph.size() - output_label.size());
  text += "," + ceiling_filters(sample_rate_hz, limit_db);
  text += output_label;
  return text;
}

}  // namespace klarvo
