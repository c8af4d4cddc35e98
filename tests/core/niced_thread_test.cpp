#include "core/niced_thread.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/child_process.hpp"

namespace klarvo {
namespace {

int thread_nice() {
  errno = 0;
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

// What a child started there reports as its nice value (the 19th field of
// /proc/self/stat after the command name).
int child_nice() {
  auto child = ChildProcess::spawn(
      {.program = "sh", .args = {"-c", "cut -d')' -f2 /proc/self/stat | cut -d' ' -f18"}, .stdout_to = Stdio::pipe});
  if (!child) return -100;
  UniqueFd out = child->take_stdout();
  const std::string text = read_all(out.get());
  child->wait();
  return std::stoi(text);
}

// The work and what it starts run nicer; the calling thread stays as it was,
// so a worker can serve the window's next call at full priority.
TEST(RunNiced, LowersOnlyTheWorksPriorityAndThatOfItsChildren) {
  const int own = thread_nice();
  const auto inside = run_niced(7, [] { return std::pair{thread_nice(), child_nice()}; });
  EXPECT_EQ(inside.first, std::min(19, own + 7));
  EXPECT_EQ(inside.second, std::min(19, own + 7)) << "a child inherits the work's thread's nice value";
  EXPECT_EQ(thread_nice(), own);
  EXPECT_EQ(child_nice(), own);
  EXPECT_EQ(run_niced(40, [] { return thread_nice(); }), 19);
}

TEST(RunNiced, AnExceptionOfTheWorkComesOutToTheCaller) {
  EXPECT_THROW(run_niced(3, []() -> int { throw std::runtime_error("failed"); }), std::runtime_error);
}

}  // namespace
}  // namespace klarvo
