#pragma once
// A child's pipe read to its end on a thread of its own, so that it never
// fills up and stalls the child while the caller reads another of its pipes.

#include <string>
#include <thread>
#include <utility>

#include "core/child_process.hpp"
#include "core/unique_fd.hpp"

namespace klarvo {

class PipeDrain {
 public:
  // Throws std::system_error when no thread can be started.
  explicit PipeDrain(UniqueFd fd)
      : thread_([this, fd = std::move(fd)]() mutable {
          try {
            bytes_ = read_all(fd.get());
          } catch (...) {
            bytes_.clear();
          }
          fd.reset();
        }) {}
  PipeDrain(const PipeDrain&) = delete;
  PipeDrain& operator=(const PipeDrain&) = delete;
  ~PipeDrain() {
    if (thread_.joinable()) thread_.join();
  }

  // Everything the pipe carried, once it has ended.
  std::string take() {
    thread_.join();
    return std::move(bytes_);
  }

 private:
  std::string bytes_;  // written by the thread, read after the join
  std::thread thread_;
};

}  // namespace klarvo
