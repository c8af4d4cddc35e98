#pragma once
// The one window "main": a GTK window holding the web view with the page.

#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/bridge.hpp"
#include "shell/gtk_host.hpp"
#include "shell/media_server.hpp"

namespace klarvo::shell {

struct WindowOptions {
  bool automation = false;  // let WebKitWebDriver drive this window
  NotifyFunction notify;    // the page's desktop notifications (title, body)
};

// Builds the web context, the view and the window and starts loading the
// page. Returns the window; what its closing means is the caller's (Closing).
GtkWidget* open_main_window(const WindowOptions& options, MediaServer& media, GtkHost& host, AppContext& app);

}  // namespace klarvo::shell
