#pragma once
// Runs the real command-line program as a child, the way a shell would, with
// its output streams captured in files.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace klarvo::testing {

struct ProgramRun {
  int status = -1;  // exit code; 128 + signal when killed
  std::string out;
  std::string err;
};

// The environment of the child: this process's, with these names set
// (or removed, for an empty optional).
using EnvChanges = std::map<std::string, std::optional<std::string>>;

class RunningProgram {
 public:
  RunningProgram(const std::filesystem::path& program, const std::vector<std::string>& args, const EnvChanges& env,
                 const std::filesystem::path& scratch);
  ~RunningProgram();  // kills the child if it still runs
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int signal_number) const;
  // Waits up to the timeout; none when the child is still running then.
  std::optional<ProgramRun> wait(std::chrono::milliseconds timeout = std::chrono::seconds(120));

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::filesystem::path out_file_, err_file_;
};

// Starts the program and waits for it.
ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const EnvChanges& env, const std::filesystem::path& scratch);

// Polls until the condition holds or the timeout passes; answers the condition.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    struct timespec pause {
      0, 20'000'000
    };
    nanosleep(&pause, nullptr);
  }
  return true;
}

}  // namespace klarvo::testing
