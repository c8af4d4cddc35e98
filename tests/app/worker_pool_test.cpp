/*
 * Tests of WorkerPool that submit lambdas and observe them through promises, futures and atomics,
 * checking that a busy pool still runs new work, that an idle thread is reused, that destruction
 * drains queued work despite a throwing task, and that wait_for_exit waits for ordinary work but
 * not for tasks marked may_abandon.
 */
#include "app/worker_pool.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace klarvo {
namespace {

TEST(WorkerPool, AddsAThreadWhenAllAreBusy) {
  WorkerPool pool;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  pool.submit([released] { released.wait(); });
  std::promise<void> second_ran;
  pool.submit([&] { second_ran.set_value(); });
  // The second task runs although the first still blocks its thread.
  EXPECT_EQ(second_ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Unblock the first task before the pool is destroyed, so teardown is not left waiting on it.
  release.set_value();
}

TEST(WorkerPool, ReusesAnIdleThread) {
  WorkerPool pool;
  std::set<std::thread::id> threads;
  for (int i = 0; i < 5; ++i) {
    std::promise<std::thread::id> ran;
    pool.submit([&] { ran.set_value(std::this_thread::get_id()); });
    // Getting each result before the next submit keeps at most one task in flight.
    threads.insert(ran.get_future().get());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the thread go idle
  }
  EXPECT_EQ(threads.size(), 1u);
}

TEST(WorkerPool, DestructionWaitsForAllSubmittedWork) {
  std::atomic<int> done{0};
  {
    WorkerPool pool;
    for (int i = 0; i < 20; ++i) {
      pool.submit([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++done;
      });
    }
    // The throwing task must not cost any of the 20 counted increments.
    pool.submit([] { throw std::runtime_error("a stray exception"); });
  }
  EXPECT_EQ(done.load(), 20);
}

TEST(WorkerPool, AtExitWaitsForWorkThatMustFinishButNotLongForTheRest) {
  WorkerPool pool;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  pool.submit([released] { released.wait(); }, AtExit::may_abandon);  // a probe that hangs
  std::atomic<bool> saved{false};
  pool.submit([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    saved = true;
  });  // a save, longer than the grace

  // False because the hung probe outlives the 50 ms grace, yet saved is already true, so the 300
  // ms save was awaited past it.
  EXPECT_FALSE(pool.wait_for_exit(std::chrono::milliseconds(50)));
  EXPECT_TRUE(saved.load());

  release.set_value();
  // Once released, the probe ends and a full wait succeeds.
  EXPECT_TRUE(pool.wait_for_exit(std::chrono::seconds(30)));
}

}  // namespace
}  // namespace klarvo
