/*
 * Chooses the ffmpeg program to start and wraps it in a Command. First comes an override path from
 * the KLARVO_FFMPEG environment variable, then the first delivered copy among fixed places under
 * the resource and executable directories, and last the bare name "ffmpeg". ffmpeg_candidates only
 * builds the list of places and pick_delivered_ffmpeg only tests it, so find_ffmpeg just strings
 * the two together.
 */
#include "core/locator.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "core/app_dirs.hpp"
#include "core/environment.hpp"
#include "core/file_kind.hpp"

namespace klarvo {

namespace fs = std::filesystem;

std::vector<fs::path> ffmpeg_candidates(const std::optional<fs::path>& resource_dir,
                                        const std::optional<fs::path>& executable_dir) {
  std::vector<fs::path> candidates;
  if (resource_dir) candidates.push_back(*resource_dir / "bin" / "ffmpeg");
  if (executable_dir) {
    candidates.push_back(*executable_dir / "bin" / "ffmpeg");
    candidates.push_back(*executable_dir / "ffmpeg");
  }
  return candidates;
}

std::optional<fs::path> pick_delivered_ffmpeg(const std::vector<fs::path>& candidates) {
  for (const auto& candidate : candidates) {
    // A candidate that is missing or is not a regular file is skipped, and the next one is tried.
    if (!names_regular_file(candidate)) continue;
    // Packaging may lose the execute bit; a failure here (read-only medium,
    // another owner) still leaves a copy worth trying.
    while (::chmod(candidate.c_str(), 0755) != 0 && errno == EINTR) {
    }
    // The candidate is returned whether or not chmod succeeded; only EINTR makes the loop above
    // retry.
    return candidate;
  }
  return std::nullopt;
}

fs::path find_ffmpeg(const Host& host) {
  // The override counts only when it names a regular file; otherwise the search goes on as if it
  // were unset.
  if (auto override_path = environment_value("KLARVO_FFMPEG"); override_path && names_regular_file(*override_path))
    return fs::path(*override_path);

  std::optional<fs::path> resource_dir;
  if (auto dir = host.resource_dir()) resource_dir = std::move(*dir);
  if (auto delivered = pick_delivered_ffmpeg(ffmpeg_candidates(resource_dir, executable_dir()))) return *delivered;
  return fs::path("ffmpeg");
}

Command ffmpeg_command(const fs::path& program) {
  Command command;
  command.program = program;
  return command;
}

}  // namespace klarvo
