/*
 * Keeps admitted paths in a set guarded by one mutex, and cuts the file path out of a decoded
 * request path by matching its leading "/<token>/".
 */
#include "shell/admitted_files.hpp"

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
                                                 std::string_view decoded_request_path) {
  const std::string_view request = decoded_request_path;
  // With token "ab", "/ab/x" yields "x", while "/ab/" is too short and yields nullopt.
  if (token.empty() || request.size() < token.size() + 3) return std::nullopt;
  if (request[0] != '/' || request.substr(1, token.size()) != token || request[token.size() + 1] != '/')
    return std::nullopt;
  return std::string(request.substr(token.size() + 2));
}

}  // namespace klarvo::shell
