#pragma once
// Ctrl-C (SIGINT) and SIGTERM, taken as a request to stop: the signals are
// blocked and collected by sigtimedwait on a thread of the watch's own, so
// that no work at all happens in a signal handler.

#include <atomic>
#include <chrono>
#include <functional>
#include <signal.h>
#include <thread>

namespace klarvo::cli {

class InterruptWatch {
 public:
  // Blocks the two signals in the calling thread, and with that in every
  // thread it starts afterwards: construct the watch before any other thread.
  // on_interrupt runs on the watch's thread at the first signal and then
  // every 50 ms until the watch ends, so that work that had not yet started
  // its ffmpeg at the first call is stopped as well.
  explicit InterruptWatch(std::function<void()> on_interrupt);
  ~InterruptWatch();  // ends the thread and unblocks the signals again
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  bool interrupted() const { return interrupted_.load(); }

 private:
  void watch();

  std::function<void()> on_interrupt_;
  sigset_t signals_{};
  sigset_t previous_mask_{};
  std::atomic<bool> interrupted_{false};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace klarvo::cli
