/*
 * Puts "./" in front of paths that ffmpeg would read as a protocol name, so that ffmpeg opens such
 * a name as a file.
 */
#include "core/file_argument.hpp"

namespace klarvo {

namespace {

bool is_scheme_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Mirrors how ffmpeg picks a protocol for a name.
bool looks_like_a_protocol(std::string_view path) {
  std::size_t scheme_end = 0;
  while (scheme_end < path.size() && is_scheme_character(path[scheme_end])) ++scheme_end;
  // For "track:01.mp3" the scan stops at the ':' after "track", so it counts as a protocol. For
  // "/music/a:b.mp3" it stops at once at the '/', so that path does not.
  if (scheme_end < path.size() && path[scheme_end] == ':') return true;
  return path.starts_with("subfile,") && path.find(':', scheme_end) != std::string_view::npos;
}

}  // namespace

std::string ffmpeg_file_argument(std::string_view path) {
  if (looks_like_a_protocol(path)) return "./" + std::string(path);
  return std::string(path);
}

}  // namespace klarvo
