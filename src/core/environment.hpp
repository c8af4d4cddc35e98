#pragma once
// What the process environment says about the user: variables and the home
// directory. Safe to call from any thread.

#include <filesystem>
#include <optional>
#include <string>

namespace klarvo {

// The value of a set, non-empty environment variable.
std::optional<std::string> environment_value(const char* name);

// $HOME when set and non-empty, else the user's entry in the password
// database (read with the reentrant getpwuid_r).
std::optional<std::filesystem::path> home_dir();

}  // namespace klarvo
