#pragma once
// Work nobody waits for, run at a lower CPU priority than the window: on a
// thread of its own, since a Linux thread's nice value is its own and, once
// raised, cannot be lowered again without privileges. The children it starts
// inherit that thread's nice value.

#include <exception>
#include <optional>
#include <thread>
#include <utility>

namespace klarvo {

// Raises the calling thread's nice value by increment, at most to 19.
void raise_thread_nice(int increment);

// Runs work on a new thread increment nicer than the calling one and answers
// what it answers; an exception it throws comes out here.
template <typename Work>
auto run_niced(int increment, Work&& work) {
  std::optional<decltype(work())> answer;
  std::exception_ptr failure;
  std::thread([&] {
    raise_thread_nice(increment);
    try {
      answer.emplace(work());
    } catch (...) {
      failure = std::current_exception();
    }
  }).join();
  if (failure) std::rethrow_exception(failure);
  return std::move(*answer);
}

}  // namespace klarvo
