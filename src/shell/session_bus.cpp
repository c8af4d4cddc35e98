#include "shell/session_bus.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace klarvo::shell {
namespace {

bool names_something(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && value[0] != '\0';
}

// The user bus of systemd and elogind sessions, found by GLib and libdbus
// without any variable.
bool user_bus_socket_exists() {
  if (!names_something("XDG_RUNTIME_DIR")) return false;
  const std::string socket = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/bus";
  struct stat info;
  return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace

void settle_missing_session_bus() {
  if (names_something("DBUS_SESSION_BUS_ADDRESS") || user_bus_socket_exists()) return;
  // "disabled:" is the address both libraries read as "there is no bus".
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

}  // namespace klarvo::shell
