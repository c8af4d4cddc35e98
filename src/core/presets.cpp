/*
 * Holds the six presets as constant data and turns one of them into an ffmpeg filter_complex
 * string. build_filter_graph splits the input into three crossover bands labelled low, harsh and
 * hiss. It runs a chain of filters on the harsh and hiss bands, then mixes all three back and
 * applies further dynamic and fixed cuts and a limiter, ending at the label [outa]. Every preset
 * value reaches the text through fill, with format_number for decimals and format_integer for
 * frequencies, so numbers never appear in exponent form.
 */
#include "core/presets.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <vector>

namespace klarvo {

namespace {

// Field order as in Preset: split, de-esser, harsh band, hiss band, mix.
constexpr std::array<Preset, 6> catalogue = {{
    {"gentle", 8400, 12500,                            // split low/high Hz
     0.08,     0.24, 0.62,                             // de-esser i, m, f
     1.15,     1.2,  1,     0.6,   0.96,               // harsh dyn thr/range, eq, shelf, volume
     0.05,     60,   3.2,   0.015, 7,                  // hiss wavelet sigma/percent, fft nr, nlm s/m
     2.6,      1,    -82,   -34,   6,    16600, 0.72,  // hiss eq, shelf, gate, comp thr/ratio, lowpass, volume
     1.2,      0.8,  0.6,   9800,  2.5},               // mix dyn thr/range, shelf cut/Hz, air cut
    {"balanced", 8000, 12100, 0.16, 0.34, 0.62, 0.95, 2.2,   1.8,  0.9,  0.94, 0.08, 72,   4.8,
     0.03,       9,    4,     1.5,  -79,  -37,  7.5,  16350, 0.62, 0.95, 1.6,  0.9,  9400, 5.5},
    {"strong", 7800, 11800, 0.22, 0.46, 0.64, 0.82, 3,     2.7,  1.3,  0.9, 0.11, 78,   6,
     0.045,    11,   5.4,   2.1,  -76,  -39,  9,    15800, 0.52, 0.82, 2.3, 1.4,  9000, 9},
    {"deep", 7200, 10800, 0.36, 0.68, 0.66, 0.62, 5.2,   4,   2,    0.84, 0.2, 90,   8.8,
     0.07,   13,   8.4,   4,    -68,  -44,  14,   14600, 0.3, 0.58, 4.2,  2.1, 8600, 14},
    {"rescue", 7000, 10400, 0.48, 0.88, 0.68, 0.5, 7,     5.6,  2.8,  0.78, 0.24, 92,   10,
     0.09,     15,   10.4,  4.8,  -65,  -45,  16,  14200, 0.22, 0.48, 5.2,  3,    8200, 18},
    {"total", 6600, 9800, 0.6, 0.95, 0.7, 0.42, 8.4,   6.8,  3.6,  0.7, 0.28, 94,   11.5,
     0.12,    18,   12,   5.6, -62,  -46, 18,   13800, 0.14, 0.38, 6.4, 4,    7900, 24},
}};

// Replaces each "{0}", "{1}", "{2}" in pattern with the value at that index;
// everything else is copied as it stands.
std::string fill(std::string_view pattern, std::initializer_list<std::string> values) {
  std::string text;
  text.reserve(pattern.size() + 32);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // Only a single digit that indexes an existing value counts as a placeholder: with three
    // values, "{3}", "{12}" or a "{" near the end are copied as text. The ">= '0'" test keeps a
    // smaller character from giving a negative index. For example, fill("g=-{0}", {"2.5"}) gives
    // "g=-2.5".
    if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 2] == '}' && pattern[i + 1] >= '0' &&
        static_cast<std::size_t>(pattern[i + 1] - '0') < values.size()) {
      text += values.begin()[pattern[i + 1] - '0'];
      // Skips the digit and the closing brace; the loop's own increment then moves past the brace.
      i += 2;
    } else {
      text += pattern[i];
    }
  }
  return text;
}

std::string join(const std::vector<std::string>& parts, char separator) {
  std::string text;
  for (const auto& part : parts) {
    // The separator goes only between parts, so an empty list gives an empty string. Because the
    // test looks at the text rather than a count, an empty first part is dropped without a
    // separator.
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

std::string num(double value) { return format_number(value); }
std::string whole(double value) { return format_integer(value); }

}  // namespace

const std::array<Preset, 6>& preset_catalogue() { return catalogue; }

const Preset* find_preset(std::string_view key) {
  // The result points into the static catalogue, so it stays valid for the whole program; an
  // unknown key gives nullptr.
  for (const auto& preset : catalogue)
    if (preset.key == key) return &preset;
  return nullptr;
}

std::string format_number(double value) {
  // Large enough for any finite double in fixed notation.
  char buffer[400];
  // Fixed notation with two decimals always contains a point, so the zero-stripping below stops
  // there and whole-number zeros survive. For example, "100.00" becomes "100", 0.6 becomes "0.6",
  // and -0.001 gives "-0.00", which is reduced to "-" and answered with "0".
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  std::string text = error == std::errc() ? std::string(buffer, end) : std::string();
  while (!text.empty() && text.back() == '0') text.pop_back();
  while (!text.empty() && text.back() == '.') text.pop_back();
  if (text.empty() || text == "-") return "0";
  return text;
}

std::string format_integer(double value) {
  if (std::isnan(value)) return "0";
  const double rounded = std::round(value);  // halves away from zero
  // 2^63 is exact as a double, so anything at or above it, infinity included, saturates to max.
  // -2^63 itself still casts exactly, and only values below it saturate to min.
  constexpr double two_pow_63 = 9223372036854775808.0;
  std::int64_t whole;
  if (rounded >= two_pow_63) whole = std::numeric_limits<std::int64_t>::max();
  else if (rounded < -two_pow_63)
    whole = std::numeric_limits<std::int64_t>::min();
  else
    whole = static_cast<std::int64_t>(rounded);
  return std::to_string(whole);
}

std::string build_filter_graph(const Preset& p) {
  // These are derived second-stage values with floors. For gentle (threshold 1.2, range 0.8, air
  // 2.5) they give 1.12, 1.1 (0.624 is floored) and 1.4 (1.375 is floored). For total (0.38, 6.4,
  // 24) they give 0.3, 4.992 and 13.2.
  const double mix_dyn2_threshold = std::max(-0.08 + p.mix_dyn_threshold, 0.3);
  const double mix_dyn2_range = std::max(0.78 * p.mix_dyn_range, 1.1);
  const double air_cut_low = std::max(0.55 * p.air_cut, 1.4);

  // Two split frequencies make acrossover emit three bands, bound in order to [low], [harsh] and
  // [hiss]. The highpass first removes content under 26 Hz.
  const std::string split = fill("[0:a]highpass=f=26,acrossover=split={0} {1}:order=8th[low][harsh][hiss]",
                                 {whole(p.split_low_hz), whole(p.split_high_hz)});

  const std::string harsh =
      "[harsh]" +
      join(
          {
              fill("deesser=i={0}:m={1}:f={2}:s=o",
                   {num(p.deesser_intensity), num(p.deesser_max), num(p.deesser_freq)}),
              fill("adynamicequalizer=threshold={0}:dfrequency=8600:dqfactor=0.85:tfrequency=10200:"
                   "tqfactor=0.7:attack=4:release=115:ratio=1.75:range={1}:mode=cutabove:dftype=peak:"
                   "tftype=highshelf:auto=adaptive",
                   {num(p.harsh_dyn_threshold), num(p.harsh_dyn_range)}),
              fill("equalizer=f=9800:t=q:w=1.0:g=-{0}", {num(p.harsh_eq_cut)}),
              fill("highshelf=f=9300:t=q:w=0.65:g=-{0}", {num(p.harsh_shelf_cut)}),
              fill("volume={0}", {num(p.harsh_volume)}),
          },
          ',') +
      "[harshfixed]";

  const std::string hiss =
      "[hiss]" +
      join(
          {
              fill("afwtdn=sigma={0}:percent={1}:adaptive=1:softness=2.5",
                   {num(p.hiss_wavelet_sigma), num(p.hiss_wavelet_percent)}),
              fill("afftdn=nr={0}:nf=-38:tn=1:tr=1", {num(p.hiss_fft_nr)}),
              fill("anlmdn=s={0}:p=0.0018:r=0.006:m={1}", {num(p.hiss_nlm_strength), num(p.hiss_nlm_smooth)}),
              fill("equalizer=f=13800:t=q:w=0.9:g=-{0}", {num(p.hiss_eq_cut)}),
              fill("highshelf=f=14500:t=q:w=0.55:g=-{0}", {num(p.hiss_shelf_cut)}),
              // Spectral gate: powers under the level above 13 kHz are pushed down 900 dB.
              fill("adrc=transfer='if(gt(f,13000),if(lt(p,{0}),p-900,p),p)':attack=1:release=26",
                   {num(p.hiss_gate_db)}),
              // Spectral compressor above 14.2 kHz; the threshold is negative, hence "({0})".
              fill("adrc=transfer='if(gt(f,14200),if(gt(p,{0}),{0}+(p-({0}))/{1},p),p)':attack=2:release=34",
                   {num(p.hiss_comp_threshold_db), num(p.hiss_comp_ratio)}),
              fill("lowpass=f={0}:p=2", {whole(p.hiss_lowpass_hz)}),
              fill("volume={0}", {num(p.hiss_volume)}),
          },
          ',') +
      "[hissfixed]";

  // [low] goes into amix untouched. The mix chain's first filter names its three inputs, while the
  // later filters follow on through the comma join.
  const std::string mix = join(
      {
          "[low][harshfixed][hissfixed]amix=inputs=3:normalize=0:weights=1 1 1",
          fill("adynamicequalizer=threshold={0}:dfrequency=9200:dqfactor=0.8:tfrequency=10800:"
               "tqfactor=0.72:attack=6:release=140:ratio=1.55:range={1}:mode=cutabove:dftype=peak:"
               "tftype=highshelf:auto=adaptive",
               {num(p.mix_dyn_threshold), num(p.mix_dyn_range)}),
          fill("adynamicequalizer=threshold={0}:dfrequency=11250:dqfactor=1.5:tfrequency=12450:"
               "tqfactor=1.25:attack=2:release=72:ratio=2.05:range={1}:mode=cutabove:dftype=peak:"
               "tftype=bell:auto=adaptive",
               {num(mix_dyn2_threshold), num(mix_dyn2_range)}),
          fill("highshelf=f={0}:t=q:w=0.7:g=-{1}", {whole(p.mix_shelf_hz), num(p.mix_shelf_cut)}),
          fill("equalizer=f=12150:t=q:w=42:g=-{0}", {num(air_cut_low)}),
          fill("equalizer=f=13650:t=q:w=40:g=-{0}", {num(air_cut_low)}),
          fill("equalizer=f=14950:t=q:w=28:g=-{0}", {num(p.air_cut)}),
          fill("equalizer=f=16450:t=q:w=28:g=-{0}", {num(p.air_cut)}),
          fill("equalizer=f=17950:t=q:w=28:g=-{0}", {num(p.air_cut)}),
          "alimiter=limit=0.96:level=disabled[outa]",
      },
      ',');

  // Sections are joined with ';' into one graph whose labels connect them. [outa] is the label
  // that processing_arguments maps as the output.
  return join({split, harsh, hiss, mix}, ';');
}

}  // namespace klarvo
