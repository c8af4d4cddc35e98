#include "core/save_output.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <expected>
#include <memory>
#include <optional>

#include "core/error.hpp"
#include "core/unique_fd.hpp"
#include "core/working_files.hpp"

namespace klarvo {

namespace {

constexpr std::string_view not_regular_text =
    "the source path is neither a regular file nor a symlink to a regular file";
constexpr std::string_view same_file_text = "the destination is the source file itself";
constexpr std::string_view nul_text = "the destination path contains a NUL byte";
// As many symbolic links as the system itself follows in one path.
constexpr int max_link_hops = 40;
// Room in a file name for the temporary name's "." and ".XXXXXX".
constexpr std::size_t max_temporary_stem = 200;

Error os_failure(int error_number) { return Error{ErrorCode::save_failed, os_error_text(error_number)}; }

std::optional<std::string> canonical_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// Whole components count: /a/jobs2 is not inside /a/jobs.
bool lies_within(const std::string& directory, const std::string& path) {
  if (directory == "/") return true;
  return path.size() >= directory.size() && path.compare(0, directory.size(), directory) == 0 &&
         (path.size() == directory.size() || path[directory.size()] == '/');
}

bool is_fallback_error(int error_number) {
  return error_number == ENOSYS || error_number == EXDEV || error_number == EOPNOTSUPP || error_number == EINVAL ||
         error_number == EPERM || error_number == EBADF || error_number == ETXTBSY;
}

// Outcome of one copying strategy: done, not applicable (nothing written yet,
// try the next one), or failed with an error number.
enum class Attempt { done, unsupported, failed };

constexpr std::size_t kernel_chunk = std::size_t{1} << 30;

// Runs one in-kernel transfer call until the end of the source.
template <class Transfer>
Attempt copy_with(Transfer transfer, int& error_number) {
  std::size_t copied = 0;
  for (;;) {
    const ssize_t n = transfer();
    if (n > 0) {
      copied += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return copied == 0 ? Attempt::unsupported : Attempt::done;
    if (errno == EINTR) continue;
    if (copied == 0 && is_fallback_error(errno)) return Attempt::unsupported;
    error_number = errno;
    return Attempt::failed;
  }
}

Attempt copy_in_kernel(int in, int out, int& error_number) {
  return copy_with([&] { return ::copy_file_range(in, nullptr, out, nullptr, kernel_chunk, 0); }, error_number);
}

Attempt copy_with_sendfile(int in, int out, int& error_number) {
  return copy_with([&] { return ::sendfile(out, in, nullptr, kernel_chunk); }, error_number);
}

Attempt copy_through_buffer(int in, int out, int& error_number) {
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got == 0) return Attempt::done;
    if (got < 0) {
      if (errno == EINTR) continue;
      error_number = errno;
      return Attempt::failed;
    }
    for (ssize_t written = 0; written < got;) {
      const ssize_t n = ::write(out, buffer + written, static_cast<std::size_t>(got - written));
      if (n < 0) {
        if (errno == EINTR) continue;
        error_number = errno;
        return Attempt::failed;
      }
      if (n == 0) {
        error_number = EIO;
        return Attempt::failed;
      }
      written += n;
    }
  }
}

// Once a strategy answers "unsupported" nothing has been read or written, so
// both file offsets are still at the start.
ErrorOr<void> copy_bytes(int in, int out) {
  int error_number = 0;
  for (auto strategy : {copy_in_kernel, copy_with_sendfile, copy_through_buffer}) {
    switch (strategy(in, out, error_number)) {
      case Attempt::done:
        return {};
      case Attempt::failed:
        return fail(os_failure(error_number));
      case Attempt::unsupported:
        break;
    }
  }
  return {};  // the buffer loop never answers "unsupported"
}

ErrorOr<void> close_checked(UniqueFd& fd) {
  if (::close(fd.release()) != 0 && errno != EINTR) return fail(os_failure(errno));
  return {};
}

// The path a chain of symbolic links ends at (the path itself when it is no
// link, or names nothing yet), so that a save through a link writes the
// file it points to and keeps the link. Error: an errno (ELOOP, ENAMETOOLONG).
std::expected<std::string, int> final_link_target(std::string path) {
  for (int hop = 0; hop < max_link_hops; ++hop) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return std::unexpected(errno);
    if (static_cast<std::size_t>(length) >= target.size()) return std::unexpected(ENAMETOOLONG);
    target.resize(static_cast<std::size_t>(length));
    if (target.starts_with('/')) {
      path = std::move(target);
      continue;
    }
    // Relative to the link's directory as the system sees it: that directory
    // may itself be reached through a link, so ".." must not be taken as text.
    const auto slash = path.rfind('/');
    const auto directory = canonical_path(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
    if (!directory) return std::unexpected(errno);
    path = (*directory == "/" ? "" : *directory) + "/" + target;
  }
  return std::unexpected(ELOOP);
}

// Pipes and devices are written into as they are: replacing one would put a
// regular file where the device node was.
ErrorOr<void> write_through(int in, const std::string& target) {
  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CLOEXEC));
  if (!out) return fail(os_failure(errno));
  if (auto copied = copy_bytes(in, out.get()); !copied) return copied;
  return close_checked(out);
}

// Six random letters or digits for a hidden name beside the target; without
// random bytes, the attempt's number (a taken name only means another try).
std::string random_suffix(int attempt) {
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    for (unsigned char& byte : bytes) {
      byte = static_cast<unsigned char>(attempt % 256);
      attempt /= 256;
    }
  }
  std::string suffix;
  for (const unsigned char byte : bytes) suffix += alphabet[byte % alphabet.size()];
  return suffix;
}

// The file the copy is written to before it replaces the target. Where the
// file system allows, it has no name while the bytes go in, so a save killed
// half-way leaves nothing behind; it is linked under a hidden name beside the
// target just before the rename. Elsewhere it is a hidden file from the start.
// Either way the name is removed again unless it was renamed.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& target) {
    const auto slash = target.rfind('/');
    directory_ = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    stem_ = "." + name.substr(0, max_temporary_stem) + ".";
    // Naming an unnamed file goes through /proc; without it, start named.
    if (::access("/proc/self/fd", X_OK) == 0) {
      fd_.reset(::open(directory_.empty() ? "." : directory_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
      if (fd_) return;
    }
    path_ = directory_ + stem_ + "XXXXXX";
    fd_.reset(::mkostemp(path_.data(), O_CLOEXEC));
    if (!fd_) {
      error_ = errno;
      path_.clear();
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    fd_.reset();
    if (!path_.empty() && !renamed_) ::unlink(path_.c_str());
  }

  int error() const { return error_; }
  UniqueFd& fd() { return fd_; }

  // Gives an unnamed file its hidden name; needs the file still open.
  int name() {
    if (!path_.empty()) return 0;
    const std::string open_file = "/proc/self/fd/" + std::to_string(fd_.get());
    for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
      std::string candidate = directory_ + stem_ + random_suffix(attempt);
      if (::linkat(AT_FDCWD, open_file.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        path_ = std::move(candidate);
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }

  int rename_to(const std::string& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return errno;
    renamed_ = true;
    return 0;
  }

 private:
  static constexpr int max_name_attempts = 100;
  std::string directory_;
  std::string stem_;
  std::string path_;  // empty while the file has no name
  UniqueFd fd_;
  int error_ = 0;
  bool renamed_ = false;
};

// A rename is only durable once the directory that holds the name is.
void flush_directory_of(const std::string& target) {
  const auto slash = target.rfind('/');
  flush_directory(slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash));
}

// The copy goes into a temporary file beside the target, is flushed to disk
// and then renamed over the target in one step: until that step the target
// keeps its old bytes, and a failure anywhere leaves it untouched.
ErrorOr<void> replace_with_copy(int in, const std::string& target, mode_t permissions, const struct stat* replaced) {
  TemporaryFile temporary(target);
  if (temporary.error()) return fail(os_failure(temporary.error()));
  // Failing to set the bits or the owner does not fail the save.
  (void)::fchmod(temporary.fd().get(), permissions);
  if (replaced) (void)::fchown(temporary.fd().get(), replaced->st_uid, replaced->st_gid);
  if (auto copied = copy_bytes(in, temporary.fd().get()); !copied) return copied;
  if (::fsync(temporary.fd().get()) != 0) return fail(os_failure(errno));
  if (int error = temporary.name()) return fail(os_failure(error));
  if (auto closed = close_checked(temporary.fd()); !closed) return closed;
  if (int error = temporary.rename_to(target)) return fail(os_failure(error));
  flush_directory_of(target);
  return {};
}

}  // namespace

ErrorOr<void> copy_file_contents(const std::string& source, const std::string& destination) {
  // The system would see only the part before the NUL: another path.
  if (destination.find('\0') != std::string::npos) return fail(ErrorCode::save_failed, nul_text);
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return fail(os_failure(errno));
  struct stat source_info {};
  if (::fstat(in.get(), &source_info) != 0) return fail(os_failure(errno));
  if (!S_ISREG(source_info.st_mode)) return fail(ErrorCode::save_failed, not_regular_text);
  const mode_t permissions = source_info.st_mode & 07777;

  const auto target = final_link_target(destination);
  if (!target) return fail(os_failure(target.error()));
  struct stat existing {};
  const bool exists = ::stat(target->c_str(), &existing) == 0;
  // The same file through a link or another spelling: refused before anything is written.
  if (exists && existing.st_dev == source_info.st_dev && existing.st_ino == source_info.st_ino)
    return fail(ErrorCode::save_failed, same_file_text);

  ErrorOr<void> copied = exists && !S_ISREG(existing.st_mode)
                             ? write_through(in.get(), *target)
                             : replace_with_copy(in.get(), *target, permissions, exists ? &existing : nullptr);
  if (!copied) return copied;
  return close_checked(in);
}

ErrorOr<void> save_output(const Host& host, const std::string& source, const std::string& destination) {
  auto directory = jobs_dir(host);
  if (!directory) return fail(directory.error());
  // A NUL byte would make the system resolve a shorter path than the one given.
  if (source.find('\0') != std::string::npos) return fail(ErrorCode::not_found);
  const auto resolved_source = canonical_path(source);
  const auto resolved_directory = canonical_path(directory->string());
  if (!resolved_source || !resolved_directory) return fail(ErrorCode::not_found);
  if (!lies_within(*resolved_directory, *resolved_source)) return fail(ErrorCode::not_found);
  return copy_file_contents(source, destination);
}

void flush_directory(const std::filesystem::path& directory) {
  const UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) (void)::fsync(fd.get());
}

}  // namespace klarvo
