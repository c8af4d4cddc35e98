#include "cli/publish.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli/texts.hpp"
#include "core/error.hpp"
#include "core/save_output.hpp"
#include "core/unique_fd.hpp"

namespace klarvo::cli {

namespace fs = std::filesystem;

namespace {

std::string shown(const fs::path& path) { return path.string(); }

ErrorOr<void> os_failure(int error_number) { return fail(ErrorCode::save_failed, os_error_text(error_number)); }

bool exists_as_entry(const fs::path& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// File systems without hard links answer these; there the name is claimed
// with an exclusive create and then replaced by the finished file.
bool links_unsupported(int error_number) {
  return error_number == EPERM || error_number == EOPNOTSUPP || error_number == ENOSYS || error_number == EMLINK ||
         error_number == EXDEV;
}

// The name is taken in one step that fails when it exists already.
ErrorOr<void> link_into_place(const fs::path& temporary, const fs::path& destination) {
  if (::link(temporary.c_str(), destination.c_str()) == 0) {
    ::unlink(temporary.c_str());
    return {};
  }
  const int link_error = errno;
  if (link_error == EEXIST) return fail(ErrorCode::exists, shown(destination));
  if (!links_unsupported(link_error)) return os_failure(link_error);
  UniqueFd claim(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!claim) {
    if (errno == EEXIST) return fail(ErrorCode::exists, shown(destination));
    return os_failure(errno);
  }
  claim.reset();
  if (::rename(temporary.c_str(), destination.c_str()) != 0) {
    const int error = errno;
    ::unlink(destination.c_str());
    return os_failure(error);
  }
  return {};
}

}  // namespace

void InputFiles::add(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) identities_.push_back({info.st_dev, info.st_ino});
}

bool InputFiles::contains(const fs::path& path) const {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return false;
  for (const auto& identity : identities_)
    if (identity.device == info.st_dev && identity.inode == info.st_ino) return true;
  return false;
}

ErrorOr<void> check_destination(const fs::path& destination, bool force, const InputFiles& inputs) {
  // A directory that is not there fails the save anyway; say so before the work.
  fs::path directory = destination.parent_path();
  if (directory.empty()) directory = ".";
  struct stat directory_info;
  if (::stat(directory.c_str(), &directory_info) != 0) return os_failure(errno);
  if (!S_ISDIR(directory_info.st_mode)) return os_failure(ENOTDIR);
  if (inputs.contains(destination)) return fail(ErrorCode::overwrites_input, shown(destination));
  if (!force && exists_as_entry(destination)) return fail(ErrorCode::exists, shown(destination));
  struct stat destination_info;
  if (::lstat(destination.c_str(), &destination_info) == 0 && S_ISDIR(destination_info.st_mode))
    return os_failure(EISDIR);
  return {};
}

ErrorOr<void> publish_output(const Host& host, const std::string& working_output, const fs::path& destination,
                             bool force, const InputFiles& inputs) {
  if (auto checked = check_destination(destination, force, inputs); !checked) return checked;
  // Replacing is exactly the window's save: the old file stays whole until
  // the new one is complete on disk, and links and devices are respected.
  if (force) return save_output(host, working_output, destination.string());

  fs::path directory = destination.parent_path();
  if (directory.empty()) directory = ".";
  std::string pattern = (directory / ("." + destination.filename().string() + ".partial-XXXXXX")).string();
  UniqueFd created(::mkstemp(pattern.data()));
  if (!created) return os_failure(errno);
  created.reset();
  const fs::path temporary = pattern;

  ErrorOr<void> outcome = save_output(host, working_output, temporary.string());
  // Checked again right before the name changes hands: the destination may
  // have appeared while the copy ran.
  if (outcome && inputs.contains(destination)) outcome = fail(ErrorCode::overwrites_input, shown(destination));
  if (outcome) outcome = link_into_place(temporary, destination);
  if (!outcome) ::unlink(temporary.c_str());
  else
    flush_directory(directory);
  return outcome;
}

}  // namespace klarvo::cli
