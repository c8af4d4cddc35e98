/*
 * Builds the data directory's path from XDG_DATA_HOME or the home directory, falling back to the
 * password database for the home, and appends the application identifier. Nothing is created on
 * disk.
 */
#include "shell/user_data_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "core/identity.hpp"

namespace klarvo::shell {

Result<std::filesystem::path> app_data_dir() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset, and so does a password entry with an empty or missing
    // directory.
    if (home == nullptr || home[0] == '\0') {
      const passwd* entry = ::getpwuid(::getuid());
      home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] == '\0') return fail("no home directory");
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / std::string(identity::identifier);
}

}  // namespace klarvo::shell
