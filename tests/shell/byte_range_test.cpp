#include "shell/media_request.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace klarvo::shell {
namespace {

using Kind = ByteRangeAnswer::Kind;

struct RangeCase {
  std::optional<std::string> header;
  std::uint64_t size;
  Kind kind;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

TEST(ByteRange, AnswersEachFormAgainstTheFileSize) {
  const RangeCase cases[] = {
      {std::nullopt, 100, Kind::whole},
      {"bytes=0-", 100, Kind::partial, 0, 99},
      {"bytes=10-19", 100, Kind::partial, 10, 19},
      {"bytes=90-200", 100, Kind::partial, 90, 99},  // end clamped to the file
      {"bytes=99-99", 100, Kind::partial, 99, 99},
      {"bytes=-10", 100, Kind::partial, 90, 99},  // the last ten bytes
      {"bytes=-500", 100, Kind::partial, 0, 99},  // suffix longer than the file
      {"Bytes=5-6", 100, Kind::partial, 5, 6},    // the unit in any case
      {"bytes=100-", 100, Kind::unsatisfiable},   // starts past the end
      {"bytes=100-150", 100, Kind::unsatisfiable},
      {"bytes=-0", 100, Kind::unsatisfiable},
      {"bytes=0-", 0, Kind::unsatisfiable},  // nothing to send from an empty file
      {"bytes=-5", 0, Kind::unsatisfiable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header.value_or("(none)") + " of " + std::to_string(c.size));
    const auto answer = answer_range(c.header ? std::optional<std::string_view>(*c.header) : std::nullopt, c.size);
    EXPECT_EQ(answer.kind, c.kind);
    if (c.kind == Kind::partial) {
      EXPECT_EQ(answer.first, c.first);
      EXPECT_EQ(answer.last, c.last);
    }
  }
}

TEST(ByteRange, ServesTheWholeFileForHeadersItDoesNotHonour) {
  // Malformed or unsupported headers are ignored, as HTTP allows.
  for (const char* header : {"", "bytes=", "bytes=-", "items=0-5", "bytes=5-2", "bytes=a-5", "bytes=0-5,10-20",
                             "bytes=+1-5", "bytes=99999999999999999999-", "bytes=1 2-5", "bytes 0-5"}) {
    SCOPED_TRACE(header);
    EXPECT_EQ(answer_range(std::string_view(header), 100).kind, Kind::whole);
  }
}

}  // namespace
}  // namespace klarvo::shell
