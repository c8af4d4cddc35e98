#pragma once
// Files handed to the window from outside the page (the command line, a
// second launch) are loaded by the page exactly as if chosen in its open
// dialog. GUI thread only.

#include <optional>
#include <string>

#include <webkit2/webkit2.h>

#include "shell/owned.hpp"

namespace klarvo::shell {

class PageFileOpener {
 public:
  explicit PageFileOpener(WebKitWebView* view);
  ~PageFileOpener();
  PageFileOpener(const PageFileOpener&) = delete;
  PageFileOpener& operator=(const PageFileOpener&) = delete;

  // Hands path to the page now, or once the page has loaded; a path still
  // waiting is replaced, as the page holds one file.
  void open(const std::string& path);

 private:
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  void deliver();

  Owned<WebKitWebView> view_;
  gulong handler_ = 0;
  bool page_loaded_ = false;
  std::optional<std::string> waiting_;
};

}  // namespace klarvo::shell
