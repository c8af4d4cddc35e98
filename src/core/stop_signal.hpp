#pragma once
// Stopping work that another thread runs: a flag the work checks between
// steps, and the children it has started, killed the moment the flag is
// raised, so that no decoding ffmpeg outlives work nobody waits for.

#include <mutex>
#include <vector>

#include "core/child_process.hpp"

namespace klarvo {

class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Raises the flag and kills every child watched now or later. Never fails.
  void stop();
  bool stopped() const;

 private:
  friend class WatchedChild;
  mutable std::mutex mutex_;  // guards both members
  bool stopped_ = false;
  std::vector<ChildProcess*> children_;
};

// Keeps a child where a StopSignal can kill it, from construction (a signal
// that was raised already kills it at once) until release(), after which it
// may be waited for: the signal never touches a reaped child.
class WatchedChild {
 public:
  WatchedChild(StopSignal& signal, ChildProcess& child);
  ~WatchedChild();
  WatchedChild(const WatchedChild&) = delete;
  WatchedChild& operator=(const WatchedChild&) = delete;

  void release();

 private:
  StopSignal& signal_;
  ChildProcess* child_;
};

}  // namespace klarvo
