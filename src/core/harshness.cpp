/*
 * Computes the harshness measure. harshness_bands sums a Welch power spectrum into thirteen
 * third-octave trend bands and one treble band. harshness_of fits a line to the trend levels and
 * compares the treble level with that line extended. measure_harshness decodes a whole file into a
 * WelchEstimator and runs both.
 */
#include "core/harshness.hpp"

#include <cmath>

#include "core/pcm_decoder.hpp"

namespace klarvo {

namespace {

constexpr double silence_db = -100;

// Band 0 lies at 250 Hz and each band is a third octave higher, so band 12 lies at 250·2^4 = 4000
// Hz.
double trend_centre_hz(int band) { return trend_low_hz * std::exp2(band / 3.0); }

// Octaves above 1 kHz: the trend's x axis.
double octaves(double hz) { return std::log2(hz / 1000.0); }

// dB per octave relative to a full-scale sine (mean square 0.5), so that
// bands of any width compare.
double level_per_octave_db(double mean_square, double width_octaves) {
  // A full-scale sine filling one octave gives 2·0.5/1, which is 0 dB. The same power in a third
  // octave reads about 4.8 dB higher per octave.
  return 10 * std::log10(2 * mean_square / width_octaves);
}

}  // namespace

HarshnessBands& HarshnessBands::operator+=(const HarshnessBands& other) {
  for (std::size_t i = 0; i < trend.size(); ++i) trend[i] += other.trend[i];
  treble += other.treble;
  return *this;
}

HarshnessBands harshness_bands(const PowerSpectrum& spectrum) {
  HarshnessBands bands;
  const double half_third = std::exp2(1.0 / 6);
  for (int i = 0; i < trend_band_count; ++i) {
    const double centre = trend_centre_hz(i);
    // The edges sit a sixth of an octave either side of the centre, so neighbouring bands meet
    // with no gap and no overlap.
    bands.trend[static_cast<std::size_t>(i)] = spectrum.band_power(centre / half_third, centre * half_third);
  }
  bands.treble = spectrum.band_power(treble_low_hz, treble_high_hz);
  // A spectrum ending below the band's top cannot say how loud it is.
  if (spectrum.sample_rate / 2.0 < treble_high_hz) bands.treble = std::nan("");
  return bands;
}

std::optional<Harshness> harshness_of(const HarshnessBands& bands) {
  if (!std::isfinite(bands.treble)) return std::nullopt;
  // Least squares line through (octaves above 1 kHz, level) of the trend bands.
  double sum_x = 0, sum_y = 0, sum_xx = 0, sum_xy = 0, loudest = -1e300;
  for (int i = 0; i < trend_band_count; ++i) {
    const double x = octaves(trend_centre_hz(i));
    // The floor keeps log10 finite for a band with no power.
    const double y = level_per_octave_db(std::max(bands.trend[static_cast<std::size_t>(i)], 1e-30), 1.0 / 3);
    loudest = std::max(loudest, y);
    sum_x += x;
    sum_y += y;
    sum_xx += x * x;
    sum_xy += x * y;
  }
  if (loudest < silence_db) return std::nullopt;
  const double n = trend_band_count;
  // Ordinary least-squares slope over the thirteen band centres. The denominator cannot be zero
  // because the x values all differ.
  const double slope = (n * sum_xy - sum_x * sum_y) / (n * sum_xx - sum_x * sum_x);
  const double at_1k = (sum_y - slope * sum_x) / n;

  const double treble_width = std::log2(treble_high_hz / treble_low_hz);
  const double treble_db = level_per_octave_db(std::max(bands.treble, 1e-30), treble_width);
  // The treble band is placed at its geometric centre, about 9.8 kHz, which is about 3.3 octaves
  // above 1 kHz.
  const double treble_x = octaves(std::sqrt(treble_low_hz * treble_high_hz));
  return Harshness{treble_db - (at_1k + slope * treble_x), slope, treble_db, at_1k};
}

ErrorOr<std::optional<Harshness>> measure_harshness(const Host& host, const std::string& path, StopSignal& stop) {
  WelchEstimator welch(harshness_rate);
  auto decoded = decode_pcm(host, path, PcmFormat{harshness_rate, 1}, stop,
                            [&welch](const float* samples, std::size_t frames) { welch.add(samples, frames, 1); });
  if (!decoded) return fail(decoded.error());
  return harshness_of(harshness_bands(welch.finish()));
}

}  // namespace klarvo
