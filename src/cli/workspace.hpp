#pragma once
// The command line's own working area.
//
// The window empties <cache>/com.klarvo.audio/jobs every time it starts, and
// the page may still be playing outputs there. A command-line run therefore
// never uses that directory: it works in a fresh directory of its own,
// <cache>/com.klarvo.audio/cli/run-<pid>-XXXXXX, which it hands to the core
// as the application cache directory (so the core's working directory becomes
// …/run-<pid>-XXXXXX/jobs). A window starting mid-batch cannot wipe it, two
// batches cannot disturb each other, and the run removes it when it ends.
// It lies in the user's cache rather than /tmp because outputs can be large
// and /tmp is often a small memory file system. A run that was killed before
// it could clean up leaves its directory behind; the next run removes every
// such directory whose process is gone.

#include <filesystem>

#include "core/result.hpp"

namespace klarvo::cli {

class Workspace {
 public:
  // Never fails outright: when no directory can be made, directory() answers
  // why, and each job reports that as io_failed, as the window would.
  Workspace();
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  const Result<std::filesystem::path>& directory() const { return directory_; }

 private:
  Result<std::filesystem::path> directory_;
};

}  // namespace klarvo::cli
