/*
 * Holds the media server's request logic that needs no server: reading a single Range header
 * against a file size, a mutex-guarded set of admitted files with final sizes for files still
 * being written, the token check on request paths, and a 0.1 s silent WAV built once. answer_range
 * never rejects a request for its syntax. Anything it cannot read falls back to the whole file,
 * and only a well-formed range starting past the end is unsatisfiable.
 */
#include "shell/media_request.hpp"

#include <charconv>

namespace klarvo::shell {
namespace {

// Trims only spaces and tabs.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Digits only (no sign, no blanks inside); nullopt on anything else or overflow.
std::optional<std::uint64_t> read_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  // For an unsigned type, from_chars rejects a leading sign and reports overflow as an error.
  // Leftover characters, as in "12a", fail the end check.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

ByteRangeAnswer answer_range(std::optional<std::string_view> header, std::uint64_t size) {
  using Kind = ByteRangeAnswer::Kind;
  const ByteRangeAnswer whole{};
  if (!header) return whole;

  std::string_view spec = trim(*header);
  constexpr std::string_view unit = "bytes=";
  if (spec.size() < unit.size()) return whole;
  // The unit is matched case-insensitively, so "Bytes=" is accepted too.
  for (std::size_t i = 0; i < unit.size(); ++i) {
    char c = spec[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != unit[i]) return whole;
  }
  spec = trim(spec.substr(unit.size()));
  if (spec.find(',') != std::string_view::npos) return whole;  // several ranges

  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  const std::string_view first_text = trim(spec.substr(0, dash));
  const std::string_view last_text = trim(spec.substr(dash + 1));

  // For a 1000-byte file, "bytes=-500" gives 500..999, and "bytes=-5000" is capped to the whole
  // file, 0..999.
  if (first_text.empty()) {  // suffix form: the last N bytes
    const auto count = read_number(last_text);
    if (!count) return whole;
    // A zero-length suffix, or any suffix on an empty file, cannot be satisfied.
    if (*count == 0 || size == 0) return {Kind::unsatisfiable};
    const std::uint64_t length = *count < size ? *count : size;
    return {Kind::partial, size - length, size - 1};
  }

  const auto first = read_number(first_text);
  if (!first) return whole;
  // An open end means the last byte. For a 1000-byte file, "bytes=200-" gives 200..999, and
  // "bytes=200-5000" is capped to 999.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    const auto given = read_number(last_text);
    if (!given || *given < *first) return whole;  // malformed: ignored
    if (*given < last) last = *given;
  }
  // A start at or past the end is unsatisfiable, for example "bytes=1000-" on 1000 bytes; on an
  // empty file every start is.
  if (*first >= size) return {Kind::unsatisfiable};
  return {Kind::partial, *first, last};
}

void AdmittedFiles::admit(const std::string& path) {
  std::lock_guard lock(mutex_);
  paths_.insert(path);
  // Admitting a path outright clears any growing entry for it.
  growing_.erase(path);
}

void AdmittedFiles::admit_growing(const std::string& path, std::uint64_t final_bytes) {
  std::lock_guard lock(mutex_);
  paths_.insert(path);
  // Replaces the expected final size if the path was already growing.
  growing_[path] = final_bytes;
}

void AdmittedFiles::end_growing(const std::string& path) {
  std::lock_guard lock(mutex_);
  // The path stays admitted; only its growing size is forgotten.
  growing_.erase(path);
}

bool AdmittedFiles::contains(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return paths_.contains(path);
}

const std::string& parking_source_bytes() {
  static const std::string bytes = [] {
    // 16-bit stereo PCM at 44100 Hz for a tenth of a second gives 4410 frames and 17640 data
    // bytes.
    constexpr std::uint32_t rate = 44100, channels = 2, bytes_per_sample = 2, frames = rate / 10;
    constexpr std::uint32_t data_size = frames * channels * bytes_per_sample;
    std::string wav;
    // Each field is written little-endian, least significant byte first.
    const auto word = [&wav](std::uint32_t value, int size) {
      for (int at = 0; at < size; ++at) wav.push_back(static_cast<char>((value >> (8 * at)) & 0xff));
    };
    wav += "RIFF";
    // The RIFF size covers "WAVE", the 24-byte fmt chunk, the 8-byte data header and the data: 36
    // plus data_size.
    word(36 + data_size, 4);
    wav += "WAVEfmt ";
    word(16, 4);
    word(1, 2);  // integer PCM
    word(channels, 2);
    word(rate, 4);
    word(rate * channels * bytes_per_sample, 4);
    word(channels * bytes_per_sample, 2);
    word(8 * bytes_per_sample, 2);
    wav += "data";
    word(data_size, 4);
    wav.append(data_size, '\0');
    return wav;
  }();
  return bytes;
}

std::optional<std::uint64_t> AdmittedFiles::growing_size(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = growing_.find(path);
  if (found == growing_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> file_for_request_path(std::string_view token, std::string_view decoded_request_path) {
  const std::string_view request = decoded_request_path;
  // The path needs '/', the token, '/' and at least one more character. For example, with token
  // "abc", "/abc/x" gives "x", while "/abc/" is too short; an empty token matches nothing.
  if (token.empty() || request.size() < token.size() + 3) return std::nullopt;
  if (request[0] != '/' || request.substr(1, token.size()) != token || request[token.size() + 1] != '/')
    return std::nullopt;
  // The remainder is returned as it is, without being checked against the admitted files.
  return std::string(request.substr(token.size() + 2));
}

}  // namespace klarvo::shell
