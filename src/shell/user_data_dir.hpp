#pragma once
// The per-user application data directory, where the web view keeps the
// page's storage between runs.

#include <filesystem>

#include "core/result.hpp"

namespace klarvo::shell {

// XDG_DATA_HOME when absolute, else $HOME/.local/share (home from the
// password database when HOME is unset), then the application identifier.
Result<std::filesystem::path> app_data_dir();

}  // namespace klarvo::shell
