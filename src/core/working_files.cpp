#include "core/working_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

#include "core/error.hpp"
#include "core/file_kind.hpp"
#include "core/unique_fd.hpp"

namespace klarvo {

namespace fs = std::filesystem;

namespace {

constexpr const char* jobs_component = "jobs";
// Names tried after the timestamp's own before giving up.
constexpr std::uint64_t max_name_attempts = 100000;

// mkdir -p with mode 0777 (less the umask). Answers 0 or the errno of the
// failure. An existing directory, also one another caller has just made, is
// fine; anything else already there answers EEXIST.
int make_directories(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0777) == 0) return 0;
  int error = errno;
  if (names_directory(dir)) return 0;
  if (error != ENOENT) return error;

  const fs::path parent = dir.parent_path();
  if (parent.empty() || parent == dir) return error;
  if (int parent_error = make_directories(parent)) return parent_error;

  if (::mkdir(dir.c_str(), 0777) == 0) return 0;
  error = errno;
  return names_directory(dir) ? 0 : error;
}

// Removes path and everything beneath it, as far as it gets. Symbolic links
// are removed themselves, never followed.
void remove_tree(const fs::path& path) {
  std::error_code ignored;
  const fs::file_status status = fs::symlink_status(path, ignored);
  if (ignored) return;
  if (fs::is_directory(status)) {
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(path, ignored), end; !ignored && it != end; it.increment(ignored))
      entries.push_back(it->path());
    for (const auto& entry : entries) remove_tree(entry);
  }
  fs::remove(path, ignored);
}

}  // namespace

ErrorOr<fs::path> jobs_dir(const Host& host) {
  auto cache = host.app_cache_dir();
  if (!cache) return fail(ErrorCode::io_failed, cache.error());
  fs::path dir = *cache / jobs_component;
  if (int error = make_directories(dir)) return fail(ErrorCode::io_failed, os_error_text(error));
  return dir;
}

ErrorOr<fs::path> claim_output_file(const fs::path& directory, std::uint64_t timestamp, std::string_view extension,
                                    std::string_view kind) {
  for (std::uint64_t attempt = 0; attempt < max_name_attempts; ++attempt) {
    fs::path candidate = directory / (std::string(kind) + "-" + std::to_string(timestamp + attempt) + "." + std::string(extension));
    const UniqueFd claim(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (claim) return candidate;
    if (errno != EEXIST) return fail(ErrorCode::io_failed, os_error_text(errno));
  }
  return fail(ErrorCode::io_failed, os_error_text(EEXIST));
}

ErrorOr<fs::path> claim_working_file(const Host& host, std::string_view extension, std::string_view kind) {
  auto directory = jobs_dir(host);
  if (!directory) return fail(directory.error());
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return claim_output_file(*directory, ms < 0 ? 0 : static_cast<std::uint64_t>(ms), extension, kind);
}

void clear_jobs_dir(const Host& host) {
  auto cache = host.app_cache_dir();
  if (!cache) return;
  remove_tree(*cache / jobs_component);
}

}  // namespace klarvo
