// Hand-overs to the GUI thread (this test's main thread) with no main loop
// running, as after the window has closed.
#include "shell/gui_thread.hpp"

#include <atomic>
#include <memory>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

namespace klarvo::shell {
namespace {

void run_pending_gui_work() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Records the thread it is destroyed on.
struct DestroyedOn {
  std::thread::id* thread;
  ~DestroyedOn() { *thread = std::this_thread::get_id(); }
};

TEST(GuiThread, WorkFromAnotherThreadRunsOnlyOnTheGuiThread) {
  ASSERT_TRUE(on_gui_thread());
  std::thread::id ran_on;
  std::thread::id destroyed_on;
  std::thread worker([&] {
    EXPECT_FALSE(on_gui_thread());
    auto marker = std::make_shared<DestroyedOn>(&destroyed_on);
    // Nothing runs the default context now, so this thread could take it.
    run_on_gui([&ran_on, marker] { ran_on = std::this_thread::get_id(); });
  });
  worker.join();
  EXPECT_EQ(ran_on, std::thread::id()) << "ran on the handing thread";

  run_pending_gui_work();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_EQ(destroyed_on, std::this_thread::get_id());
}

// The page cannot be opened again: this test stays the last of this file.
TEST(GuiThread, WorkAfterThePageClosedIsDroppedOnTheGuiThread) {
  std::atomic<int> runs{0};
  std::thread::id destroyed_on;
  std::thread([&] {
    auto marker = std::make_shared<DestroyedOn>(&destroyed_on);
    run_on_gui([&runs, marker] { ++runs; });
  }).join();
  mark_page_closed();
  run_on_gui([&runs] { ++runs; });
  run_pending_gui_work();
  EXPECT_EQ(runs.load(), 0);
  EXPECT_EQ(destroyed_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace klarvo::shell
