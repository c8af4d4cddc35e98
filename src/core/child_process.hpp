#pragma once
// Starting, waiting for and killing ffmpeg children. No shell is involved:
// each argument is one word of the argument vector.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/text.hpp"  // utf8_lossy, for callers decoding what a child printed
#include "core/unique_fd.hpp"

namespace klarvo {

enum class Stdio { null_device, pipe };

// A child to start. Standard input is always the null device.
struct Command {
  std::filesystem::path program;  // a path, or a bare name searched in PATH
  std::vector<std::string> args;  // without argv[0]
  Stdio stdout_to = Stdio::null_device;
  Stdio stderr_to = Stdio::null_device;
  // Added to this process's nice value for the child: work nobody waits for
  // yields the cores to work somebody does.
  int nice_increment = 0;
};

// How a reaped child ended.
struct ExitStatus {
  bool exited_normally = false;  // false when ended by a signal
  int code = -1;                 // exit code, or the signal number
  bool success() const { return exited_normally && code == 0; }
};

// Owns a started child: its pid, a pidfd when the kernel offers one, and the
// parent's ends of the pipes not yet taken. Dropping closes what it still holds
// but neither kills nor waits for the process.
//
// The child is killed when the thread that started it ends, whether that is
// because this process was killed, crashed or the thread simply returned: a
// child must be started on a thread that stays until it has been waited for.
class ChildProcess {
 public:
  // Error: the system's description of the failure (os_error_text form).
  static Result<ChildProcess> spawn(const Command& command);

  ChildProcess(ChildProcess&&) noexcept = default;
  ChildProcess& operator=(ChildProcess&&) noexcept = default;
  ~ChildProcess() = default;

  pid_t pid() const { return pid_; }
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }

  // Waits for the child to end (retrying on EINTR). Error: os_error_text.
  // Once reaped, answers the recorded status again.
  Result<ExitStatus> wait();

  // SIGKILL through the pidfd, else by pid; nothing once reaped. Failures ignored.
  void kill();

  bool reaped() const { return reaped_; }

 private:
  ChildProcess() = default;
  pid_t pid_ = -1;
  UniqueFd pidfd_;
  UniqueFd stdout_;
  UniqueFd stderr_;
  bool reaped_ = false;
  ExitStatus status_;
};

// While one lives, every child the calling thread starts runs at least this
// much nicer than this process (Command::nice_increment may ask for more):
// so that work nobody waits for, with all the probes and decoders it starts
// on the way, yields the cores to the window. Scopes nest; the innermost holds.
class NicedChildren {
 public:
  explicit NicedChildren(int increment);
  ~NicedChildren();
  NicedChildren(const NicedChildren&) = delete;
  NicedChildren& operator=(const NicedChildren&) = delete;

 private:
  int previous_;
};

// Reads a descriptor to its end, retrying on EINTR; read errors end the read.
std::string read_all(int fd);

}  // namespace klarvo
