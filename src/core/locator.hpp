#pragma once
// Which ffmpeg executable is started: the KLARVO_FFMPEG override, a copy
// delivered with the application, else the bare name found through PATH.
// Searched afresh on every call; never fails.

#include <filesystem>
#include <optional>
#include <vector>

#include "core/child_process.hpp"
#include "core/host.hpp"

namespace klarvo {

std::filesystem::path find_ffmpeg(const Host& host);

// The places a delivered copy may lie, in the order they are tried:
// resource_dir/bin/ffmpeg, then executable_dir/bin/ffmpeg and
// executable_dir/ffmpeg; an unknown directory contributes nothing.
std::vector<std::filesystem::path> ffmpeg_candidates(const std::optional<std::filesystem::path>& resource_dir,
                                                     const std::optional<std::filesystem::path>& executable_dir);

// The first candidate that is a regular file (links followed), made
// executable (0755) on the way; none when no candidate qualifies.
std::optional<std::filesystem::path> pick_delivered_ffmpeg(const std::vector<std::filesystem::path>& candidates);

// A command for that program with no arguments yet; standard input is the
// null device, the output streams are the caller's to set.
Command ffmpeg_command(const std::filesystem::path& program);

}  // namespace klarvo
