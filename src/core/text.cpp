/*
 * Text helpers built on one strict UTF-8 decoder. decode_one accepts only well-formed sequences,
 * with no overlong forms, no surrogates and nothing above U+10FFFF. utf8_lossy copies valid bytes
 * and replaces each maximal invalid subpart with U+FFFD. Trimming and word finding step through
 * the text with the same decoder. The functions returning views point into the caller's text, so
 * that text must outlive them.
 */
#include "core/text.hpp"

#include <algorithm>
#include <charconv>

namespace klarvo {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes one well-formed UTF-8 sequence at the start of text; false when the
// text does not start with one.
bool decode_one(std::string_view text, char32_t& code_point, std::size_t& length) {
  if (text.empty()) return false;
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) {
    code_point = lead;
    length = 1;
    return true;
  }
  std::size_t size;
  char32_t value;
  // The second byte's range narrows for some leads: E0 needs A0–BF (no overlong form), ED 80–9F
  // (no surrogates), F0 90–BF, and F4 80–8F (nothing above U+10FFFF).
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return false;
  }
  // A sequence cut short by the end of the text is invalid.
  if (text.size() < size) return false;
  for (std::size_t i = 1; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (i == 1 ? (byte < low || byte > high) : !is_continuation(byte)) return false;
    // Example: E2 82 AC gives 0x2, then (0x2 << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C =
    // 0x20AC.
    value = (value << 6) | (byte & 0x3F);
  }
  code_point = value;
  length = size;
  return true;
}

// How many bytes at the start of text form the longest prefix of some
// well-formed sequence (at least 1): the part one U+FFFD replaces.
std::size_t maximal_invalid_subpart(std::string_view text) {
  // Callers pass non-empty text; a byte that starts no sequence (80–C1, F5–FF) keeps size 0, so
  // exactly one byte is replaced.
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t size = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) size = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  std::size_t taken = 1;
  // Example: for E2 82 41, E2 82 is a valid prefix, so those two bytes become one U+FFFD and 41 is
  // decoded next.
  while (taken < size && taken < text.size()) {
    const auto byte = static_cast<unsigned char>(text[taken]);
    const bool fits = taken == 1 ? (byte >= low && byte <= high) : is_continuation(byte);
    if (!fits) break;
    ++taken;
  }
  return taken;
}

// Whether the code point has the Unicode White_Space property (tab, line
// feed, carriage return, space, no-break space, the en/em spaces, ...).
bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Copy runs of ASCII quickly; ffmpeg's output is almost all ASCII.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      std::size_t end = i;
      while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) < 0x80) ++end;
      text.append(bytes.substr(i, end - i));
      i = end;
      continue;
    }
    char32_t code_point;
    std::size_t length;
    if (decode_one(bytes.substr(i), code_point, length)) {
      text.append(bytes.substr(i, length));
      i += length;
    } else {
      text.append(replacement_character);
      i += maximal_invalid_subpart(bytes.substr(i));
    }
  }
  return text;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  char32_t code_point;
  std::size_t length;
  while (decode_one(text, code_point, length) && is_unicode_white_space(code_point)) text.remove_prefix(length);
  while (!text.empty()) {
    // Step back to the start of the last sequence (at most 4 bytes).
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    const std::string_view last = text.substr(start);
    // Trimming stops unless these bytes are exactly one valid white-space sequence reaching the
    // end; length != last.size() catches a valid sequence followed by stray continuation bytes.
    if (!decode_one(last, code_point, length) || length != last.size() || !is_unicode_white_space(code_point)) break;
    text.remove_suffix(length);
  }
  return text;
}

std::string_view first_word(std::string_view text) {
  text = trim_unicode_whitespace(text);
  std::size_t end = 0;
  char32_t code_point;
  std::size_t length;
  while (end < text.size()) {
    if (!decode_one(text.substr(end), code_point, length)) {
      // An invalid byte is skipped one at a time and stays part of the word.
      ++end;  // not white space, whatever it is
    } else if (is_unicode_white_space(code_point)) {
      break;
    } else {
      end += length;
    }
  }
  return text.substr(0, end);
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    // Without a line feed the remainder is the last line, and a carriage return at its end is
    // kept.
    if (feed == std::string_view::npos) {
      text = {};
    } else {
      text.remove_prefix(feed + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    lines.push_back(line);
  }
  return lines;
}

std::string last_lines(std::string_view text, std::size_t count) {
  const auto lines = split_lines(trim_unicode_whitespace(text));
  const std::size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string kept;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) kept += '\n';
    kept += lines[i];
  }
  return kept;
}

std::string seconds_argument(double seconds) {
  char text[40];
  // Negative values become 0 first, and to_chars ignores the locale, so 1.5 gives "1.500000".
  const auto written = std::to_chars(text, text + sizeof text, std::max(0.0, seconds), std::chars_format::fixed, 6);
  return std::string(text, written.ptr);
}

}  // namespace klarvo
