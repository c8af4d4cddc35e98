/*
 * Checks ChildProcess: spawn errors as system text, stdout and stderr pipes or the null device,
 * stdin from /dev/null, wait and its recorded status, kill, and descriptor hygiene when threads
 * spawn at once or when standard streams are closed. It also checks read_all on output larger than
 * one buffer, and nice increments both per spawn and through a NicedChildren scope, which applies
 * only to the thread that made it. Each child's pipes are taken from it before reading, and the
 * child is waited for after reading.
 */
#include "core/child_process.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace klarvo {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_script;

namespace fs = std::filesystem;

// Lists descriptor names such as "0" or "7" from a /proc fd directory.
std::set<std::string> open_descriptors(const fs::path& fd_dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(fd_dir)) names.insert(entry.path().filename());
  return names;
}

// Errors read as the system's message followed by "(os error N)". A bare program name is looked up
// through PATH, so an empty directory on PATH yields ENOENT.
TEST(ChildProcess, SpawnFailureIsTheSystemText) {
  TempDir empty_path;
  EXPECT_EQ(ChildProcess::spawn({.program = "/nonexistent/ffmpeg", .args = {}}).error(),
            "No such file or directory (os error 2)");
  ScopedEnv path("PATH", empty_path.path().c_str());
  EXPECT_EQ(ChildProcess::spawn({.program = "klarvo-no-such-program", .args = {}}).error(),
            "No such file or directory (os error 2)");

  TempDir dir;
  testing::write_file(dir / "not-executable", "#!/bin/sh\n");
  // A file without the execute bit gives EACCES (13).
  EXPECT_EQ(ChildProcess::spawn({.program = dir / "not-executable", .args = {}}).error(),
            "Permission denied (os error 13)");
}

TEST(ChildProcess, PipesCarryOutputAndArgumentsStayWhole) {
  TempDir dir;
  // A "|" follows every argument, so the empty argument shows as "||". Quotes and $HOME arrive
  // literally because each argument is passed whole.
  write_script(dir / "tool", "printf '%s|' \"$@\"; printf 'err' >&2; readlink /proc/self/fd/0 >&2; exit 3");
  auto child = ChildProcess::spawn({.program = dir / "tool",
                                    .args = {"a b", "", "'q'", "$HOME"},
                                    .stdout_to = Stdio::pipe,
                                    .stderr_to = Stdio::pipe});
  ASSERT_TRUE(child) << child.error();
  UniqueFd out = child->take_stdout(), err = child->take_stderr();
  EXPECT_EQ(read_all(out.get()), "a b||'q'|$HOME|");
  // Standard input that was not piped is /dev/null, which readlink reports.
  EXPECT_EQ(read_all(err.get()), "err/dev/null\n");
  auto status = child->wait();
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->exited_normally);
  EXPECT_EQ(status->code, 3);
  EXPECT_FALSE(status->success());
  EXPECT_TRUE(child->reaped());
  EXPECT_EQ(child->wait()->code, 3);  // the recorded status again
}

TEST(ChildProcess, NullDeviceStreamsGiveNoPipes) {
  auto child = ChildProcess::spawn({.program = "true", .args = {}});
  ASSERT_TRUE(child) << child.error();
  EXPECT_FALSE(child->take_stdout());
  EXPECT_FALSE(child->take_stderr());
  EXPECT_TRUE(child->wait()->success());
}

TEST(ChildProcess, KillEndsASleepingChildBySignal) {
  auto child = ChildProcess::spawn({.program = "sleep", .args = {"30"}, .stdout_to = Stdio::pipe});
  ASSERT_TRUE(child) << child.error();
  UniqueFd out = child->take_stdout();
  child->kill();
  EXPECT_EQ(read_all(out.get()), "");  // the pipe closes with the child
  auto status = child->wait();
  ASSERT_TRUE(status) << status.error();
  EXPECT_FALSE(status->exited_normally);
  // When the child did not exit normally, code holds the signal number.
  EXPECT_EQ(status->code, SIGKILL);
  child->kill();  // once reaped: nothing happens
}

// Formats an fd the way the kernel's /proc fd symlinks show a pipe, so it can be compared with
// read_symlink on the child's descriptors. Returns "?" if fstat fails.
std::string pipe_link(const UniqueFd& fd) {
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return "?";
  return "pipe:[" + std::to_string(info.st_ino) + "]";
}

// Each child must hold its own two pipes on 1 and 2 and none of the pipes made
// for the children that other threads start at the same moment.
TEST(ChildProcess, ConcurrentSpawnsLeakNoDescriptors) {
  // Snapshot of this process's descriptors. At the end it must match exactly, so no spawn may
  // leave a descriptor behind in the parent.
  const auto before = open_descriptors("/proc/self/fd");
  constexpr int threads = 8;
  struct Seen {
    std::set<std::string> our_pipes;
    std::vector<std::string> wrong;  // descriptions of what a child should not hold
  };
  std::vector<Seen> seen(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // Each thread writes only its own seen[t], so no locking is needed.
    workers.emplace_back([&seen, t] {
      for (int round = 0; round < 5; ++round) {
        auto child = ChildProcess::spawn(
            {.program = "sleep", .args = {"30"}, .stdout_to = Stdio::pipe, .stderr_to = Stdio::pipe});
        if (!child) {
          seen[t].wrong.push_back(child.error());
          return;
        }
        UniqueFd out = child->take_stdout(), err = child->take_stderr();
        seen[t].our_pipes.insert(pipe_link(out));
        seen[t].our_pipes.insert(pipe_link(err));
        const fs::path fd_dir = "/proc/" + std::to_string(child->pid()) + "/fd";
        std::error_code ignored;
        // The child's descriptors 1 and 2 must be the pipes the parent took. A failed read_symlink
        // gives an empty path, which also counts as wrong.
        if (fs::read_symlink(fd_dir / "1", ignored) != pipe_link(out)) seen[t].wrong.push_back("stdout");
        if (fs::read_symlink(fd_dir / "2", ignored) != pipe_link(err)) seen[t].wrong.push_back("stderr");
        for (const auto& fd : open_descriptors(fd_dir)) {
          if (fd == "0" || fd == "1" || fd == "2") continue;
          // The dynamic loader's short-lived descriptors may come and go.
          const std::string target = fs::read_symlink(fd_dir / fd, ignored).string();
          // Only pipe targets are flagged; other descriptors in the child are not judged.
          if (target.starts_with("pipe:")) seen[t].wrong.push_back(fd + " -> " + target);
        }
        // Each child is killed and waited for before the next round.
        child->kill();
        (void)child->wait();
      }
    });
  }
  for (auto& worker : workers) worker.join();

  std::set<std::string> all_pipes;
  for (const auto& s : seen) all_pipes.insert(s.our_pipes.begin(), s.our_pipes.end());
  // 8 threads × 5 rounds × 2 pipes must give 80 distinct pipe inodes.
  EXPECT_EQ(all_pipes.size(), 2u * threads * 5);
  for (const auto& s : seen) {
    for (const auto& wrong : s.wrong) {
      const auto arrow = wrong.find(" -> ");
      // Descriptors this test inherited from its own parent are not ours to judge.
      if (arrow != std::string::npos && !all_pipes.contains(wrong.substr(arrow + 4))) continue;
      ADD_FAILURE() << "child holds " << wrong;
    }
  }
  EXPECT_EQ(open_descriptors("/proc/self/fd"), before);
}

// Run in a forked test process: with standard input and output closed, the
// pipe for the child's standard error would otherwise take descriptor 1.
TEST(ChildProcessDeathTest, WorksWithClosedStandardStreams) {
  // The threadsafe style runs the death test in a freshly started copy of the test binary, not in
  // a plain fork of this threaded process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in the child test process, and only a matching read-back exits with 0. _Exit
  // skips all cleanup.
  EXPECT_EXIT(
      {
        ::close(STDIN_FILENO);
        ::close(STDOUT_FILENO);
        auto child = ChildProcess::spawn({.program = "sh", .args = {"-c", "echo err >&2"}, .stderr_to = Stdio::pipe});
        if (!child) std::_Exit(2);
        UniqueFd err = child->take_stderr();
        const bool read_back = read_all(err.get()) == "err\n";
        (void)child->wait();
        std::_Exit(read_back ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// 300000 bytes is well over the default Linux pipe capacity of 64 KiB, so the child blocks until
// read_all drains the pipe in several reads.
TEST(ReadAll, ReadsMoreThanOneBuffer) {
  auto child =
      ChildProcess::spawn({.program = "head", .args = {"-c", "300000", "/dev/zero"}, .stdout_to = Stdio::pipe});
  ASSERT_TRUE(child) << child.error();
  UniqueFd out = child->take_stdout();
  EXPECT_EQ(read_all(out.get()), std::string(300000, '\0'));
  EXPECT_TRUE(child->wait()->success());
}

// The child reports its own nice value (the 19th field of /proc/self/stat
// after the command name): raised by the increment, kept without one, and
// never past the kernel's lowest priority.
TEST(ChildProcess, NiceIncrementLowersOnlyTheChildsPriority) {
  errno = 0;
  // getpriority can return −1 legitimately, so errno is cleared first and checked afterward.
  const int own = ::getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  const auto child_nice = [](int increment) {
    auto child = ChildProcess::spawn({.program = "sh",
                                      .args = {"-c", "cut -d')' -f2 /proc/self/stat | cut -d' ' -f18"},
                                      .stdout_to = Stdio::pipe,
                                      .nice_increment = increment});
    EXPECT_TRUE(child.has_value());
    // −100 is no valid nice value, so a failed spawn also fails the comparison.
    if (!child) return -100;
    UniqueFd out = child->take_stdout();
    const std::string text = read_all(out.get());
    EXPECT_TRUE(child->wait().has_value());
    return std::stoi(text);
  };
  struct Case {
    int increment;
    int expected;
  };
  // Nice is capped at 19: an increment of 40 gives 19 whatever the starting value.
  for (const Case& c : {Case{0, own}, Case{5, std::min(19, own + 5)}, Case{40, 19}})
    EXPECT_EQ(child_nice(c.increment), c.expected) << "increment " << c.increment;
  {
    // A scope on this thread: its children at least that nice, the larger asked for wins.
    const NicedChildren niced(7);
    EXPECT_EQ(child_nice(0), std::min(19, own + 7));
    EXPECT_EQ(child_nice(10), std::min(19, own + 10));
    std::thread([&] { EXPECT_EQ(child_nice(0), own) << "another thread's children"; }).join();
  }
  EXPECT_EQ(child_nice(0), own) << "after the scope";
  errno = 0;
  // Only the children were lowered; this process keeps its own nice value.
  EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), own);
}

}  // namespace
}  // namespace klarvo
