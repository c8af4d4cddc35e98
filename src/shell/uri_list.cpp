/*
 * Reads a text/uri-list line by line, trims each line, skips comments and blank lines, and turns
 * the remaining file URIs on this machine into local paths with GLib's URI conversion.
 */
#include "shell/uri_list.hpp"

#include <glib.h>

namespace klarvo::shell {

std::vector<std::string> paths_from_uri_list(std::string_view text) {
  std::vector<std::string> paths;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a newline, in which case nothing remains after it and the loop ends.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);

    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;

    const std::string uri(line);
    gchar* host = nullptr;
    // URIs that are not file URIs, or are malformed, give null and are skipped. Percent escapes
    // such as %20 are decoded.
    gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    // A file on another machine is no local path, whatever its path part says.
    const bool local = host == nullptr || g_ascii_strcasecmp(host, "localhost") == 0 ||
                       g_ascii_strcasecmp(host, g_get_host_name()) == 0;
    // A host of "localhost" or this machine's name, in any letter case, still counts as local.
    if (path != nullptr && local) paths.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  return paths;
}

}  // namespace klarvo::shell
