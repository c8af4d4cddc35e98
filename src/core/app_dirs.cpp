/*
 * Finds the program's cache and resource directories from the environment and the executable's
 * location. default_resource_dir passes executable_dir's answer to resource_dir_for, which tries a
 * build tree, then a lib directory beside the binary, then an AppImage's APPDIR, then /usr/lib.
 */
#include "core/app_dirs.hpp"

#include <unistd.h>

#include <string>

#include "core/environment.hpp"
#include "core/file_kind.hpp"
#include "core/identity.hpp"

namespace klarvo {

namespace fs = std::filesystem;

std::optional<fs::path> executable_dir() {
  std::error_code error;
  // Any read error, or a path without a parent, gives none.
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error || !executable.has_parent_path()) return std::nullopt;
  return executable.parent_path();
}

Result<fs::path> default_app_cache_dir() {
  fs::path cache;
  // front() cannot meet an empty string, since environment_value gives none for one; a relative
  // value falls through to the home directory.
  if (auto xdg = environment_value("XDG_CACHE_HOME"); xdg && xdg->front() == '/') {
    cache = *xdg;
  } else if (auto home = home_dir()) {
    cache = *home / ".cache";
  } else {
    return fail(
        "cannot find the cache directory: XDG_CACHE_HOME is not an absolute path "
        "and no home directory is known");
  }
  return cache / identity::identifier;
}

Result<fs::path> resource_dir_for(const std::optional<fs::path>& exe_dir) {
  const std::string package(identity::package_name);
  if (exe_dir) {
    // Run from a development build tree: resources sit beside the binary.
    if (fs::path cache = *exe_dir / "CMakeCache.txt"; ::access(cache.c_str(), F_OK) == 0) return *exe_dir;
    // lexically_normal folds the "..": /opt/k/bin/../lib/p becomes /opt/k/lib/p.
    if (fs::path installed = (*exe_dir / ".." / "lib" / package).lexically_normal(); names_directory(installed))
      return installed;
  }
  // APPDIR counts only when APPIMAGE is also set; without APPDIR the system path is used.
  if (environment_value("APPIMAGE")) {
    if (auto appdir = environment_value("APPDIR")) return fs::path(*appdir) / "usr" / "lib" / package;
  }
  return fs::path("/usr/lib") / package;
}

Result<fs::path> default_resource_dir() { return resource_dir_for(executable_dir()); }

}  // namespace klarvo
