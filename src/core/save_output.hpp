#pragma once
// Copying a processed output out of the working directory to a path the user
// chose.

#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "core/host.hpp"

namespace klarvo {

// Copies source to destination when source resolves to a path inside the
// working directory. Errors: io_failed (from jobs_dir), not_found (the source
// cannot be resolved or lies outside), save_failed + detail (the copy failed,
// or the destination is the source file itself).
ErrorOr<void> save_output(const Host& host, const std::string& source, const std::string& destination);

// The copy alone: bytes and permission bits of the regular file source go to
// destination. A regular destination (or none) is replaced in one step by a
// copy written beside it and flushed to disk, so a failed save leaves it as
// it was; a pipe or a device is written into; a symbolic link keeps pointing
// where it did and its target gets the copy. A destination that is the source
// file itself, or whose path holds a NUL byte, is refused before anything is
// written. Error: save_failed + detail.
ErrorOr<void> copy_file_contents(const std::string& source, const std::string& destination);

// Makes the names in a directory (a rename, a new link) durable; failures
// are ignored, as the data itself is already on disk.
void flush_directory(const std::filesystem::path& directory);

}  // namespace klarvo
