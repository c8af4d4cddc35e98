/*
 * Tests for the processing-rate store: parsing and formatting of its "preset rate" lines, blending
 * a new measurement into a kept rate, and reading and recording rates in a cache directory. The
 * parsing cases fix which lines survive, and the round-trip test ties formatting to parsing. The
 * recording tests go through the file on disk, so a record_processing_rate that reports failure
 * must leave the earlier value readable and must leave no other file beside the rates file.
 */
#include "core/processing_rates.hpp"

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace klarvo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Each text maps to the rates it must yield. A later line for the same preset wins, and preset
// names are matched case by case. Zero, negative, over-large and NaN rates, trailing junk, a
// missing rate and a comma decimal drop only their own line, while "1e-3" reads as 0.001. Bytes
// that are not text do not stop later lines from being read.
TEST(ProcessingRates, ParsingKeepsOnlyKnownPresetsWithSensibleRates) {
  struct Case {
    std::string text;
    ProcessingRates expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"", {}},
      {"balanced 0.16\n", {{"balanced", 0.16}}},
      {"balanced 0.16", {{"balanced", 0.16}}},
      {"gentle 0.1\r\ntotal  2.5 \n\n", {{"gentle", 0.1}, {"total", 2.5}}},
      {"balanced 0.2\nbalanced 0.3\n", {{"balanced", 0.3}}},
      {"unknown 0.2\nBalanced 0.2\n", {}},
      {"balanced 0\nstrong -1\ndeep 1000\nrescue " + std::to_string(nan) + "\n", {}},
      {"balanced 0.2x\nstrong\ndeep 0,3\ntotal 1e-3\n", {{"total", 0.001}}},
      {"\xff\xfe garbage\nrescue 0.5\n", {{"rescue", 0.5}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_processing_rates(c.text), c.expected) << c.text;
}

TEST(ProcessingRates, WrittenRatesReadBackExactly) {
  // 0.1 + 0.2 and 1.0 / 3 need 16 or 17 significant digits to come back as the same double, while
  // 12.5 stays short, so the expected text pins down the precision the format writes.
  const ProcessingRates rates = {{"balanced", 0.1 + 0.2}, {"deep", 1.0 / 3}, {"gentle", 12.5}};
  EXPECT_EQ(format_processing_rates(rates), "balanced 0.30000000000000004\ndeep 0.3333333333333333\ngentle 12.5\n");
  EXPECT_EQ(parse_processing_rates(format_processing_rates(rates)), rates);
}

TEST(ProcessingRates, ANewMeasurementMovesTheKeptRateHalfWay) {
  const ProcessingRates kept = {{"balanced", 0.2}};
  // The kept rate and the measurement are averaged: (0.2 + 0.4) / 2 = 0.3. A preset with no kept
  // rate takes the measurement as it is.
  EXPECT_DOUBLE_EQ(blended_rate(kept, "balanced", 0.4), 0.3);
  EXPECT_DOUBLE_EQ(blended_rate(kept, "strong", 0.4), 0.4);
  EXPECT_DOUBLE_EQ(blended_rate({}, "balanced", 0.05), 0.05);
}

TEST(ProcessingRates, RecordingKeepsEachPresetInTheCacheDirectory) {
  TempDir temp;
  const fs::path cache = temp / "not-yet" / "cache";
  // Reading a cache directory that does not exist yet gives no rates rather than an error, and the
  // first record must create the directory.
  EXPECT_TRUE(read_processing_rates(cache).empty());

  ASSERT_TRUE(record_processing_rate(cache, "balanced", 0.2));
  ASSERT_TRUE(record_processing_rate(cache, "strong", 0.5));
  ASSERT_TRUE(record_processing_rate(cache, "balanced", 0.4));
  // The second balanced record is blended with the first: (0.2 + 0.4) / 2 comes out as
  // 0.30000000000000004 in doubles. strong, recorded once, is untouched.
  EXPECT_EQ(read_processing_rates(cache), (ProcessingRates{{"balanced", 0.30000000000000004}, {"strong", 0.5}}));

  // Neither a rate that makes no sense nor an unknown preset is kept.
  for (const double rate : {0.0, -1.0, std::numeric_limits<double>::infinity(), 5000.0})
    EXPECT_FALSE(record_processing_rate(cache, "strong", rate)) << rate;
  EXPECT_FALSE(record_processing_rate(cache, "louder", 0.2));
  // After every refused write, strong still holds its earlier 0.5.
  EXPECT_EQ(read_processing_rates(cache).at("strong"), 0.5);

  // Nothing is left beside the file.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(cache)) names.push_back(entry.path().filename().string());
  // Only the rates file exists, so no temporary file from the four writes is left behind.
  EXPECT_EQ(names, std::vector<std::string>{std::string(processing_rates_file)});
}

TEST(ProcessingRates, AnUnreadableOrDamagedFileCountsAsNoRates) {
  TempDir temp;
  // The file is two NUL bytes followed by "balanced", so it parses to no rates. The record below
  // then stores 0.25 unblended, as for a preset never seen.
  testing::write_file(temp / std::string(processing_rates_file), std::string("\0\0balanced", 10));
  EXPECT_TRUE(read_processing_rates(temp.path()).empty());
  ASSERT_TRUE(record_processing_rate(temp.path(), "balanced", 0.25));
  EXPECT_EQ(read_processing_rates(temp.path()), (ProcessingRates{{"balanced", 0.25}}));

  // A cache directory that is a file: nothing can be kept, and that says so.
  const fs::path blocked = temp / "blocked";
  testing::write_file(blocked, "");
  // record_processing_rate reports false when the cache path is a regular file.
  EXPECT_FALSE(record_processing_rate(blocked, "balanced", 0.25));
}

}  // namespace
}  // namespace klarvo
