#pragma once
// Ctrl-C (SIGINT), SIGTERM, SIGHUP (the terminal went away) and SIGQUIT
// (Ctrl-\), taken as a request to stop. The handler only writes the signal's
// number into a pipe; a thread of the watch's own reads it, so no other work
// happens in a signal handler. A handler rather than blocked signals alone:
// the window's program loads libraries that start threads of their own
// before main, and a signal delivered to one of those would otherwise end the
// process at once. The signals are blocked as well in the thread that makes
// the watch (and so in the threads it starts afterwards, the batch's workers),
// so that they reach the watch's thread, which waits in poll(), rather than a
// worker in the middle of its work.

#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

#include "core/unique_fd.hpp"

namespace klarvo::cli {

class InterruptWatch {
 public:
  // Installs the handlers (one watch at a time). on_interrupt runs on the
  // watch's thread at the first signal and then every 50 ms until the watch
  // ends, so that work that had not yet started its ffmpeg at the first call
  // is stopped as well. SIGPIPE is ignored meanwhile: with the terminal or a
  // reader of the output gone, a write fails instead of ending the cleanup.
  explicit InterruptWatch(std::function<void()> on_interrupt);
  ~InterruptWatch();  // ends the thread and puts the previous actions back
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  bool interrupted() const { return interrupted_.load(); }

 private:
  void watch();

  std::function<void()> on_interrupt_;
  UniqueFd wake_read_;
  UniqueFd wake_write_;
  struct sigaction previous_[5]{};
  sigset_t previous_mask_{};
  std::atomic<bool> interrupted_{false};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace klarvo::cli
