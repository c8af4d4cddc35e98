/*
 * Decides whether a file can be processed and describes it. inspect_media checks the extension,
 * the file's existence and its size, then runs ffmpeg with only an input, so that ffmpeg prints
 * the stream summary to stderr. read_description parses that text line by line into a
 * MediaDescription: the duration, the bit rate, the first audio stream's codec, rate and channels,
 * and the indices of cover pictures. inspect_media then admits the file to the host and copies the
 * description into a FileInfo.
 */
#include "core/inspect.hpp"

#include <locale.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "core/child_process.hpp"
#include "core/error.hpp"
#include "core/file_argument.hpp"
#include "core/locator.hpp"
#include "core/text.hpp"

namespace klarvo {

namespace {

// How the probe ends a sample rate: "44100 Hz".
constexpr std::string_view hertz_suffix = " Hz";

// Folding is ASCII only: only A–Z get 32 added, so bytes above 127 must match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y)) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A whole text as a decimal number: optional sign, digits with an optional
// fraction (at least one digit in all), optional exponent; or inf, infinity,
// nan in any case. Anything else, surrounding spaces included, reads 0.
double parse_decimal(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  // The sign comes off first so that "-inf" and "-1.5" go through the same checks below; it is put
  // back on the strtod result.
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (equals_ignoring_ascii_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  std::size_t i = 0, digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++digits;
  }
  // A lone "." or "+" has no digit and reads 0 before any exponent is looked at.
  if (digits == 0) return 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exponent_digits;
    // "1e" and "1e+" read 0 as a whole, not 1.
    if (exponent_digits == 0) return 0;
  }
  // Any trailing text, such as "1.5s" or a space, makes the whole text read 0.
  if (i != body.size()) return 0;

  // The syntax is checked; strtod does the rounding, in the C locale so that
  // the decimal point is always ".". Overflow gives infinity.
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
  const std::string digits_text(body);
  const double value =
      c_locale ? ::strtod_l(digits_text.c_str(), nullptr, c_locale) : std::strtod(digits_text.c_str(), nullptr);
  return negative ? -value : value;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

// Empty parts are kept: "a,,b" gives "a", "" and "b", and a text without the separator gives one
// part.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    if (at == std::string_view::npos) {
      parts.push_back(text);
      return parts;
    }
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
}

// For ", start: 0.025057, bitrate: 320 kb/s" after a clock, the bitrate piece is kept as text
// after its colon and the start piece is skipped. Any other piece containing a colon is read as
// the clock, and a later one overwrites an earlier one.
void read_duration_line(std::string_view rest, MediaDescription& description) {
  for (std::string_view piece : split(rest, ",")) {
    piece = trim_unicode_whitespace(piece);
    if (starts_with(piece, "bitrate:")) {
      description.bit_rate = std::string(trim_unicode_whitespace(piece.substr(8)));
    } else if (starts_with(piece, "start:") || piece.empty()) {
      continue;
    } else if (piece.find(':') != std::string_view::npos) {
      description.duration_seconds = parse_clock(piece);
    }
  }
}

void read_audio_stream(std::string_view rest, MediaDescription& description) {
  const std::vector<std::string_view> parts = split(rest, ", ");
  description.codec = std::string(first_word(parts.front()));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The rate is the first part ending in " Hz", and the part after it is taken as the channel
    // layout. "aac (LC), 44100 Hz, stereo, fltp" gives 44100 and "stereo". The loop stops there
    // even when the rate cannot be read.
    if (!parts[i].ends_with(hertz_suffix)) continue;
    description.sample_rate_hz = read_sample_rate(parts[i]);
    if (i + 1 < parts.size()) description.channels = std::string(parts[i + 1]);
    break;
  }
}

// Cover pictures come as "Stream #0:1: Video: mjpeg …, 90k tbn (attached pic)"
// (or "Stream #0:1[0x0]: Video: png, none, …"). Only the picture formats
// that ffmpeg reads from and writes to both containers are kept; anything
// else, and every real video stream, is left out of the processed file.
void read_picture_stream(std::string_view line, MediaDescription& description) {
  if (line.find("(attached pic)") == std::string_view::npos) return;
  const std::size_t video = line.find("Video: ");
  if (video == std::string_view::npos) return;
  const std::string_view rest = line.substr(video + 7);
  const std::string_view format = rest.substr(0, rest.find_first_of(" ,"));
  bool picture_format = false;
  for (std::string_view known : {"mjpeg", "png", "bmp", "gif", "tiff"}) picture_format |= format == known;
  // Only streams of input 0 are counted. The number after "0:" stops at the first non-digit, so
  // "0:1[0x0]" gives 1.
  std::string_view number = line.substr(8);  // after "Stream #"
  const std::size_t colon = number.find(':');
  if (!picture_format || colon == std::string_view::npos || !number.starts_with("0:")) return;
  number.remove_prefix(colon + 1);
  int index = 0;
  std::size_t digits = 0;
  // At most six digits are read, which keeps index far from int overflow.
  while (digits < number.size() && is_digit(number[digits]) && digits < 6)
    index = index * 10 + (number[digits++] - '0');
  if (digits > 0) description.attached_pictures.push_back(index);
}

}  // namespace

// Trailing slashes and "." components are dropped: "a/b/" and "a/b/." both give "b". A last
// component of "..", a path of "/" and an empty path all give an empty name.
std::string_view last_component(std::string_view path) {
  while (!path.empty()) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    const std::string_view component = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (component != ".") return component == ".." ? std::string_view() : component;
    path.remove_suffix(component.size());
  }
  return {};
}

std::string path_file_name(std::string_view path) { return std::string(last_component(path)); }

std::string path_extension(std::string_view path) {
  const std::string_view name = last_component(path);
  const std::size_t dot = name.rfind('.');
  // A dot at index 0 marks a hidden name, not an extension, so ".mp3" gives "". "a.MP3" gives
  // "mp3" once the loop below lowers it.
  if (dot == std::string_view::npos || dot == 0) return "";
  std::string extension(name.substr(dot + 1));
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension;
}

std::optional<int> read_sample_rate(std::string_view text) {
  if (!text.ends_with(hertz_suffix)) return std::nullopt;
  const std::string_view digits = text.substr(0, text.size() - hertz_suffix.size());
  // Seven digits cover every real rate and keep the number far from overflow.
  if (digits.empty() || digits.size() > 7) return std::nullopt;
  int rate = 0;
  for (const char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    rate = rate * 10 + (c - '0');
  }
  if (rate == 0) return std::nullopt;
  return rate;
}

std::string sample_rate_text(std::optional<int> sample_rate_hz) {
  return sample_rate_hz ? std::to_string(*sample_rate_hz) + std::string(hertz_suffix) : std::string();
}

// "00:03:25.12" gives 0·3600 + 3·60 + 25.12 = 205.12. Any number of colon-separated parts other
// than three gives 0.
double parse_clock(std::string_view text) {
  const std::vector<std::string_view> parts = split(trim_unicode_whitespace(text), ":");
  if (parts.size() != 3) return 0;
  return parse_decimal(parts[0]) * 3600 + parse_decimal(parts[1]) * 60 + parse_decimal(parts[2]);
}

// Every Stream line is checked for a cover picture, audio lines included, but only the first audio
// stream fills codec, rate and channels.
MediaDescription read_description(std::string_view stderr_bytes) {
  MediaDescription description;
  const std::string text = utf8_lossy(stderr_bytes);
  for (std::string_view line : split_lines(text)) {
    line = trim_unicode_whitespace(line);
    if (starts_with(line, "Duration:")) {
      read_duration_line(line.substr(9), description);
    } else if (starts_with(line, "Stream #")) {
      read_picture_stream(line, description);
      if (description.has_audio) continue;
      const std::size_t audio = line.find("Audio: ");
      if (audio == std::string_view::npos) continue;
      description.has_audio = true;
      read_audio_stream(line.substr(audio + 7), description);
    }
  }
  return description;
}

Command probe_command(const Host& host, const std::string& path) {
  Command probe = ffmpeg_command(find_ffmpeg(host));
  // With only -i and no output, ffmpeg prints the input's summary to stderr, which is piped here;
  // stdout goes to the null device.
  probe.args = {"-hide_banner", "-i", ffmpeg_file_argument(path)};
  probe.stdout_to = Stdio::null_device;
  probe.stderr_to = Stdio::pipe;
  return probe;
}

ErrorOr<FileInfo> inspect_media(Host& host, const std::string& path) {
  const std::string extension = path_extension(path);
  // The check runs on path_extension's lowered text, so "MP3" also passes, and it is made before
  // anything touches the disk.
  if (extension != "mp3" && extension != "m4a") return fail(ErrorCode::unsupported);

  // A path with a NUL byte would name a different, shorter path to the system.
  struct stat info;
  // stat follows links, so a link to a regular file passes; a directory, a device or a missing
  // path gives not_found.
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return fail(ErrorCode::not_found);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // An empty file is reported as too_large too.
  if (size == 0 || size > max_input_bytes) return fail(ErrorCode::too_large);

  auto child = ChildProcess::spawn(probe_command(host, path));
  if (!child) return fail(ErrorCode::ffmpeg_missing, child.error());
  std::string diagnostics;
  {
    // stderr is read to its end before waiting, so a child blocked on a full pipe cannot hang the
    // wait.
    UniqueFd stderr_pipe = child->take_stderr();
    diagnostics = read_all(stderr_pipe.get());
  }
  // A wait failure is reported as ffmpeg_missing; whether the file holds audio is judged only from
  // the text.
  if (auto status = child->wait(); !status) return fail(ErrorCode::ffmpeg_missing, status.error());

  MediaDescription description = read_description(diagnostics);
  if (!description.has_audio) return fail(ErrorCode::no_audio);

  // The page may load the file only once it is known to hold audio.
  host.admit_file(path);

  FileInfo file;
  file.path = path;
  file.name = path_file_name(path);
  file.extension = extension;
  file.size_bytes = size;
  file.duration_seconds = description.duration_seconds;
  file.codec = std::move(description.codec);
  file.sample_rate_hz = description.sample_rate_hz;
  file.channels = std::move(description.channels);
  file.bit_rate = std::move(description.bit_rate);
  file.attached_pictures = std::move(description.attached_pictures);
  return file;
}

}  // namespace klarvo
