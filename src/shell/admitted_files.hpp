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

// The path of the file a request names. The page asks for "/", the token, "/"
// and the percent-encoded file path; the server hands the request path over
// already decoded, so the file path is everything after "/<token>/".
// nullopt for any other request path.
std::optional<std::string> file_for_request_path(std::string_view token,
                                                 std::string_view decoded_request_path);

}  // namespace klarvo::shell
