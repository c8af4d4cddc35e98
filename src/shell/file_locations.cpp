/*
 * Turns dropped URI lists and GFiles into path strings, and tells whether two paths are one file
 * by comparing the device and inode that stat reports for each.
 */
#include "shell/file_locations.hpp"

#include <sys/stat.h>

#include "shell/owned.hpp"

namespace klarvo::shell {

std::vector<std::string> paths_from_uri_list(std::string_view text) {
  std::vector<std::string> paths;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line with no newline is taken whole, and the loop then ends.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);

    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;

    const std::string uri(line);
    gchar* host_name = nullptr;
    const auto path = take(g_filename_from_uri(uri.c_str(), &host_name, nullptr));
    const auto host = take(host_name);
    // A file on another machine is no local path, whatever its path part says.
    const bool local = !host || g_ascii_strcasecmp(host.get(), "localhost") == 0 ||
                       g_ascii_strcasecmp(host.get(), g_get_host_name()) == 0;
    if (path && local) paths.emplace_back(path.get());
  }
  return paths;
}

std::string location_of(GFile* file) {
  auto text = take(g_file_get_path(file));
  if (!text) text = take(g_file_get_uri(file));
  return text.get();
}

bool same_file(const std::string& first, const std::string& second) {
  struct stat a {};
  struct stat b {};
  // stat follows links, and a failure on either path gives false.
  if (::stat(first.c_str(), &a) != 0 || ::stat(second.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace klarvo::shell
