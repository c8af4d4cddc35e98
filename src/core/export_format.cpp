/*
 * Maps export formats to and from their words, picks the output's extension and ffmpeg's codec
 * arguments for that extension, and reads a true-peak ceiling from text, so a save request can go
 * from words to an encoder command line.
 */
#include "core/export_format.hpp"

#include <charconv>
#include <cmath>

namespace klarvo {

std::optional<ExportFormat> export_format_from_word(std::string_view word) {
  if (word == "same") return ExportFormat::same;
  if (word == "flac") return ExportFormat::flac;
  if (word == "wav") return ExportFormat::wav;
  return std::nullopt;
}

std::string_view export_format_word(ExportFormat format) {
  switch (format) {
    case ExportFormat::flac:
      return "flac";
    case ExportFormat::wav:
      return "wav";
    case ExportFormat::same:
      break;
  }
  // Only same reaches this line; returning after the switch also covers a value outside the
  // enumerators.
  return "same";
}

std::string output_extension(ExportFormat format, std::string_view input_extension) {
  if (format == ExportFormat::same) return std::string(input_extension);
  return std::string(export_format_word(format));
}

std::vector<std::string> encoder_arguments(std::string_view extension) {
  if (extension == "m4a") return {"-c:a", "aac", "-b:a", "256k", "-movflags", "+faststart"};
  // FLAC's compression level 8 is its smallest file; decoding costs the same.
  if (extension == "flac")
    return {"-c:a", "flac", "-sample_fmt", "s32", "-bits_per_raw_sample", "24", "-compression_level", "8"};
  if (extension == "wav") return {"-c:a", "pcm_s24le"};
  // Any extension not named above, mp3 for example, is encoded with libmp3lame at variable quality
  // 2.
  return {"-c:a", "libmp3lame", "-q:a", "2"};
}

std::optional<double> read_ceiling(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  // The fixed format takes no exponent, so "-1e0" is refused, and stop != end refuses trailing
  // text such as "-1 dB". An empty text is refused even though from_chars has already run on it.
  if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  if (value < lowest_ceiling_dbtp || value > highest_ceiling_dbtp) return std::nullopt;
  return value;
}

}  // namespace klarvo
