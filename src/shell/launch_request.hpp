#pragma once
// What the window is asked for on its command line (after the command-line
// interface has passed on it): automation, and files to open.

#include <string>
#include <vector>

namespace klarvo::shell {

struct LaunchRequest {
  bool automation = false;         // "--automation": WebKitWebDriver drives the window
  std::vector<std::string> files;  // absolute paths (or URIs without a local path), in order
};

// Options other than "--automation" are ignored, as the window has none;
// after "--" every argument is a file. A relative path is made absolute
// against the current directory, and a URI such as file:///a/b.mp3 becomes
// its local path, so the file can be handed to another process.
LaunchRequest read_launch_request(int argc, char** argv);

}  // namespace klarvo::shell
