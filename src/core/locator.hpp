#pragma once
// Which ffmpeg executable is started: the KLARVO_FFMPEG override, a copy
// delivered with the application, else the bare name found through PATH.
// Searched afresh on every call; never fails.

#include <filesystem>

#include "core/child_process.hpp"
#include "core/host.hpp"

namespace klarvo {

std::filesystem::path find_ffmpeg(const Host& host);

// A command for that program with no arguments yet; standard input is the
// null device, the output streams are the caller's to set.
Command ffmpeg_command(const std::filesystem::path& program);

}  // namespace klarvo
