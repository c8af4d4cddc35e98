/*
 * Gathers what the window program reads from its machine at start: the files and automation flag
 * on its command line, the session bus setting, the open-descriptor limit, the data directory, and
 * whether a usable GPU render node exists. The functions share no state.
 * settle_missing_session_bus changes the process environment. has_gpu_render_node's answer is
 * meant for hardware_acceleration_policy.
 */
#include "shell/startup_environment.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

#include <gio/gio.h>

#include "core/environment.hpp"
#include "core/file_kind.hpp"
#include "core/identity.hpp"
#include "shell/file_locations.hpp"
#include "shell/owned.hpp"

namespace klarvo::shell {

LaunchRequest read_launch_request(int argc, char** argv) {
  LaunchRequest request;
  bool options_ended = false;
  // Index 0 is the program itself. Once "--" has been seen, every later argument is a file, even
  // one starting with "-". Before that, a lone "-" also counts as an option and is dropped.
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (!options_ended && argument == "--") {
      options_ended = true;
    } else if (!options_ended && argument.starts_with("-")) {
      if (argument == "--automation") request.automation = true;
    } else if (!argument.empty()) {
      request.files.push_back(location_of(take(g_file_new_for_commandline_arg(argv[i])).get()));
    }
  }
  return request;
}

void settle_missing_session_bus() {
  if (environment_value("DBUS_SESSION_BUS_ADDRESS")) return;
  // The user bus of systemd and elogind sessions, found by GLib and libdbus
  // without any variable.
  if (const auto runtime = environment_value("XDG_RUNTIME_DIR");
      runtime && names_socket(std::filesystem::path(*runtime) / "bus"))
    return;
  // "disabled:" is the address both libraries read as "there is no bus".
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

void raise_descriptor_limit() {
  rlimit limit{};
  // Nothing changes when the limit cannot be read or the soft limit already reaches the hard one.
  // For example, soft 1024 and hard 524288 become 524288 and 524288.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

Result<std::filesystem::path> app_data_dir() {
  std::filesystem::path base;
  // A relative XDG_DATA_HOME such as "data" is ignored, and the home directory is used instead.
  if (const auto xdg = environment_value("XDG_DATA_HOME"); xdg && xdg->front() == '/') {
    base = *xdg;
  } else if (const auto home = home_dir()) {
    base = *home / ".local" / "share";
  } else {
    return fail("no home directory");
  }
  return base / std::string(identity::identifier);
}

bool has_gpu_render_node(const std::filesystem::path& dri_dir) {
  std::error_code error;
  // A failure to open or advance the directory ends the search with false instead of throwing, so
  // a machine without dri_dir simply has no GPU.
  for (std::filesystem::directory_iterator entry(dri_dir, error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    // access checks this user's rights on the device node, so a render node the user may not open
    // does not count. Nodes whose names do not start with "renderD" are never considered.
    if (name.starts_with("renderD") && ::access(entry->path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

WebKitHardwareAccelerationPolicy hardware_acceleration_policy(bool gpu_available) {
  return gpu_available ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

}  // namespace klarvo::shell
