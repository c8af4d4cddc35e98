/*
 * Creates and removes the per-run working directory that workspace.hpp describes. Before making
 * its own directory, a run sweeps the shared base for run-<pid>- directories whose process no
 * longer exists; the pid in the name is the only sign of ownership. The directory is made by
 * mkdtemp, so no two runs get the same one. The destructor removes it with all its contents,
 * ignoring errors.
 */
#include "cli/workspace.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

#include "core/app_dirs.hpp"
#include "core/error.hpp"

namespace klarvo::cli {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view run_prefix = "run-";

// The pid in "run-<pid>-XXXXXX", if the name has that shape.
std::optional<pid_t> owner_pid(std::string_view name) {
  if (!name.starts_with(run_prefix)) return std::nullopt;
  name.remove_prefix(run_prefix.size());
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // Rejects names such as "run--x" or "run-12x". It also rejects a pid of zero or less, which kill
  // would treat as a process group rather than one process.
  if (error != std::errc() || end == name.data() || *end != '-' || pid <= 0) return std::nullopt;
  return pid;
}

// Signal 0 only tests for existence. A process that exists but belongs to someone else gives EPERM
// and so counts as alive.
bool process_is_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Directories of earlier runs whose process no longer exists.
void remove_abandoned_runs(const fs::path& base) {
  std::error_code ignored;
  // An error while listing stops the sweep quietly; cleanup is best effort and never fails the
  // run.
  for (fs::directory_iterator it(base, ignored), end; !ignored && it != end; it.increment(ignored)) {
    const auto pid = owner_pid(it->path().filename().native());
    // Skips this process's own pid, which a leftover directory from an earlier holder of the same
    // pid could carry.
    if (pid && *pid != ::getpid() && process_is_gone(*pid)) {
      std::error_code removal;
      fs::remove_all(it->path(), removal);
    }
  }
}

Result<fs::path> make_run_directory() {
  auto cache = default_app_cache_dir();
  if (!cache) return fail(cache.error());
  const fs::path base = *cache / "cli";
  std::error_code error;
  fs::create_directories(base, error);
  if (error) return fail(os_error_text(error.value()));
  // The sweep runs before this run's directory exists, so it never meets the new one.
  remove_abandoned_runs(base);
  std::string pattern = (base / (std::string(run_prefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return fail(os_error_text(errno));
  return fs::path(pattern);
}

}  // namespace

Workspace::Workspace() : directory_(make_run_directory()) {}

Workspace::~Workspace() {
  // Nothing to remove when the directory could not be made.
  if (!directory_) return;
  std::error_code ignored;
  fs::remove_all(*directory_, ignored);
}

}  // namespace klarvo::cli
