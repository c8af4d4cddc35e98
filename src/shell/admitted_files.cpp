#include "shell/admitted_files.hpp"

#include <glib.h>

namespace klarvo::shell {

void AdmittedFiles::admit(const std::string& path) {
  std::lock_guard lock(mutex_);
  paths_.insert(path);
}

bool AdmittedFiles::contains(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return paths_.contains(path);
}

std::optional<std::string> file_for_request_path(std::string_view token,
                                                 std::string_view request_path) {
  if (token.empty() || request_path.size() < token.size() + 3) return std::nullopt;
  if (request_path[0] != '/' || request_path.substr(1, token.size()) != token ||
      request_path[token.size() + 1] != '/')
    return std::nullopt;
  const std::string encoded(request_path.substr(token.size() + 2));
  if (encoded.find('/') != std::string::npos) return std::nullopt;
  // g_uri_unescape_string refuses an escaped NUL (answers null).
  gchar* decoded = g_uri_unescape_string(encoded.c_str(), nullptr);
  if (decoded == nullptr) return std::nullopt;
  std::string path(decoded);
  g_free(decoded);
  if (path.empty()) return std::nullopt;
  return path;
}

std::string request_path_for_file(std::string_view token, std::string_view path) {
  const std::string raw(path);
  gchar* escaped = g_uri_escape_string(raw.c_str(), nullptr, FALSE);
  std::string result = "/" + std::string(token) + "/" + escaped;
  g_free(escaped);
  return result;
}

}  // namespace klarvo::shell
