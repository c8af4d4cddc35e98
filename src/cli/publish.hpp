#pragma once
// Moving a finished output from the working area to its destination without
// ever replacing an input file, and without replacing an existing file
// unless asked to.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/host.hpp"

namespace klarvo::cli {

// The files given as inputs, by device and inode, so that no spelling of a
// path and no symbolic link can make an output land on one of them.
class InputFiles {
 public:
  void add(const std::string& path);                       // unreadable paths are skipped
  bool contains(const std::filesystem::path& path) const;  // links followed

 private:
  struct Identity {
    dev_t device;
    ino_t inode;
  };
  std::vector<Identity> identities_;
};

// The checks before any work: the destination's directory exists (error
// save_failed), the destination is no input (error overwrites_input) and,
// unless force, does not exist yet (error exists).
ErrorOr<void> check_destination(const std::filesystem::path& destination, bool force, const InputFiles& inputs);

// Copies the working output with the window's save routine into a hidden
// temporary file beside the destination, then gives it the destination's
// name in one step: a hard link that fails when the name exists. With force
// the window's save routine writes the destination itself, which replaces a
// file only once the copy is complete on disk. The destination never holds a
// partial file. The working output is left where it is. Errors: exists,
// overwrites_input, save_failed.
ErrorOr<void> publish_output(const Host& host, const std::string& working_output,
                             const std::filesystem::path& destination, bool force, const InputFiles& inputs);

}  // namespace klarvo::cli
