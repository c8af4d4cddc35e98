#pragma once
// The Host the core sees inside the window: default directories, the media
// server's admitted files and events delivered to the page.

#include <cstdint>
#include <string>

#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include "core/host.hpp"
#include "shell/media_server.hpp"
#include "shell/owned.hpp"

namespace klarvo::shell {

class GtkHost : public Host {
 public:
  explicit GtkHost(MediaServer& media) : media_(media) {}

  // The view events go to; set once on the GUI thread before the page loads.
  void attach_view(WebKitWebView* view);

  Result<std::filesystem::path> resource_dir() const override;
  Result<std::filesystem::path> app_cache_dir() const override;
  void admit_file(const std::string& path) override;
  void admit_growing_file(const std::string& path, std::uint64_t final_bytes) override;
  void end_growing_file(const std::string& path) override;
  // Any thread: the page's "process-progress" event, {"percent": N}.
  void report_progress(std::uint32_t percent) override;
  // Any thread. payload_json must be one JSON value; anything else is dropped.
  void emit_event(const std::string& event, const std::string& payload_json) override;

 private:
  void deliver(const std::string& event, const nlohmann::json& payload);

  MediaServer& media_;
  Owned<WebKitWebView> view_;
};

}  // namespace klarvo::shell
