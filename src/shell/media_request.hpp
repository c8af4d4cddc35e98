#pragma once
// Reading a media server request: which admitted local file it names, and
// which bytes of it it asks for.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace klarvo::shell {

// The local files the page may load through the media server. Thread-safe:
// files are admitted from worker threads and looked up by the server's thread.
class AdmittedFiles {
 public:
  // A complete file; one admitted as growing is complete from now on.
  void admit(const std::string& path);
  // A file still being written, final_bytes long once it is done.
  void admit_growing(const std::string& path, std::uint64_t final_bytes);
  // The file will not grow any more, complete or not.
  void end_growing(const std::string& path);

  bool contains(const std::string& path) const;
  // The size a file still being written will have; none once it is done.
  std::optional<std::uint64_t> growing_size(const std::string& path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> paths_;
  std::map<std::string, std::uint64_t> growing_;
};

// What the page asks for, in place of a file path, to park its preview
// player on between previews: a tenth of a second of silence the server
// holds itself. A player kept on it keeps the web view's media pipeline,
// which the web process takes a good part of a second to build, stalling
// the page each time anew. No admitted path can be this: those are absolute.
inline constexpr std::string_view parking_source_name = "silence.wav";

// The parking source's bytes: a 16-bit PCM WAV file of silence.
const std::string& parking_source_bytes();

// The path of the file a request names. The page asks for "/", the token, "/"
// and the percent-encoded file path; the server hands the request path over
// already decoded, so the file path is everything after "/<token>/".
// nullopt for any other request path.
std::optional<std::string> file_for_request_path(std::string_view token, std::string_view decoded_request_path);

// The answer to an HTTP Range header against a file of known size. Only a
// single byte range is honoured; anything else is served whole, which HTTP
// allows.
struct ByteRangeAnswer {
  enum class Kind { whole, partial, unsatisfiable };
  Kind kind = Kind::whole;
  std::uint64_t first = 0;  // partial: first byte, inclusive
  std::uint64_t last = 0;   // partial: last byte, inclusive
};

// header: the Range header's value, or nullopt when the request has none.
ByteRangeAnswer answer_range(std::optional<std::string_view> header, std::uint64_t size);

}  // namespace klarvo::shell
