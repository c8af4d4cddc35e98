#pragma once
// The set of local files the page may load through the media server, and the
// mapping between a file's path and the request path that names it.

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace klarvo::shell {

// Thread-safe: files are admitted from worker threads and looked up by the
// server's thread.
class AdmittedFiles {
 public:
  void admit(const std::string& path);
  bool contains(const std::string& path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> paths_;
};

// The path of the file a request names: the request path must be "/", the
// token, "/" and the percent-encoded file path (one segment; "/" in the file
// path is encoded as %2F). nullopt for anything else, including an encoded NUL.
std::optional<std::string> file_for_request_path(std::string_view token,
                                                 std::string_view request_path);

// The request path for a file: the inverse of file_for_request_path.
std::string request_path_for_file(std::string_view token, std::string_view path);

}  // namespace klarvo::shell
