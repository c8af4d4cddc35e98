#pragma once
// What a result is written as: the input's own lossy container, or FLAC or
// WAV with 24-bit samples; and optionally a true-peak ceiling the written
// file must keep (core/true_peak_ceiling.hpp).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace klarvo {

enum class ExportFormat { same, flac, wav };

// The ceiling the save dialog offers as "streaming-safe".
inline constexpr double streaming_ceiling_dbtp = -1.0;

// The lowest and highest ceiling accepted. Below -20 dBTP the limiter would
// be doing the work of a volume control; above 0 nothing is clipped anyway.
inline constexpr double lowest_ceiling_dbtp = -20.0;
inline constexpr double highest_ceiling_dbtp = 0.0;

struct ExportOptions {
  ExportFormat format = ExportFormat::same;
  std::optional<double> ceiling_dbtp;  // none: the graph's own limiter only

  // A plain processing run: the input's container, no ceiling.
  bool plain() const { return format == ExportFormat::same && !ceiling_dbtp; }
  bool operator==(const ExportOptions&) const = default;
};

// "same", "flac", "wav" and back; none for any other word.
std::optional<ExportFormat> export_format_from_word(std::string_view word);
std::string_view export_format_word(ExportFormat format);

// The output's extension: the input's ("mp3", "m4a") for same, else "flac"
// or "wav".
std::string output_extension(ExportFormat format, std::string_view input_extension);

// ffmpeg's codec arguments for an output of this extension.
std::vector<std::string> encoder_arguments(std::string_view extension);

// A ceiling given as text ("-1", "-0.5"): a number within the accepted
// range; none otherwise.
std::optional<double> read_ceiling(std::string_view text);

}  // namespace klarvo
