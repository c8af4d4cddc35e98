#pragma once
// The six processing presets and the ffmpeg filter graph built from one.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace klarvo {

struct Preset {
  std::string_view key;
  double split_low_hz, split_high_hz;
  double deesser_intensity, deesser_max, deesser_freq;
  double harsh_dyn_threshold, harsh_dyn_range;
  double harsh_eq_cut, harsh_shelf_cut, harsh_volume;
  double hiss_wavelet_sigma, hiss_wavelet_percent, hiss_fft_nr;
  double hiss_nlm_strength, hiss_nlm_smooth;
  double hiss_eq_cut, hiss_shelf_cut, hiss_gate_db;
  double hiss_comp_threshold_db, hiss_comp_ratio;
  double hiss_lowpass_hz, hiss_volume;
  double mix_dyn_threshold, mix_dyn_range;
  double mix_shelf_cut, mix_shelf_hz, air_cut;
};

// gentle, balanced, strong, deep, rescue, total, in this order.
const std::array<Preset, 6>& preset_catalogue();

// Byte-for-byte key match (case-sensitive, no trimming).
const Preset* find_preset(std::string_view key);

std::string build_filter_graph(const Preset& preset);

// Two decimals correctly rounded from the binary value, trailing zeros and
// point dropped; "0" when nothing (or only "-") is left.
std::string format_number(double value);

// Nearest whole number, halves away from zero, saturating; NaN gives 0.
std::string format_integer(double value);

}  // namespace klarvo
