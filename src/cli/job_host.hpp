#pragma once
// The Host that one command-line job hands to the core: the run's private
// working area as cache directory, the installed resources for the ffmpeg
// locator, and progress routed to that job's line on the screen.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/host.hpp"

namespace klarvo::cli {

class JobHost : public Host {
 public:
  using ProgressSink = std::function<void(std::uint32_t percent)>;

  JobHost(Result<std::filesystem::path> cache_dir, Result<std::filesystem::path> resources, ProgressSink on_progress)
      : cache_dir_(std::move(cache_dir)), resources_(std::move(resources)), on_progress_(std::move(on_progress)) {}

  Result<std::filesystem::path> resource_dir() const override { return resources_; }
  Result<std::filesystem::path> app_cache_dir() const override { return cache_dir_; }
  // No page loads files or receives events here.
  void admit_file(const std::string&) override {}
  void report_progress(std::uint32_t percent) override;
  void emit_event(const std::string&, const std::string&) override {}

 private:
  Result<std::filesystem::path> cache_dir_;
  Result<std::filesystem::path> resources_;
  ProgressSink on_progress_;
};

}  // namespace klarvo::cli
