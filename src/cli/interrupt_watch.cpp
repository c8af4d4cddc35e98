/*
 * Turns SIGINT, SIGTERM, SIGHUP and SIGQUIT into a call of the caller's callback on a dedicated
 * thread. It uses a self-pipe: the handler writes one byte into a non-blocking pipe whose write
 * end is published through an atomic, and the watch thread polls the read end. The constructor
 * installs handlers, ignores SIGPIPE and blocks the watched signals in the calling thread before
 * starting the watcher, which unblocks them for itself. The destructor stops the thread, then
 * restores the mask and the saved actions.
 */
#include "cli/interrupt_watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace klarvo::cli {

namespace {

constexpr int poll_milliseconds = 50;
// The signals that stop a batch, then SIGPIPE, which is only ignored.
constexpr int watched[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Stored after the four watched signals, in the fifth slot of previous_.
constexpr int ignored_signal = SIGPIPE;

// The write end of the current watch's pipe, for the handler.
std::atomic<int> wake_fd{-1};

void on_signal(int signal_number) {
  // The handler may run in the middle of code that reads errno, and write() can change it, so
  // errno is put back before returning.
  const int saved = errno;
  const int fd = wake_fd.load();
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  // The pipe is non-blocking, so when it is full the write fails at once instead of blocking
  // inside the handler.
  if (fd >= 0) (void)::write(fd, &byte, 1);  // a full pipe already says enough
  errno = saved;
}

sigset_t watched_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal_number : watched) sigaddset(&signals, signal_number);
  return signals;
}

}  // namespace

InterruptWatch::InterruptWatch(std::function<void()> on_interrupt) : on_interrupt_(std::move(on_interrupt)) {
  int fds[2];
  // O_NONBLOCK lets the handler never block and lets the drain loop stop once the pipe is empty.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read_.reset(fds[0]);
    wake_write_.reset(fds[1]);
  }
  wake_fd.store(wake_write_.get());

  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // Each previous action is saved at the same index as its signal, so the destructor can restore
  // it.
  for (std::size_t i = 0; i < std::size(watched); ++i) ::sigaction(watched[i], &action, &previous_[i]);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(ignored_signal, &ignore, &previous_[std::size(watched)]);

  const sigset_t signals = watched_signals();
  // Blocked before the thread starts, so that thread and any started later from this one inherit
  // the block; the old mask is kept for the destructor.
  pthread_sigmask(SIG_BLOCK, &signals, &previous_mask_);
  thread_ = std::thread([this] { watch(); });
}

InterruptWatch::~InterruptWatch() {
  stopping_.store(true);
  thread_.join();
  pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
  for (std::size_t i = 0; i < std::size(watched); ++i) ::sigaction(watched[i], &previous_[i], nullptr);
  ::sigaction(ignored_signal, &previous_[std::size(watched)], nullptr);
  wake_fd.store(-1);
}

void InterruptWatch::watch() {
  const sigset_t signals = watched_signals();
  // Only the watch thread unblocks the signals, so they are delivered here and not to the batch's
  // workers.
  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  while (!stopping_.load()) {
    pollfd wake{wake_read_.get(), POLLIN, 0};
    // The 50 ms timeout lets the loop see stopping_ even when no signal arrives, and also sets the
    // pace at which the callback repeats.
    if (::poll(&wake, 1, poll_milliseconds) > 0) {
      unsigned char drained[64];
      // Reads until the pipe is empty, so several signals together count as one interrupt and do
      // not wake poll again.
      while (::read(wake_read_.get(), drained, sizeof drained) > 0) {
      }
      interrupted_.store(true);
    }
    // Once set, interrupted_ stays true, so the callback runs on every pass until the destructor
    // sets stopping_.
    if (interrupted_.load() && on_interrupt_) on_interrupt_();
  }
}

}  // namespace klarvo::cli
