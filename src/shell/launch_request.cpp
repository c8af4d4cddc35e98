/*
 * Turns the window's command line into a LaunchRequest, and resolves each file argument through
 * GIO so that it still means the same file outside this process.
 */
#include "shell/launch_request.hpp"

#include <string_view>

#include <gio/gio.h>

namespace klarvo::shell {
namespace {

std::string absolute_location(const char* argument) {
  GFile* file = g_file_new_for_commandline_arg(argument);
  char* path = g_file_get_path(file);
  std::string location = path ? path : "";
  // A location GIO cannot map to a local path, such as a remote URI, is kept as its URI instead.
  if (!path) {
    char* uri = g_file_get_uri(file);
    location = uri;
    g_free(uri);
  }
  g_free(path);
  g_object_unref(file);
  return location;
}

}  // namespace

LaunchRequest read_launch_request(int argc, char** argv) {
  LaunchRequest request;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (!options_ended && argument == "--") {
      options_ended = true;
    } else if (!options_ended && argument.starts_with("-")) {
      if (argument == "--automation") request.automation = true;
    } else if (!argument.empty()) {
      request.files.push_back(absolute_location(argv[i]));
    }
  }
  return request;
}

}  // namespace klarvo::shell
