#pragma once
// Media inspection: the checks on a chosen file and ffmpeg's description of it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/child_process.hpp"
#include "core/error.hpp"
#include "core/host.hpp"

namespace klarvo {

inline constexpr std::uint64_t max_input_bytes = 104857600;  // 100 MiB

struct FileInfo {
  std::string path;       // exactly as passed in
  std::string name;       // last path component
  std::string extension;  // "mp3" or "m4a"
  std::uint64_t size_bytes = 0;
  double duration_seconds = 0;  // may be non-finite; serialised as null then
  std::string codec;
  std::optional<int> sample_rate_hz;  // none when the probe named none
  std::string channels;
  std::string bit_rate;
  // Not sent to the page: the input's embedded cover pictures, which the
  // processed file keeps (their stream numbers in ffmpeg's description).
  std::vector<int> attached_pictures;
};

// What ffmpeg's standard error says about a file.
struct MediaDescription {
  bool has_audio = false;
  double duration_seconds = 0;
  std::string codec;
  std::optional<int> sample_rate_hz;
  std::string channels;
  std::string bit_rate;
  std::vector<int> attached_pictures;  // streams marked "(attached pic)" in a picture format
};

// The checks and the probe, in their fixed order; the error is one of
// unsupported, not_found, too_large, ffmpeg_missing (with a detail), no_audio.
// On success the file is admitted to the page's file access.
ErrorOr<FileInfo> inspect_media(Host& host, const std::string& path);

// ffmpeg asked to describe the file: "-i" alone, the description on its
// standard error (a pipe), nothing on standard output.
Command probe_command(const Host& host, const std::string& path);

// Reads ffmpeg's "-i" description (standard error bytes).
MediaDescription read_description(std::string_view stderr_bytes);

// "hh:mm:ss.frac" as seconds; 0 for anything that is not three parts.
double parse_clock(std::string_view text);

// The whole number of a rate as the probe prints it ("22050 Hz"); none for
// "" and for any other shape.
std::optional<int> read_sample_rate(std::string_view text);

// The probe's own text for a rate ("22050 Hz"), "" for none.
std::string sample_rate_text(std::optional<int> sample_rate_hz);

// Lower-cased extension of the path's last component ("" when it has none).
std::string path_extension(std::string_view path);

// The last path component, ignoring trailing slashes and "." components;
// empty for "..", "/" and ".".
std::string_view last_component(std::string_view path);

// Last component of the path, a trailing "/" not counting ("" when none).
std::string path_file_name(std::string_view path);

}  // namespace klarvo
