/*
 * Reads environment variables and finds the user's home directory, from HOME or else from the
 * password database entry of the real user id.
 */
#include "core/environment.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace klarvo {

namespace {

// Beyond this the password database entry is not worth more memory.
constexpr std::size_t max_entry_buffer = 1u << 20;

std::optional<std::filesystem::path> password_database_home() {
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit; 16384 is then the starting size.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  for (;;) {
    passwd entry;
    passwd* found = nullptr;
    const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the buffer is too small. 16384 doubles six times to 1048576; an ERANGE at that
    // size gives none.
    if (error == ERANGE && buffer.size() < max_entry_buffer) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error || !found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
    return std::filesystem::path(found->pw_dir);
  }
}

}  // namespace

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  // An empty value reads as unset, so callers never get an empty string.
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> home_dir() {
  if (auto home = environment_value("HOME")) return std::filesystem::path(*home);
  return password_database_home();
}

}  // namespace klarvo
