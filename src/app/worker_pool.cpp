#include "app/worker_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace klarvo {

struct WorkerPool::Impl {
  std::mutex mutex;
  std::condition_variable work_ready;
  std::deque<std::function<void()>> queue;  // guarded by mutex
  std::size_t idle = 0;                     // threads waiting for work
  bool stopping = false;
  std::vector<std::thread> threads;

  void work() {
    std::unique_lock lock(mutex);
    for (;;) {
      if (!queue.empty()) {
        auto task = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        try {
          task();
        } catch (...) {
          // Tasks answer their own failures; a stray exception must not end the thread.
        }
        task = nullptr;  // release what the task captured outside the lock
        lock.lock();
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

void WorkerPool::submit(std::function<void()> work) {
  std::lock_guard lock(impl_->mutex);
  impl_->queue.push_back(std::move(work));
  // Every queued task needs a waiting thread of its own; otherwise a new
  // thread is started, so no task waits behind a long-running one.
  if (impl_->queue.size() <= impl_->idle) {
    impl_->work_ready.notify_one();
    return;
  }
  try {
    impl_->threads.emplace_back([impl = impl_] { impl->work(); });
  } catch (...) {
    impl_->queue.pop_back();  // no thread would ever run it; the caller answers instead
    throw;
  }
}

}  // namespace klarvo
