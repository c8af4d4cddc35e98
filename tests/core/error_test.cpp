#include "core/error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace klarvo {
namespace {

TEST(ErrorString, CodeAloneHasNoLineFeed) { EXPECT_EQ(error_string(code::busy), "busy"); }

TEST(ErrorString, CodeAndDetailJoinedByOneLineFeed) {
  EXPECT_EQ(error_string(code::ffmpeg_failed, ""), "ffmpeg_failed\n");
  EXPECT_EQ(error_string(code::ffmpeg_failed, "a\nb"), "ffmpeg_failed\na\nb");
}

TEST(ErrorString, OperatingSystemDetail) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EISDIR), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace klarvo
