/*
 * One mutex guards the flag and the registered children, so stop() and a WatchedChild registering
 * or releasing its child never interleave.
 */
#include "core/stop_signal.hpp"

#include <algorithm>

namespace klarvo {

void StopSignal::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  for (ChildProcess* child : children_) child->kill();
}

bool StopSignal::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

WatchedChild::WatchedChild(StopSignal& signal, ChildProcess& child) : signal_(signal), child_(&child) {
  std::lock_guard lock(signal_.mutex_);
  // A signal raised before registration kills the child here, because that stop() ran before the
  // child was listed.
  if (signal_.stopped_) child.kill();
  signal_.children_.push_back(child_);
}

WatchedChild::~WatchedChild() { release(); }

void WatchedChild::release() {
  if (!child_) return;
  std::lock_guard lock(signal_.mutex_);
  std::erase(signal_.children_, child_);
  child_ = nullptr;
}

}  // namespace klarvo
