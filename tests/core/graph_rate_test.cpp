/*
 * Checks that read_sample_rate accepts only a positive whole number of hertz written as digits
 * followed by " Hz". It also checks that sample_rate_text writes each accepted rate back in that
 * shape, and writes "" for no rate.
 */
#include "core/graph_rate.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace klarvo {
namespace {

TEST(SampleRateText, IsReadOnlyInTheShapeTheProbePrints) {
  struct Case {
    std::string text;
    std::optional<int> expected;
  };
  // 0, negatives, decimals, a missing unit, a leading space and 99999999 are all refused.
  const std::vector<Case> cases = {
      {"44100 Hz", 44100},        {"8000 Hz", 8000},
      {"7350 Hz", 7350},          {"192000 Hz", 192000},
      {"", std::nullopt},         {"Hz", std::nullopt},
      {" Hz", std::nullopt},      {"0 Hz", std::nullopt},
      {"44100", std::nullopt},    {"44100 kHz", std::nullopt},
      {"44.1 Hz", std::nullopt},  {"-8000 Hz", std::nullopt},
      {" 8000 Hz", std::nullopt}, {"99999999 Hz", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_sample_rate(c.text), c.expected) << '"' << c.text << '"';
    // Every rate read is written back as the probe's own text.
    if (c.expected) {
      EXPECT_EQ(sample_rate_text(c.expected), c.text);
    }
  }
  EXPECT_EQ(sample_rate_text(std::nullopt), "");
}

}  // namespace
}  // namespace klarvo
