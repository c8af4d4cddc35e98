/*
 * Pins the preset catalogue and the ffmpeg filter graphs built from it: six presets found only by
 * exact key, the balanced graph compared in full, the length and shape of every graph, the derived
 * values per preset, and how numbers are written into the graph. format_number writes the stored
 * double rounded to two decimals, ties to the even digit, then trims trailing zeros and a bare
 * point. format_integer rounds halves away from zero, saturates at the signed 64-bit limits and
 * writes NaN as 0.
 */
#include "core/presets.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace klarvo {
namespace {

// Returns an empty string after recording a failure, so an unknown key fails the test without
// dereferencing null.
std::string graph_of(std::string_view key) {
  const Preset* preset = find_preset(key);
  if (!preset) {
    ADD_FAILURE() << "no preset " << key;
    return {};
  }
  return build_filter_graph(*preset);
}

// How often needle occurs in text.
int count(const std::string& text, const std::string& needle) {
  int n = 0;
  // The next search starts one past the last match, so overlapping matches count: "aa" occurs
  // twice in "aaa".
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(PresetCatalogue, SixKeysInOrderAndFoundByExactKey) {
  const std::vector<std::string_view> expected = {"gentle", "balanced", "strong", "deep", "rescue", "total"};
  std::vector<std::string_view> keys;
  for (const auto& preset : preset_catalogue()) keys.push_back(preset.key);
  EXPECT_EQ(keys, expected);
  // The pointer must be the catalogue entry itself, not a copy.
  for (const auto& preset : preset_catalogue()) EXPECT_EQ(find_preset(preset.key), &preset);
}

TEST(PresetCatalogue, KeysMatchByteForByte) {
  // No trimming, case folding or prefix matching: each of these misses.
  for (std::string_view key : {"Balanced", " balanced", "balanced ", "", "BALANCED", "balance"})
    EXPECT_EQ(find_preset(key), nullptr) << '"' << key << '"';
}

TEST(FilterGraph, BalancedInFull) {
  const std::string expected =
      "[0:a]highpass=f=26,acrossover=split=8000 12100:order=8th[low][harsh][hiss];"
      "[harsh]deesser=i=0.16:m=0.34:f=0.62:s=o,adynamicequalizer=threshold=0.95:dfrequency=8600:"
      "dqfactor=0.85:tfrequency=10200:tqfactor=0.7:attack=4:release=115:ratio=1.75:range=2.2:"
      "mode=cutabove:dftype=peak:tftype=highshelf:auto=adaptive,equalizer=f=9800:t=q:w=1.0:g=-1.8,"
      "highshelf=f=9300:t=q:w=0.65:g=-0.9,volume=0.94[harshfixed];"
      "[hiss]afwtdn=sigma=0.08:percent=72:adaptive=1:softness=2.5,afftdn=nr=4.8:nf=-38:tn=1:tr=1,"
      "anlmdn=s=0.03:p=0.0018:r=0.006:m=9,equalizer=f=13800:t=q:w=0.9:g=-4,"
      "highshelf=f=14500:t=q:w=0.55:g=-1.5,"
      "adrc=transfer='if(gt(f,13000),if(lt(p,-79),p-900,p),p)':attack=1:release=26,"
      "adrc=transfer='if(gt(f,14200),if(gt(p,-37),-37+(p-(-37))/7.5,p),p)':attack=2:release=34,"
      "lowpass=f=16350:p=2,volume=0.62[hissfixed];"
      "[low][harshfixed][hissfixed]amix=inputs=3:normalize=0:weights=1 1 1,"
      "adynamicequalizer=threshold=0.95:dfrequency=9200:dqfactor=0.8:tfrequency=10800:"
      "tqfactor=0.72:attack=6:release=140:ratio=1.55:range=1.6:mode=cutabove:dftype=peak:"
      "tftype=highshelf:auto=adaptive,"
      "adynamicequalizer=threshold=0.87:dfrequency=11250:dqfactor=1.5:tfrequency=12450:"
      "tqfactor=1.25:attack=2:release=72:ratio=2.05:range=1.25:mode=cutabove:dftype=peak:"
      "tftype=bell:auto=adaptive,"
      "highshelf=f=9400:t=q:w=0.7:g=-0.9,equalizer=f=12150:t=q:w=42:g=-3.03,"
      "equalizer=f=13650:t=q:w=40:g=-3.03,equalizer=f=14950:t=q:w=28:g=-5.5,"
      "equalizer=f=16450:t=q:w=28:g=-5.5,equalizer=f=17950:t=q:w=28:g=-5.5,"
      "alimiter=limit=0.96:level=disabled[outa]";
  // The literal's own length is checked first, so an edit to it shows apart from a change in the
  // graph.
  ASSERT_EQ(expected.size(), 1495u);
  EXPECT_EQ(graph_of("balanced"), expected);
}

TEST(FilterGraph, LengthsAndShapeOfEveryPreset) {
  const std::vector<std::pair<std::string_view, std::size_t>> lengths = {
      {"gentle", 1487}, {"balanced", 1495}, {"strong", 1485}, {"deep", 1483}, {"rescue", 1486}, {"total", 1487}};
  for (const auto& [key, length] : lengths) {
    SCOPED_TRACE(key);
    const std::string graph = graph_of(key);
    EXPECT_EQ(graph.size(), length);
    // Three semicolons separate the four chains: the split, the harsh branch, the hiss branch and
    // the mix.
    EXPECT_EQ(count(graph, ";"), 3);
    // One space between the two split frequencies and two among the three amix weights.
    EXPECT_EQ(count(graph, " "), 3);  // only in the split and the amix weights
    EXPECT_TRUE(graph.ends_with("alimiter=limit=0.96:level=disabled[outa]"));
  }
}

// The three derived values, as they appear in the graph.
TEST(FilterGraph, DerivedValuesPerPreset) {
  struct Row {
    // The threshold and range of the second dynamic equalizer and the gain of the two narrow cuts
    // at 12150 and 13650 Hz.
    std::string_view key, threshold, range, air_low;
  };
  const Row rows[] = {
      {"gentle", "1.12", "1.1", "1.4"}, {"balanced", "0.87", "1.25", "3.03"}, {"strong", "0.74", "1.79", "4.95"},
      {"deep", "0.5", "3.28", "7.7"},   {"rescue", "0.4", "4.06", "9.9"},     {"total", "0.3", "4.99", "13.2"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    const std::string graph = graph_of(row.key);
    EXPECT_NE(graph.find("adynamicequalizer=threshold=" + std::string(row.threshold) + ":dfrequency=11250:"),
              std::string::npos);
    EXPECT_NE(graph.find(":range=" + std::string(row.range) + ":mode=cutabove:dftype=peak:tftype=bell:"),
              std::string::npos);
    // The trailing comma ends the match, so "3.03" cannot match a longer number such as "3.035".
    EXPECT_NE(graph.find("equalizer=f=12150:t=q:w=42:g=-" + std::string(row.air_low) + ","), std::string::npos);
    EXPECT_NE(graph.find("equalizer=f=13650:t=q:w=40:g=-" + std::string(row.air_low) + ","), std::string::npos);
  }
}

TEST(FilterGraph, NumbersAsWrittenIntoTheGraph) {
  struct Case {
    std::string_view key, piece;
    // How many times piece must occur in the graph; 1 unless given.
    int times = 1;
  };
  const Case cases[] = {
      // Two decimals of the stored double, not the decimal literal.
      {"gentle", "anlmdn=s=0.01:"},
      {"strong", "anlmdn=s=0.04:"},
      // 0.55 * 5.5 is 3.0250000000000004 in binary, so it rounds up.
      {"balanced", "g=-3.03,", 2},
      // Floors of the derived values.
      {"gentle", "tqfactor=1.25:attack=2:release=72:ratio=2.05:range=1.1:"},
      {"gentle", "g=-1.4,", 2},
      {"total", "threshold=0.3:dfrequency=11250"},
      // Whole numbers carry no point, fractions no trailing zeros.
      {"gentle", "percent=60:"},
      {"gentle", ":m=7,"},
      {"strong", "range=3:mode"},
      {"gentle", "if(lt(p,-82)"},
      {"rescue", "nr=10:"},
      {"strong", "volume=0.9[harshfixed]"},
      {"balanced", "range=2.2:"},
      // The sign of a negative threshold stays inside the expression.
      {"gentle", "'if(gt(f,14200),if(gt(p,-34),-34+(p-(-34))/6,p),p)'"},
      // Integer fills.
      {"total", "acrossover=split=6600 9800:order=8th"},
      {"deep", "lowpass=f=14600:p=2"},
      {"total", "highshelf=f=7900:t=q:w=0.7:g=-4,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::string(c.piece));
    EXPECT_EQ(count(graph_of(c.key), std::string(c.piece)), c.times);
  }
  // The decimal literals 0.015 and 0.045 never appear: their doubles lie just below, so they are
  // written as 0.01 and 0.04.
  EXPECT_EQ(count(graph_of("gentle"), "0.015"), 0);
  EXPECT_EQ(count(graph_of("strong"), "0.045"), 0);
}

TEST(FormatNumber, TwoDecimalsCorrectlyRoundedThenTrimmed) {
  const std::pair<double, std::string_view> cases[] = {
      {60, "60"},
      {1.2, "1.2"},
      {0.62, "0.62"},
      {-82, "-82"},
      {0.015, "0.01"},  // the double lies just below 0.015
      {0.045, "0.04"},
      {3.0250000000000004, "3.03"},
      {0.625, "0.62"},  // an exact tie goes to the even digit
      {0.375, "0.38"},
      {0.9, "0.9"},
      {100, "100"},
      {0, "0"},
      // Trimming "-0.00" stops at the zero before the point; the sign stays.
      {-0.0, "-0"},
      {-0.001, "-0"},
      {0.004, "0"},
      {-1.5, "-1.5"},
      {1e20, "100000000000000000000"},
  };
  // 0.625 is exact in binary, a true tie, so it goes to the even "0.62"; 0.375 is also exact and
  // goes to "0.38". 1e20 is written in full, without an exponent.
  for (const auto& [value, text] : cases) EXPECT_EQ(format_number(value), text) << value;
}

TEST(FormatInteger, HalvesAwayFromZeroSaturatingNanIsZero) {
  // Infinity of either sign saturates to the 64-bit limit of that sign.
  constexpr double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, std::string_view> cases[] = {
      {8400, "8400"},
      {2.5, "3"},
      {-2.5, "-3"},
      {0.5, "1"},
      {-0.4, "0"},
      {2.4999, "2"},
      {std::nan(""), "0"},
      {inf, "9223372036854775807"},
      {1e300, "9223372036854775807"},
      {9223372036854775808.0, "9223372036854775807"},
      {-inf, "-9223372036854775808"},
      {-9223372036854775808.0, "-9223372036854775808"},
      {-1e300, "-9223372036854775808"},
  };
  // 9223372036854775808.0 is 2^63, one past the largest int64, so it saturates; -2^63 fits exactly
  // and is written as is.
  for (const auto& [value, text] : cases) EXPECT_EQ(format_integer(value), text) << value;
}

}  // namespace
}  // namespace klarvo
