#include "core/harshness.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "core/harshest_stretch.hpp"
#include "core/suggestion.hpp"

namespace klarvo {
namespace {

// A spectrum at 48 kHz whose level per octave falls by tilt dB an octave
// from 1 kHz, with gain_db more in 8–12 kHz.
PowerSpectrum shaped_spectrum(double tilt_db_per_octave, double treble_gain_db, double level_db = -20) {
  PowerSpectrum spectrum{48000, 8192, 1, std::vector<double>(4097, 0.0)};
  const double spacing = 48000.0 / 8192;
  for (std::size_t k = 1; k < spectrum.bin_power.size(); ++k) {
    const double hz = static_cast<double>(k) * spacing;
    // Power per octave is density × f ln 2: a flat per-octave level is a 1/f density.
    double db = level_db + tilt_db_per_octave * std::log2(hz / 1000);
    if (hz >= 8000 && hz < 12000) db += treble_gain_db;
    spectrum.bin_power[k] = 0.5 * std::pow(10.0, db / 10) * spacing / (hz * std::log(2.0));
  }
  return spectrum;
}

TEST(Harshness, IsTheTrebleAboveTheSongsOwnTrend) {
  struct Case {
    double tilt, treble_gain, slope, excess;
  };
  // Dark and bright mixes alike read 0 when their treble follows their mids.
  const std::vector<Case> cases = {
      {0, 0, 0, 0}, {-4, 0, -4, 0}, {-4, 6, -4, 6}, {-2, 12, -2, 12}, {-6, -10, -6, -10},
  };
  for (const auto& c : cases) {
    const auto measure = harshness_of(harshness_bands(shaped_spectrum(c.tilt, c.treble_gain)));
    ASSERT_TRUE(measure.has_value());
    EXPECT_NEAR(measure->slope_db_per_octave, c.slope, 0.1) << c.tilt << " " << c.treble_gain;
    EXPECT_NEAR(measure->excess_db, c.excess, 0.3) << c.tilt << " " << c.treble_gain;
  }
}

TEST(Harshness, DoesNotJudgeLevelSilenceOrAMissingBand) {
  const auto loud = harshness_of(harshness_bands(shaped_spectrum(-3, 5, -10)));
  const auto quiet = harshness_of(harshness_bands(shaped_spectrum(-3, 5, -50)));
  ASSERT_TRUE(loud && quiet);
  EXPECT_NEAR(loud->excess_db, quiet->excess_db, 0.01);
  EXPECT_FALSE(harshness_of(harshness_bands(shaped_spectrum(-3, 5, -140))).has_value());
  PowerSpectrum low_rate = shaped_spectrum(-3, 0);
  low_rate.sample_rate = 22050;  // nothing above 11025 Hz
  EXPECT_FALSE(harshness_of(harshness_bands(low_rate)).has_value());
}

TEST(HarshestStretch, IsTheHarshestAmongTheLoudEnoughStretches) {
  HarshnessScan scan;
  scan.block_seconds = 1;
  for (int i = 0; i < 60; ++i) {
    double gain = 0, level = -20;
    if (i >= 30 && i < 40) gain = 6;    // the harsh chorus
    if (i < 8) gain = 15, level = -45;  // an intro of hiss, too quiet to count
    scan.blocks.push_back(harshness_bands(shaped_spectrum(-3, gain, level)));
  }
  EXPECT_EQ(harshest_stretch(scan, 10), (Stretch{30, 10}));
  // A song shorter than the stretch is measured from its start.
  scan.blocks.resize(7);
  EXPECT_EQ(harshest_stretch(scan, 10), (Stretch{0, 10}));
}

Harshness with_excess(double excess) { return {excess, -3, -30, -20}; }

TEST(SuggestPreset, IsTheGentlestPresetThatMeetsTheTarget) {
  const double t = harshness_target_db;
  const auto presets = [](std::vector<std::optional<double>> excess) {
    std::vector<PresetHarshness> list;
    const char* keys[] = {"gentle", "balanced", "strong", "deep", "rescue", "total"};
    for (std::size_t i = 0; i < excess.size(); ++i)
      list.push_back({keys[i], excess[i] ? std::optional(with_excess(*excess[i])) : std::nullopt});
    return list;
  };
  struct Case {
    std::optional<double> input;
    std::vector<std::optional<double>> processed;
    std::string_view preset;
    Suggestion::Why why;
  };
  const std::vector<Case> cases = {
      {t - 3, {t - 4, t - 5, t - 6, t - 7, t - 8, t - 9}, "gentle", Suggestion::Why::little_to_tame},
      {std::nullopt, {std::nullopt, {}, {}, {}, {}, {}}, "gentle", Suggestion::Why::little_to_tame},
      {t + 5, {t + 3, t + 1, t - 0.5, t - 2, t - 3, t - 4}, "strong", Suggestion::Why::meets_target},
      {t + 5,
       {t + 3, t + 1, t, t - 2, t - 3, t - 4},
       "strong",
       Suggestion::Why::meets_target},  // on the target meets it
      {t + 1, {t - 1, t - 2, t - 3, t - 4, t - 5, t - 6}, "gentle", Suggestion::Why::meets_target},
      {t + 20, {t + 15, t + 12, t + 10, t + 8, t + 6, t + 4}, "total", Suggestion::Why::none_meets_target},
      // A processed stretch that reads silent has nothing harsh left.
      {t + 5, {t + 3, std::nullopt, t - 3, t - 4, t - 5, t - 6}, "balanced", Suggestion::Why::meets_target},
  };
  for (const auto& c : cases) {
    const auto input = c.input ? std::optional(with_excess(*c.input)) : std::nullopt;
    const Suggestion suggestion = suggest_preset(input, presets(c.processed));
    EXPECT_EQ(suggestion.preset, c.preset) << c.input.value_or(-999);
    EXPECT_EQ(suggestion.why, c.why) << c.input.value_or(-999);
  }
}

}  // namespace
}  // namespace klarvo
