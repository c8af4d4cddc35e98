#include "shell/page_file_opener.hpp"

#include "shell/pending_reply.hpp"

namespace klarvo::shell {

PageFileOpener::PageFileOpener(WebKitWebView* view) : view_(add_reference(view)) {
  handler_ = g_signal_connect(view_.get(), "load-changed", G_CALLBACK(on_load_changed), this);
}

PageFileOpener::~PageFileOpener() {
  // Destroying the window has already dropped the view's handlers.
  if (g_signal_handler_is_connected(view_.get(), handler_)) g_signal_handler_disconnect(view_.get(), handler_);
}

void PageFileOpener::open(const std::string& path) {
  waiting_ = path;
  if (page_loaded_) deliver();
}

// The page's script has run once its load has finished; a reload (after a
// crashed web process) starts a new page that must finish again.
void PageFileOpener::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto& opener = *static_cast<PageFileOpener*>(self);
  if (event == WEBKIT_LOAD_STARTED) opener.page_loaded_ = false;
  if (event != WEBKIT_LOAD_FINISHED) return;
  opener.page_loaded_ = true;
  opener.deliver();
}

void PageFileOpener::deliver() {
  if (!waiting_) return;
  // The path goes in as a JSON string literal, never as script text.
  const std::string script = "typeof KlarvoPage === \"object\" && KlarvoPage.openPath(" + json_string(*waiting_) + ");";
  waiting_.reset();
  webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace klarvo::shell
