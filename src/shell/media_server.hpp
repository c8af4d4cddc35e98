#pragma once
// A loopback HTTP server that lets the web view's media player load exactly
// the admitted local files. WebKitGTK's player cannot stream from a custom
// URI scheme, so the files are served over http://127.0.0.1 under a random
// per-run token, on a thread of their own.

#include <memory>
#include <string>

#include "core/result.hpp"
#include "shell/media_connections.hpp"
#include "shell/media_request.hpp"

namespace klarvo::shell {

class MediaServer {
 public:
  // Binds 127.0.0.1 on a free port and starts serving.
  static Result<std::unique_ptr<MediaServer>> start(ConnectionLimits limits = {});
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  void admit(const std::string& path) { files_.admit(path); }
  void admit_growing(const std::string& path, std::uint64_t final_bytes) { files_.admit_growing(path, final_bytes); }
  void end_growing(const std::string& path) { files_.end_growing(path); }

  // "http://127.0.0.1:PORT", for the security policy.
  const std::string& origin() const { return origin_; }
  // origin + "/" + token + "/": a file's URL is this followed by its
  // percent-encoded path.
  const std::string& url_base() const { return url_base_; }
  const std::string& token() const { return token_; }

 private:
  MediaServer() = default;
  struct Loop;

  AdmittedFiles files_;
  std::string token_;
  std::string origin_;
  std::string url_base_;
  std::unique_ptr<Loop> loop_;
};

}  // namespace klarvo::shell
