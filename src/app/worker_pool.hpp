#pragma once
// The pool of threads for blocking work (file access, ffmpeg). Threads are
// added when all are busy, so an inspection never waits behind a running job.

#include <functional>

namespace klarvo {

class WorkerPool {
 public:
  WorkerPool();
  ~WorkerPool();  // waits for submitted work to finish
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Throws std::system_error when a needed thread cannot be started; the work
  // is then not queued.
  void submit(std::function<void()> work);

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace klarvo
