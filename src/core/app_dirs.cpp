#include "core/app_dirs.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/identity.hpp"

namespace klarvo {

namespace fs = std::filesystem;

namespace {

// A set, non-empty environment variable.
std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::optional<fs::path> home_dir() {
  if (auto home = env_value("HOME")) return fs::path(*home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  for (;;) {
    passwd entry;
    passwd* found = nullptr;
    const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error || !found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
    return fs::path(found->pw_dir);
  }
}

bool names_directory(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::optional<fs::path> executable_dir() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error || !executable.has_parent_path()) return std::nullopt;
  return executable.parent_path();
}

Result<fs::path> default_app_cache_dir() {
  fs::path cache;
  if (auto xdg = env_value("XDG_CACHE_HOME"); xdg && xdg->front() == '/') {
    cache = *xdg;
  } else if (auto home = home_dir()) {
    cache = *home / ".cache";
  } else {
    return fail("cannot find the cache directory: XDG_CACHE_HOME is not an absolute path "
                "and no home directory is known");
  }
  return cache / identity::identifier;
}

Result<fs::path> resource_dir_for(const std::optional<fs::path>& exe_dir) {
  const std::string package(identity::package_name);
  if (exe_dir) {
    // Run from a development build tree: resources sit beside the binary.
    if (fs::path cache = *exe_dir / "CMakeCache.txt"; ::access(cache.c_str(), F_OK) == 0)
      return *exe_dir;
    if (fs::path installed = (*exe_dir / ".." / "lib" / package).lexically_normal();
        names_directory(installed))
      return installed;
  }
  if (env_value("APPIMAGE")) {
    if (auto appdir = env_value("APPDIR")) return fs::path(*appdir) / "usr" / "lib" / package;
  }
  return fs::path("/usr/lib") / package;
}

Result<fs::path> default_resource_dir() { return resource_dir_for(executable_dir()); }

}  // namespace klarvo
