#pragma once
// The pool of threads for blocking work (file access, ffmpeg). Threads are
// added when all are busy, so an inspection never waits behind a running job.

#include <chrono>
#include <functional>

namespace klarvo {

// What becomes of submitted work when the program ends.
enum class AtExit {
  finish,       // always runs to its end (a save writing the user's file)
  may_abandon,  // may be left unfinished once the exit's grace period is over
};

class WorkerPool {
 public:
  WorkerPool();
  ~WorkerPool();  // waits for submitted work to finish
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Throws std::system_error when a needed thread cannot be started; the work
  // is then not queued.
  void submit(std::function<void()> work, AtExit at_exit = AtExit::finish);

  // For the program's end: waits until all submitted work has finished, but
  // for work that may be abandoned no longer than grace. True when nothing is
  // left queued or running; otherwise the caller must end the process without
  // destroying what that work still uses.
  bool wait_for_exit(std::chrono::milliseconds grace);

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace klarvo
