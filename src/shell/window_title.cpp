#include "shell/window_title.hpp"

#include <string>

#include "core/identity.hpp"

namespace klarvo::shell {
namespace {

// An empty title (a page still loading, or reloading after a crash) shows
// the product's name.
void on_title(WebKitWebView* view, GParamSpec*, gpointer window) {
  const gchar* title = webkit_web_view_get_title(view);
  const std::string name(identity::product_name);
  gtk_window_set_title(GTK_WINDOW(window), title != nullptr && *title != '\0' ? title : name.c_str());
}

}  // namespace

void follow_page_title(GtkWindow* window, WebKitWebView* view) {
  g_signal_connect_object(view, "notify::title", G_CALLBACK(on_title), window, static_cast<GConnectFlags>(0));
}

}  // namespace klarvo::shell
