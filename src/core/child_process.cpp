#include "core/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "core/error.hpp"

extern char** environ;

namespace klarvo {

namespace {

// The increment of the innermost NicedChildren on this thread.
thread_local int thread_nice_increment = 0;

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

// Where exec looks for the program: the path itself when it holds a slash,
// otherwise each directory of PATH in turn, as execvp does.
std::vector<std::string> program_candidates(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  const char* search = std::getenv("PATH");
  const std::string_view directories = search && *search ? search : "/bin:/usr/bin";
  std::vector<std::string> candidates;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(directories.find(':', start), directories.size());
    const std::string_view directory = directories.substr(start, end - start);
    candidates.push_back(directory.empty() ? program : std::string(directory) + "/" + program);
    if (end == directories.size()) break;
    start = end + 1;
  }
  return candidates;
}

struct ChildSetup {
  pid_t parent;
  int stdout_fd;  // -1: the null device
  int stderr_fd;
  int report_fd;
  int niceness;  // the child's nice value, or below -20 to keep the parent's
  const char* const* paths;
  std::size_t path_count;
  char* const* argv;
};

// The child runs between vfork and exec in this process's memory, on the
// suspended parent thread's stack: it makes raw system calls only, so that no
// library state (nor a sanitizer's) is touched on the parent's behalf.
#define KLARVO_CHILD_CODE [[gnu::no_sanitize("address", "thread", "undefined")]]

KLARVO_CHILD_CODE long sys(long number, long a = 0, long b = 0, long c = 0, long d = 0) {
  const long result = ::syscall(number, a, b, c, d);
  return result < 0 ? -errno : result;
}

template <class P>
KLARVO_CHILD_CODE long ptr(P* pointer) {
  return reinterpret_cast<long>(pointer);
}

KLARVO_CHILD_CODE [[noreturn]] void child_failed(int report_fd, long error) {
  const int number = static_cast<int>(-error);
  while (sys(SYS_write, report_fd, ptr(&number), sizeof number) == -EINTR) {
  }
  for (;;) sys(SYS_exit_group, 127);
}

// fd onto target (-1: the null device). The pipe ends lie above 2 and are
// close-on-exec; dup3 leaves that flag off on the copy.
KLARVO_CHILD_CODE long route(int fd, int target, int flags) {
  if (fd < 0) {
    fd = static_cast<int>(sys(SYS_openat, AT_FDCWD, ptr("/dev/null"), flags | O_CLOEXEC));
    if (fd < 0) return fd;
    if (fd == target) return sys(SYS_fcntl, fd, F_SETFD, 0);
  }
  const long copied = sys(SYS_dup3, fd, target, 0);
  return copied < 0 ? copied : 0;
}

// The kernel's own layout of a signal action (x86-64 and the other Linux
// ports of the same shape), and its signal-set size.
struct KernelAction {
  long handler;
  unsigned long flags;
  long restorer;
  unsigned long mask;
};
constexpr long kernel_set_size = sizeof(unsigned long);
// glibc's own signals (thread cancellation, set*id): left as they are.
constexpr int first_internal_signal = 32, last_internal_signal = 33;

KLARVO_CHILD_CODE [[gnu::noinline, noreturn]] void run_child(const ChildSetup& setup) {
  // ffmpeg dies with the process that started it, even one killed by SIGKILL
  // or a crash: the kernel sends SIGKILL when the thread that started it
  // ends. That thread is the job's own, and every job waits for its child
  // before it returns. A parent already gone before this line would never
  // send it, hence the check after.
  if (long error = sys(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL); error < 0) child_failed(setup.report_fd, error);
  if (sys(SYS_getppid) != setup.parent) child_failed(setup.report_fd, -ESRCH);

  // A failure leaves the child at the parent's priority, which only costs speed.
  if (setup.niceness >= -20) sys(SYS_setpriority, PRIO_PROCESS, 0, setup.niceness);

  if (long error = route(-1, STDIN_FILENO, O_RDONLY)) child_failed(setup.report_fd, error);
  if (long error = route(setup.stdout_fd, STDOUT_FILENO, O_WRONLY)) child_failed(setup.report_fd, error);
  if (long error = route(setup.stderr_fd, STDERR_FILENO, O_WRONLY)) child_failed(setup.report_fd, error);

  // Default actions for every signal this process handles and for SIGPIPE,
  // before any signal is let through (exec would reset the handled ones too,
  // but one could arrive first); then no signal blocked.
  const KernelAction default_action{0 /* SIG_DFL */, 0, 0, 0};
  for (int signal_number = 1; signal_number <= 64; ++signal_number) {
    if (signal_number >= first_internal_signal && signal_number <= last_internal_signal) continue;
    if (signal_number == SIGKILL || signal_number == SIGSTOP) continue;
    KernelAction current{};
    if (sys(SYS_rt_sigaction, signal_number, 0, ptr(&current), kernel_set_size) < 0) continue;
    const bool handled = current.handler != 0 /* SIG_DFL */ && current.handler != 1 /* SIG_IGN */;
    if (handled || signal_number == SIGPIPE)
      sys(SYS_rt_sigaction, signal_number, ptr(&default_action), 0, kernel_set_size);
  }
  const unsigned long no_signals = 0;
  sys(SYS_rt_sigprocmask, SIG_SETMASK, ptr(&no_signals), 0, kernel_set_size);

  // As execvp: the first candidate that runs; a permission problem is
  // reported rather than a later "not found".
  long error = -ENOENT;
  bool denied = false;
  for (std::size_t i = 0; i < setup.path_count; ++i) {
    const long failed = sys(SYS_execve, ptr(setup.paths[i]), ptr(setup.argv), ptr(environ));
    if (failed == -EACCES) {
      denied = true;
    } else if (failed != -ENOENT && failed != -ENOTDIR) {
      error = failed;
      break;
    }
  }
  child_failed(setup.report_fd, denied && error == -ENOENT ? -EACCES : error);
}

// No signal handler of this process may run in the child before exec. vfork:
// the parent thread waits until the child has called exec (or failed), and no
// page table is copied, which in a large process costs far more than the
// whole start of ffmpeg. A function of its own, so that no caller's variable
// lives across the two returns.
[[gnu::noinline]] pid_t start_child(const ChildSetup& setup, int& fork_error) {
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::vfork();
  if (pid == 0) run_child(setup);  // never returns
  fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return pid;
}

}  // namespace

NicedChildren::NicedChildren(int increment) : previous_(thread_nice_increment) { thread_nice_increment = increment; }

NicedChildren::~NicedChildren() { thread_nice_increment = previous_; }

Result<ChildProcess> ChildProcess::spawn(const Command& command) {
  UniqueFd stdout_read, stdout_write, stderr_read, stderr_write, report_read, report_write;
  if (command.stdout_to == Stdio::pipe) {
    if (int error = make_pipe(stdout_read, stdout_write)) return fail(os_error_text(error));
  }
  if (command.stderr_to == Stdio::pipe) {
    if (int error = make_pipe(stderr_read, stderr_write)) return fail(os_error_text(error));
  }
  // Carries the child's errno when exec fails; closed by a successful exec.
  if (int error = make_pipe(report_read, report_write)) return fail(os_error_text(error));

  // Everything the child needs is built here: between vfork and exec it may
  // only make system calls.
  const std::string program = command.program.string();
  const std::vector<std::string> candidates = program_candidates(program);
  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<const char*> paths;
  for (const auto& candidate : candidates) paths.push_back(candidate.c_str());

  ChildSetup setup;
  setup.parent = ::getpid();
  setup.stdout_fd = stdout_write ? stdout_write.get() : -1;
  setup.stderr_fd = stderr_write ? stderr_write.get() : -1;
  setup.report_fd = report_write.get();
  setup.niceness = -21;
  if (const int increment = std::max(command.nice_increment, thread_nice_increment); increment > 0) {
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, 0);  // -1 is a valid nice value
    if (errno == 0) setup.niceness = std::min(19, current + increment);
  }
  setup.paths = paths.data();
  setup.path_count = paths.size();
  setup.argv = argv.data();

  int fork_error = 0;
  const pid_t pid = start_child(setup, fork_error);
  if (pid < 0) return fail(os_error_text(fork_error));

  report_write.reset();
  stdout_write.reset();
  stderr_write.reset();
  int exec_error = 0;
  ssize_t got;
  while ((got = ::read(report_read.get(), &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  if (got > 0) {
    int ignored;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return fail(os_error_text(exec_error));
  }

  ChildProcess child;
  child.pid_ = pid;
  child.pidfd_ = open_pidfd(pid);
  child.stdout_ = std::move(stdout_read);
  child.stderr_ = std::move(stderr_read);
  return child;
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
    if (::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0) == 0 || errno != ENOSYS) return;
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
