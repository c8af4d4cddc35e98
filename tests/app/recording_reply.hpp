#pragma once
// A reply channel that records every answer, so tests can wait for it and
// check that exactly one arrived.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/dispatcher.hpp"

namespace klarvo::testing {

class RecordingReply : public ReplyChannel {
 public:
  using Answer = std::variant<Json, std::string>;  // success value, or failure text

  void succeed(Json value) override { record(Answer(std::in_place_index<0>, std::move(value))); }
  void fail(std::string text) override { record(Answer(std::in_place_index<1>, std::move(text))); }

  // The first answer, waiting for it up to the limit.
  std::optional<Answer> wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, limit, [&] { return !answers_.empty(); })) return std::nullopt;
    return answers_.front();
  }

  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }

 private:
  void record(Answer answer) {
    {
      std::lock_guard lock(mutex_);
      answers_.push_back(std::move(answer));
    }
    arrived_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Answer> answers_;
};

}  // namespace klarvo::testing
