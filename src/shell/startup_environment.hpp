#pragma once
// What the window program takes from the machine it starts on: its command
// line, its environment (the session bus, the user's data directory), the
// descriptor limit, and whether there is a GPU to draw the page with.

#include <filesystem>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "core/result.hpp"

namespace klarvo::shell {

struct LaunchRequest {
  bool automation = false;         // "--automation": WebKitWebDriver drives the window
  std::vector<std::string> files;  // absolute paths (or URIs without a local path), in order
};

// What the window is asked for on its command line (after the command-line
// interface has passed on it): automation, and files to open. Options other
// than "--automation" are ignored, as the window has none; after "--" every
// argument is a file. A relative path is made absolute against the current
// directory, and a URI such as file:///a/b.mp3 becomes its local path, so
// the file can be handed to another process.
LaunchRequest read_launch_request(int argc, char** argv);

// When no session bus is there (none named in the environment, no socket
// at $XDG_RUNTIME_DIR/bus), tells GLib and libdbus, here and in the web
// view's processes, that there is none. Otherwise each of them would try
// to start one with dbus-launch, searched along the whole PATH, on the way
// to the first paint. Call before any thread starts: it sets the
// environment.
void settle_missing_session_bus();

// Raises the soft limit of open descriptors to the hard one, so that the
// media server's connections, WebKit and the jobs' pipes are not cut short
// by the customary 1024. Failures are ignored: the old limit stays.
void raise_descriptor_limit();

// The per-user application data directory, where the web view keeps the
// page's storage between runs: XDG_DATA_HOME when absolute, else
// $HOME/.local/share (home from the password database when HOME is unset),
// then the application identifier.
Result<std::filesystem::path> app_data_dir();

// True when the machine offers a GPU to render with: a DRM render node
// (renderD*) in dri_dir that this user may open for reading and writing.
bool has_gpu_render_node(const std::filesystem::path& dri_dir = "/dev/dri");

// Without a GPU, WebKit's accelerated compositing runs on Mesa's software GL,
// which loads LLVM into the web process (about 115 MiB more) and is no
// smoother for this page than WebKit's own software drawing; with a GPU
// WebKit's default (always accelerated) is kept, so that the overlays' blur
// and the transitions stay on it.
WebKitHardwareAccelerationPolicy hardware_acceleration_policy(bool gpu_available);

}  // namespace klarvo::shell
