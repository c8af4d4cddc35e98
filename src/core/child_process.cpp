#include "core/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/error.hpp"

extern char** environ;

namespace klarvo {

namespace {

// Frees the spawn attribute objects however spawn() leaves.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  int init_error = 0;
  bool actions_ready = false;
  bool attributes_ready = false;

  SpawnSetup() {
    init_error = posix_spawn_file_actions_init(&actions);
    if (init_error) return;
    actions_ready = true;
    init_error = posix_spawnattr_init(&attributes);
    if (init_error) return;
    attributes_ready = true;
  }
  ~SpawnSetup() {
    if (attributes_ready) posix_spawnattr_destroy(&attributes);
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// A pipe whose both ends are close-on-exec, so that a child started by
// another thread at the same moment cannot inherit them.
// Both ends are kept above 2 as well: should this process run with a standard
// stream closed, a pipe end there would be overwritten while the child's
// streams are set up.
int make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  for (UniqueFd* end : {&read_end, &write_end}) {
    if (end->get() > STDERR_FILENO) continue;
    const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return errno;
    end->reset(moved);
  }
  return 0;
}

UniqueFd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  // The kernel makes pidfds close-on-exec.
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) return UniqueFd(static_cast<int>(fd));
#else
  (void)pid;
#endif
  return UniqueFd();
}

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const Command& command) {
  SpawnSetup setup;
  if (setup.init_error) return fail(os_error_text(setup.init_error));

  UniqueFd stdout_read, stdout_write, stderr_read, stderr_write;
  if (command.stdout_to == Stdio::pipe) {
    if (int error = make_pipe(stdout_read, stdout_write)) return fail(os_error_text(error));
  }
  if (command.stderr_to == Stdio::pipe) {
    if (int error = make_pipe(stderr_read, stderr_write)) return fail(os_error_text(error));
  }

  // The null device is opened inside the child, so no extra descriptor exists
  // in the parent; dup2 onto 1 and 2 clears close-on-exec for the child only.
  int error = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!error) {
    error = stdout_write
                ? posix_spawn_file_actions_adddup2(&setup.actions, stdout_write.get(), STDOUT_FILENO)
                : posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (!error) {
    error = stderr_write
                ? posix_spawn_file_actions_adddup2(&setup.actions, stderr_write.get(), STDERR_FILENO)
                : posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (error) return fail(os_error_text(error));

  // The child starts with no blocked signals and the default SIGPIPE action,
  // whatever this process has set up for itself.
  sigset_t empty_mask, default_signals;
  sigemptyset(&empty_mask);
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setsigmask(&setup.attributes, &empty_mask);
  posix_spawnattr_setsigdefault(&setup.attributes, &default_signals);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string program = command.program.string();
  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // posix_spawnp searches PATH for a bare name and uses a name with a slash as is.
  pid_t pid = -1;
  error = ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  if (error) return fail(os_error_text(error));

  ChildProcess child;
  child.pid_ = pid;
  child.pidfd_ = open_pidfd(pid);
  child.stdout_ = std::move(stdout_read);
  child.stderr_ = std::move(stderr_read);
  return child;  // the write ends close here; only the child holds them now
}

Result<ExitStatus> ChildProcess::wait() {
  if (reaped_) return status_;
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0) {
    if (errno != EINTR) return fail(os_error_text(errno));
  }
  reaped_ = true;
  pidfd_.reset();
  if (WIFEXITED(raw)) {
    status_ = {true, WEXITSTATUS(raw)};
  } else if (WIFSIGNALED(raw)) {
    status_ = {false, WTERMSIG(raw)};
  } else {
    status_ = {false, -1};
  }
  return status_;
}

void ChildProcess::kill() {
  if (reaped_ || pid_ <= 0) return;
#ifdef SYS_pidfd_send_signal
  if (pidfd_) {
    // Through the pidfd the signal cannot reach a process that reused the pid.
    if (::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0) == 0 || errno != ENOSYS)
      return;
  }
#endif
  ::kill(pid_, SIGKILL);
}

std::string read_all(int fd) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      bytes.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0) {
      break;
    } else if (errno != EINTR) {
      break;
    }
  }
  return bytes;
}

}  // namespace klarvo
