#include "app/worker_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace klarvo {

struct WorkerPool::Impl {
  struct Task {
    std::function<void()> work;
    AtExit at_exit;
  };

  std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable work_done;
  std::deque<Task> queue;                  // guarded by mutex
  std::size_t idle = 0;                    // threads waiting for work
  std::size_t unfinished_required = 0;     // queued or running, AtExit::finish
  std::size_t unfinished_abandonable = 0;  // queued or running, AtExit::may_abandon
  bool stopping = false;
  std::vector<std::thread> threads;

  std::size_t& unfinished(AtExit at_exit) {
    return at_exit == AtExit::finish ? unfinished_required : unfinished_abandonable;
  }

  void work() {
    std::unique_lock lock(mutex);
    for (;;) {
      if (!queue.empty()) {
        Task task = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        try {
          task.work();
        } catch (...) {
          // Tasks answer their own failures; a stray exception must not end the thread.
        }
        task.work = nullptr;  // release what the task captured outside the lock
        lock.lock();
        --unfinished(task.at_exit);
        work_done.notify_all();
        continue;
      }
      if (stopping) return;
      ++idle;
      work_ready.wait(lock);
      --idle;
    }
  }
};

WorkerPool::WorkerPool() : impl_(new Impl) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->work_ready.notify_all();
  // Threads leave only once the queue is empty, so all submitted work runs.
  for (auto& thread : impl_->threads) thread.join();
  delete impl_;
}

void WorkerPool::submit(std::function<void()> work, AtExit at_exit) {
  std::lock_guard lock(impl_->mutex);
  impl_->queue.push_back({std::move(work), at_exit});
  ++impl_->unfinished(at_exit);
  // Every queued task needs a waiting thread of its own; otherwise a new
  // thread is started, so no task waits behind a long-running one.
  if (impl_->queue.size() <= impl_->idle) {
    impl_->work_ready.notify_one();
    return;
  }
  try {
    impl_->threads.emplace_back([impl = impl_] { impl->work(); });
  } catch (...) {
    // No thread would ever run it; the caller answers instead.
    impl_->queue.pop_back();
    --impl_->unfinished(at_exit);
    throw;
  }
}

bool WorkerPool::wait_for_exit(std::chrono::milliseconds grace) {
  std::unique_lock lock(impl_->mutex);
  impl_->work_done.wait_for(lock, grace,
                            [this] { return impl_->unfinished_required == 0 && impl_->unfinished_abandonable == 0; });
  impl_->work_done.wait(lock, [this] { return impl_->unfinished_required == 0; });
  return impl_->unfinished_abandonable == 0;
}

}  // namespace klarvo
