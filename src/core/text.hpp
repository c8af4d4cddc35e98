#pragma once
// Small text helpers for reading what child processes print: lossy UTF-8
// decoding, Unicode white-space trimming and line splitting.

#include <string>
#include <string_view>
#include <vector>

namespace klarvo {

// Decodes bytes as UTF-8, each invalid sequence (its maximal valid prefix)
// becoming one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The UTF-8 text without leading and trailing Unicode white space.
std::string_view trim_unicode_whitespace(std::string_view text);

// The first word of the UTF-8 text, words being separated by Unicode white
// space ("" when the text holds none).
std::string_view first_word(std::string_view text);

// Lines of the text: each ends at a line feed, which is dropped together with
// a carriage return right before it; a final line without a line feed counts,
// an empty remainder after the last line feed does not ("a\n" is one line,
// "" none).
std::vector<std::string_view> split_lines(std::string_view text);

// The last count lines of the text trimmed of Unicode white space, joined by
// line feeds: the part of a child's error output that tells why it failed.
std::string last_lines(std::string_view text, std::size_t count);

// Seconds (at least 0) in plain decimal with six places and a point whatever
// the locale, as ffmpeg reads times: the window runs in the desktop's locale,
// whose decimal separator may be a comma, which ffmpeg would refuse.
std::string seconds_argument(double seconds);

}  // namespace klarvo
