/*
 * Tests the text helpers on raw byte strings. utf8_lossy must pass valid UTF-8 through unchanged,
 * embedded NULs included, and must replace each maximal invalid subpart with one replacement
 * sequence. Trimming and first_word must treat Unicode white space as separators, not just ASCII.
 * split_lines must cut at line feeds and drop only the one carriage return right before each.
 */
#include "core/text.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace klarvo {
namespace {

// The expected output for each replaced run; cases build expectations by joining copies, so the
// number of copies equals the number of maximal invalid subparts.
const std::string fffd = "\xEF\xBF\xBD";

TEST(Utf8Lossy, ValidTextIsUnchanged) {
  const std::string text = "Stream #0:0: Audio: \xC3\xA4 \xE2\x82\xAC \xF0\x9F\x8E\xB5";
  EXPECT_EQ(utf8_lossy(text), text);
  // Built with an explicit length, since a bare literal would stop at the NUL; the NUL is valid
  // text and must survive.
  EXPECT_EQ(utf8_lossy(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(Utf8Lossy, EachMaximalInvalidSubpartBecomesOneReplacement) {
  struct Case {
    std::string bytes, expected;
  };
  // Literals are split where a letter follows a hex escape, because a hex escape would otherwise
  // swallow that letter. A byte that can never start a valid sequence gives one replacement per
  // byte, while a truncated prefix gives one in all. The last case is a truncated prefix cut off
  // by a fresh lead byte: the complete sequence after it is kept.
  const std::vector<Case> cases = {
      {"a\xFF"
       "b",
       "a" + fffd + "b"},
      {"\x80\x80", fffd + fffd},  // lone continuation bytes
      {"\xC0\xAF", fffd + fffd},  // overlong lead
      {"\xE2\x82", fffd},         // truncated at end
      {"\xE2\x82"
       "A",
       fffd + "A"},                                     // truncated before ASCII
      {"\xF0\x9F\x8E", fffd},                           // truncated 4-byte
      {"\xE0\x80\x80", fffd + fffd + fffd},             // overlong 3-byte
      {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xF5\x80", fffd + fffd},
      {"\xE2\x82\xE2\x82\xAC", fffd + "\xE2\x82\xAC"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.expected) << c.bytes;
}

TEST(TrimUnicodeWhitespace, StripsAllWhiteSpaceKindsAtBothEnds) {
  // ASCII white space, vertical tab and form feed included, goes at both ends, while the inner
  // space stays.
  EXPECT_EQ(trim_unicode_whitespace(" \t\r\n\v\fx y\r"), "x y");
  // No-break space, em space, ideographic space, next line.
  EXPECT_EQ(trim_unicode_whitespace("\xC2\xA0\xE2\x80\x83x\xE3\x80\x80\xC2\x85"), "x");
  // Text made only of white space trims to empty.
  EXPECT_EQ(trim_unicode_whitespace(" \xE2\x80\x83 "), "");
  EXPECT_EQ(trim_unicode_whitespace(""), "");
  // Zero-width space is not White_Space; a replacement character stays.
  EXPECT_EQ(trim_unicode_whitespace("\xE2\x80\x8B"
                                    "a"),
            "\xE2\x80\x8B"
            "a");
  EXPECT_EQ(trim_unicode_whitespace(fffd + " "), fffd);
  // A multibyte character stays whole even though it sits next to trimmed space; trimming works on
  // characters, not bytes.
  EXPECT_EQ(trim_unicode_whitespace("\xE4\xB8\xAD "), "\xE4\xB8\xAD");
}

TEST(FirstWord, EndsAtAnyUnicodeWhiteSpace) {
  EXPECT_EQ(first_word("mp3 (mp3float)"), "mp3");
  EXPECT_EQ(first_word("  aac\t(LC)"), "aac");
  // The separator is a multibyte white-space sequence, so first_word has to decode it rather than
  // look only for ASCII spaces.
  EXPECT_EQ(first_word("pcm\xC2\xA0s16le"), "pcm");
  EXPECT_EQ(first_word("flac"), "flac");
  // Only white space gives an empty word, not a failure.
  EXPECT_EQ(first_word(" \t "), "");
}

TEST(SplitLines, EndsAtLineFeedsAndDropsCarriageReturnBeforeThem) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(split_lines(""), Lines{});
  EXPECT_EQ(split_lines("a"), Lines{"a"});
  EXPECT_EQ(split_lines("a\n"), Lines{"a"});
  EXPECT_EQ(split_lines("a\r\nb\n\nc"), (Lines{"a", "b", "", "c"}));
  // Only the carriage return directly before a line feed is dropped; an earlier one stays in the
  // line.
  EXPECT_EQ(split_lines("a\r\r\n"), Lines{"a\r"});
  // A lone line feed ends one empty line and starts no second one.
  EXPECT_EQ(split_lines("\n"), Lines{""});
}

}  // namespace
}  // namespace klarvo
