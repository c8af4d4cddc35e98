#pragma once
// Default answers for the directory questions of Host, from the environment
// and the running executable. Shared by every Host implementation.

#include <filesystem>
#include <optional>

#include "core/result.hpp"

namespace klarvo {

// The directory holding the running program's executable, if it can be read.
std::optional<std::filesystem::path> executable_dir();

// XDG_CACHE_HOME when absolute, else $HOME/.cache (home from the password
// database when HOME is unset), then the application identifier.
Result<std::filesystem::path> default_app_cache_dir();

// The executable's own directory in a development build tree (it holds
// CMakeCache.txt); else "../lib/klarvo-audio" beside the executable when it
// exists; else $APPDIR/usr/lib/klarvo-audio inside an AppImage; else
// /usr/lib/klarvo-audio.
Result<std::filesystem::path> default_resource_dir();

// The rule of default_resource_dir for a given executable directory (none
// when it cannot be read: the AppImage and system rules still apply).
Result<std::filesystem::path> resource_dir_for(const std::optional<std::filesystem::path>& executable_dir);

}  // namespace klarvo
