/*
 * Pins the text errors take on the wire: a code's word alone, or the word, one line feed and the
 * detail. It also pins the OS error text with its number.
 */
#include "core/error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace klarvo {
namespace {

TEST(WireText, CodeAloneHasNoLineFeed) { EXPECT_EQ(wire_text(Error{ErrorCode::busy, std::nullopt}), "busy"); }

TEST(WireText, CodeAndDetailJoinedByOneLineFeed) {
  // An empty but present detail still adds the line feed, so whether a detail is present decides
  // the shape, not its content. Line feeds inside a detail are passed through as they are.
  EXPECT_EQ(wire_text(Error{ErrorCode::ffmpeg_failed, ""}), "ffmpeg_failed\n");
  EXPECT_EQ(wire_text(Error{ErrorCode::ffmpeg_failed, "a\nb"}), "ffmpeg_failed\na\nb");
}

TEST(WireText, EveryCodeHasItsWord) {
  const std::pair<ErrorCode, std::string_view> words[] = {
      {ErrorCode::unsupported, "unsupported"},
      {ErrorCode::not_found, "not_found"},
      {ErrorCode::too_large, "too_large"},
      {ErrorCode::no_audio, "no_audio"},
      {ErrorCode::ffmpeg_missing, "ffmpeg_missing"},
      {ErrorCode::ffmpeg_failed, "ffmpeg_failed"},
      {ErrorCode::invalid_preset, "invalid_preset"},
      {ErrorCode::busy, "busy"},
      {ErrorCode::cancelled, "cancelled"},
      {ErrorCode::io_failed, "io_failed"},
      {ErrorCode::save_failed, "save_failed"},
      {ErrorCode::analysis_failed, "analysis_failed"},
      {ErrorCode::exists, "exists"},
      {ErrorCode::overwrites_input, "overwrites_input"},
  };
  // The words are spelled out here so that any change to code_name's output fails this test.
  for (const auto& [code, word] : words) EXPECT_EQ(code_name(code), word);
}

TEST(OsErrorText, MessageThenNumber) {
  // The system message comes first and the errno value follows in parentheses, here 2 for ENOENT
  // and 21 for EISDIR.
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EISDIR), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace klarvo
