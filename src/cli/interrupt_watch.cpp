#include "cli/interrupt_watch.hpp"

#include <pthread.h>

#include <ctime>

namespace klarvo::cli {

namespace {

constexpr long poll_nanoseconds = 50'000'000;  // 50 ms

}  // namespace

InterruptWatch::InterruptWatch(std::function<void()> on_interrupt)
    : on_interrupt_(std::move(on_interrupt)) {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals_, &previous_mask_);
  thread_ = std::thread([this] { watch(); });
}

InterruptWatch::~InterruptWatch() {
  stopping_.store(true);
  thread_.join();
  // A signal that came after the watch stopped is taken as already handled.
  const timespec no_wait{0, 0};
  while (sigtimedwait(&signals_, nullptr, &no_wait) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

void InterruptWatch::watch() {
  const timespec poll{0, poll_nanoseconds};
  while (!stopping_.load()) {
    const int signal_number = sigtimedwait(&signals_, nullptr, &poll);
    if (signal_number > 0) interrupted_.store(true);
    if (interrupted_.load() && on_interrupt_) on_interrupt_();
  }
}

}  // namespace klarvo::cli
