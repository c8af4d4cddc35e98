/*
 * Starts a program as a child with posix_spawn, with stdin from /dev/null, stdout and stderr sent
 * to two files in a scratch directory, and this process's environment with named changes applied.
 * RunningProgram owns the child. Its wait polls for the child's end and only then reads both
 * files. Its destructor kills and reaps a child that wait never reaped. run_program joins the two
 * for a child expected to end by itself and throws when it has not ended within wait's default
 * timeout.
 */
#include "run_program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <stdexcept>

#include "fixtures.hpp"

extern char** environ;

namespace klarvo::testing {

namespace fs = std::filesystem;

namespace {

// Keeps each environ entry whose name (the text before the first '=') is not among the changes,
// then appends "name=value" for each change that has a value. For example, {"HOME": nullopt, "X":
// "1"} drops HOME and adds X=1, even if X was set before.
std::vector<std::string> child_environment(const EnvChanges& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (!changes.contains(name)) entries.push_back(text);
  }
  for (const auto& [name, value] : changes)
    if (value) entries.push_back(name + "=" + *value);
  return entries;
}

}  // namespace

RunningProgram::RunningProgram(const fs::path& program, const std::vector<std::string>& args, const EnvChanges& env,
                               const fs::path& scratch)
    : out_file_(scratch / "program.out"), err_file_(scratch / "program.err") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The spawn itself opens the child's streams, truncating them, so a second child on the same
  // scratch directory overwrites the first one's output.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

  std::vector<std::string> words{program.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv and envp point into words and environment, which must outlive the posix_spawn call.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = child_environment(env);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // posix_spawn uses the path as given, with no PATH search, and reports failure in its return
  // value rather than errno. The actions are destroyed before any throw.
  const int error = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error) throw std::runtime_error("cannot start " + program.string());
}

RunningProgram::~RunningProgram() {
  // After a successful wait the pid is reaped and may already name another process, so it must not
  // be signalled.
  if (reaped_) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

void RunningProgram::signal(int signal_number) const { ::kill(pid_, signal_number); }

std::optional<ProgramRun> RunningProgram::wait(std::chrono::milliseconds timeout) {
  int raw = 0;
  // With WNOHANG each check returns at once, and eventually repeats it every 20 ms until the child
  // has ended or the timeout passes.
  const bool ended = eventually([&] { return ::waitpid(pid_, &raw, WNOHANG) == pid_; }, timeout);
  if (!ended) return std::nullopt;
  reaped_ = true;
  ProgramRun run;
  // A child killed by SIGKILL (9) reports 137, as a shell would.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  run.out = read_file(out_file_);
  run.err = read_file(err_file_);
  return run;
}

ProgramRun run_program(const fs::path& program, const std::vector<std::string>& args, const EnvChanges& env,
                       const fs::path& scratch) {
  RunningProgram running(program, args, env, scratch);
  auto run = running.wait();
  // wait's default of 120 s applies here. When it runs out, unwinding destroys running, which
  // kills the child.
  if (!run) throw std::runtime_error(program.string() + " did not end in time");
  return *run;
}

}  // namespace klarvo::testing
