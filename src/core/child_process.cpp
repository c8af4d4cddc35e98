#include "core/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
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
  const char* const* paths;
  std::size_t path_count;
  char* const* argv;
};

[[noreturn]] void child_failed(int report_fd, int error) {
  while (::write(report_fd, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

int route(int fd, int target, int flags) {
  if (fd >= 0) return ::dup2(fd, target) < 0 ? errno : 0;
  const int null_device = ::open("/dev/null", flags);
  if (null_device < 0) return errno;
  if (null_device != target) {
    if (::dup2(null_device, target) < 0) return errno;
    ::close(null_device);
  }
  return 0;
}

// The child between fork and exec: system calls only.
[[noreturn]] void run_child(const ChildSetup& setup) {
  // ffmpeg dies with the process that started it, even one killed by SIGKILL
  // or a crash: the kernel sends SIGKILL when the thread that forked ends.
  // That thread is the job's own, and every job waits for its child before
  // it returns. A parent already gone before this line would never send it.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_failed(setup.report_fd, errno);
  if (::getppid() != setup.parent) ::_exit(127);

  // Standard input from the null device; the pipe ends are above 2 and
  // close-on-exec, and dup2 clears that flag on the copies only.
  if (int error = route(-1, STDIN_FILENO, O_RDONLY)) child_failed(setup.report_fd, error);
  if (int error = route(setup.stdout_fd, STDOUT_FILENO, O_WRONLY)) child_failed(setup.report_fd, error);
  if (int error = route(setup.stderr_fd, STDERR_FILENO, O_WRONLY)) child_failed(setup.report_fd, error);

  // Default actions for every signal this process handles (exec would reset
  // them too) and for SIGPIPE; then no signal blocked.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0) continue;
    if (signal_number == SIGPIPE || (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN))
      ::sigaction(signal_number, &default_action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);

  // As execvp: the first candidate that runs; a permission problem is
  // reported rather than a later "not found".
  int error = ENOENT;
  bool denied = false;
  for (std::size_t i = 0; i < setup.path_count; ++i) {
    ::execve(setup.paths[i], setup.argv, environ);
    if (errno == EACCES) denied = true;
    else if (errno != ENOENT && errno != ENOTDIR) {
      error = errno;
      break;
    }
  }
  child_failed(setup.report_fd, denied && error == ENOENT ? EACCES : error);
}

}  // namespace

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

  // Everything the child needs is built here: between fork and exec it may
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
  setup.paths = paths.data();
  setup.path_count = paths.size();
  setup.argv = argv.data();

  // No signal handler of this process may run in the child before exec.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) run_child(setup);  // never returns
  const int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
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
