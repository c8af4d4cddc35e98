/*
 * Implements the core's Host inside the window. Directory queries go to the default locations, and
 * admitted or growing files are passed on to the media server. Progress and other events become a
 * script call on the attached view, which is evaluated on the GUI thread. Events raised before
 * attach_view has set the view are dropped.
 */
#include "shell/gtk_host.hpp"

#include <nlohmann/json.hpp>

#include "core/app_dirs.hpp"
#include "shell/gui_thread.hpp"
#include "shell/pending_reply.hpp"

namespace klarvo::shell {

void GtkHost::attach_view(WebKitWebView* view) { view_ = add_reference(view); }

Result<std::filesystem::path> GtkHost::resource_dir() const { return default_resource_dir(); }

Result<std::filesystem::path> GtkHost::app_cache_dir() const { return default_app_cache_dir(); }

void GtkHost::admit_file(const std::string& path) { media_.admit(path); }

void GtkHost::admit_growing_file(const std::string& path, std::uint64_t final_bytes) {
  media_.admit_growing(path, final_bytes);
}

void GtkHost::end_growing_file(const std::string& path) { media_.end_growing(path); }

void GtkHost::report_progress(std::uint32_t percent) {
  deliver("process-progress", nlohmann::json{{"percent", percent}});
}

void GtkHost::emit_event(const std::string& event, const std::string& payload_json) {
  // Re-serialised so that only well-formed JSON ever reaches the script text.
  const auto payload = nlohmann::json::parse(payload_json, nullptr, false);
  if (payload.is_discarded()) return;
  deliver(event, payload);
}

void GtkHost::deliver(const std::string& event, const nlohmann::json& payload) {
  if (!view_) return;
  // The script is built on the calling thread. The guard on window.__klarvoDeliver makes it a
  // no-op while the page has not defined the function. dump() escapes non-ASCII characters and
  // replaces invalid UTF-8 instead of throwing.
  std::string script = "window.__klarvoDeliver && window.__klarvoDeliver(" + json_string(event) + "," +
                       payload.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ");";
  // Only the raw pointer goes into the lambda; view_ keeps its reference for the host's lifetime.
  WebKitWebView* view = view_.get();
  run_on_gui([view, script = std::move(script)] {
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

}  // namespace klarvo::shell
