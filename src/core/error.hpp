#pragma once
// The one way to build the error strings that native commands answer with:
// a code alone, or a code, one line feed and a detail.

#include <string>
#include <string_view>

namespace klarvo {

namespace code {
inline constexpr std::string_view unsupported = "unsupported";
inline constexpr std::string_view not_found = "not_found";
inline constexpr std::string_view too_large = "too_large";
inline constexpr std::string_view no_audio = "no_audio";
inline constexpr std::string_view ffmpeg_missing = "ffmpeg_missing";
inline constexpr std::string_view ffmpeg_failed = "ffmpeg_failed";
inline constexpr std::string_view invalid_preset = "invalid_preset";
inline constexpr std::string_view busy = "busy";
inline constexpr std::string_view cancelled = "cancelled";
inline constexpr std::string_view io_failed = "io_failed";
inline constexpr std::string_view save_failed = "save_failed";
// Measuring the original and the processed file failed; the result itself
// stays usable.
inline constexpr std::string_view analysis_failed = "analysis_failed";
}  // namespace code

std::string error_string(std::string_view code);
std::string error_string(std::string_view code, std::string_view detail);

// "No such file or directory (os error 2)": the C library's message for the
// error number, then the number.
std::string os_error_text(int error_number);

}  // namespace klarvo
