#include "core/save_output.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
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

std::string os_failure(int error_number) {
  return error_string(code::save_failed, os_error_text(error_number));
}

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
  return error_number == ENOSYS || error_number == EXDEV || error_number == EOPNOTSUPP ||
         error_number == EINVAL || error_number == EPERM || error_number == EBADF ||
         error_number == ETXTBSY;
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
  return copy_with([&] { return ::copy_file_range(in, nullptr, out, nullptr, kernel_chunk, 0); },
                   error_number);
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
Status copy_bytes(int in, int out) {
  int error_number = 0;
  for (auto strategy : {copy_in_kernel, copy_with_sendfile, copy_through_buffer}) {
    switch (strategy(in, out, error_number)) {
      case Attempt::done: return {};
      case Attempt::failed: return fail(os_failure(error_number));
      case Attempt::unsupported: break;
    }
  }
  return {};  // the buffer loop never answers "unsupported"
}

Status close_checked(UniqueFd& fd) {
  if (::close(fd.release()) != 0 && errno != EINTR) return fail(os_failure(errno));
  return {};
}

}  // namespace

Status copy_file_contents(const std::string& source, const std::string& destination) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return fail(os_failure(errno));
  struct stat source_info {};
  if (::fstat(in.get(), &source_info) != 0) return fail(os_failure(errno));
  if (!S_ISREG(source_info.st_mode)) return fail(error_string(code::save_failed, not_regular_text));
  const mode_t permissions = source_info.st_mode & 07777;

  // Opened without O_TRUNC: the file is cut only once it is known not to be
  // the source itself (the same file through a link or another spelling).
  UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, permissions));
  if (!out) return fail(os_failure(errno));
  struct stat destination_info {};
  if (::fstat(out.get(), &destination_info) != 0) return fail(os_failure(errno));
  if (destination_info.st_dev == source_info.st_dev && destination_info.st_ino == source_info.st_ino)
    return fail(error_string(code::save_failed, same_file_text));
  if (S_ISREG(destination_info.st_mode)) {
    if (::ftruncate(out.get(), 0) != 0) return fail(os_failure(errno));
    // Failing to set the bits does not fail the save.
    (void)::fchmod(out.get(), permissions);
  }

  if (auto copied = copy_bytes(in.get(), out.get()); !copied) return copied;
  auto closed_out = close_checked(out);
  auto closed_in = close_checked(in);
  if (!closed_out) return closed_out;
  return closed_in;
}

Status save_output(const Host& host, const std::string& source, const std::string& destination) {
  auto directory = jobs_dir(host);
  if (!directory) return fail(directory.error());
  const auto resolved_source = canonical_path(source);
  const auto resolved_directory = canonical_path(directory->string());
  if (!resolved_source || !resolved_directory) return fail(error_string(code::not_found));
  if (!lies_within(*resolved_directory, *resolved_source)) return fail(error_string(code::not_found));
  return copy_file_contents(source, destination);
}

}  // namespace klarvo
