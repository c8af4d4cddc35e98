#pragma once
// A Host without a window: fixed directories, and a record of what the core
// admitted, reported and emitted.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/host.hpp"

namespace klarvo::testing {

struct EmittedEvent {
  std::string event;
  std::string payload;
};

class TestHost : public Host {
 public:
  // The defaults are empty paths, which make the matching directory query fail instead of
  // returning an empty path.
  explicit TestHost(std::filesystem::path cache_dir = {}, std::filesystem::path resources = {})
      : cache_dir_(std::move(cache_dir)), resources_(std::move(resources)) {}

  Result<std::filesystem::path> resource_dir() const override {
    if (resources_.empty()) return fail("no resource directory");
    return resources_;
  }
  Result<std::filesystem::path> app_cache_dir() const override {
    if (cache_dir_.empty()) return fail("no cache directory");
    return cache_dir_;
  }
  void admit_file(const std::string& path) override {
    std::lock_guard lock(mutex_);
    admitted_.push_back(path);
  }
  // Admitting the same path again overwrites its recorded final size.
  void admit_growing_file(const std::string& path, std::uint64_t final_bytes) override {
    std::lock_guard lock(mutex_);
    growing_[path] = final_bytes;
  }
  void end_growing_file(const std::string& path) override {
    std::lock_guard lock(mutex_);
    // Ending a path that was never admitted erases nothing.
    growing_.erase(path);
  }
  // Every report is kept in arrival order, repeats included, so tests can check the sequence.
  void report_progress(std::uint32_t percent) override {
    std::lock_guard lock(mutex_);
    progress_.push_back(percent);
  }
  void emit_event(const std::string& event, const std::string& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({event, payload});
  }

  std::vector<std::string> admitted() const {
    std::lock_guard lock(mutex_);
    return admitted_;
  }
  // The files admitted while being written that have not ended, with their final sizes.
  std::map<std::string, std::uint64_t> growing() const {
    std::lock_guard lock(mutex_);
    return growing_;
  }
  std::vector<std::uint32_t> progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
  }
  std::vector<EmittedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::filesystem::path cache_dir_;
  std::filesystem::path resources_;
  // Mutable so the const getters can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> admitted_;
  std::map<std::string, std::uint64_t> growing_;
  std::vector<std::uint32_t> progress_;
  std::vector<EmittedEvent> events_;
};

}  // namespace klarvo::testing
