#include "shell/window_chrome.hpp"

#include <cstring>
#include <string>

#include "core/identity.hpp"
#include "shell/owned.hpp"
#include "shell/page_origin.hpp"

namespace klarvo::shell {
namespace {

// How long the page may take to take the request on before the window
// closes without it.
constexpr guint page_answer_ms = 3000;

struct CloseRequest {
  GtkWidget* window;  // weak: the request lives exactly as long as it
  WebKitWebView* view;
  guint timeout = 0;  // set while the page has not answered the request
  Owned<GCancellable> cancellable{};
};

void close_now(CloseRequest& request) { gtk_widget_destroy(request.window); }

void forget_pending(CloseRequest& request) {
  if (request.timeout != 0) g_source_remove(request.timeout);
  request.timeout = 0;
  request.cancellable.reset();
}

gboolean on_page_silent(gpointer data) {
  auto& request = *static_cast<CloseRequest*>(data);
  request.timeout = 0;
  g_cancellable_cancel(request.cancellable.get());  // a late answer finds nothing to act on
  forget_pending(request);
  close_now(request);
  return G_SOURCE_REMOVE;
}

// The page answers "asking" (its question is on screen) or "closing" (it
// closes the window through the bridge); anything else means no page took
// the request, so the window closes here.
void on_page_answer(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  const auto value = take(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error));
  const auto failure = take(error);
  // Cancelled: the window went meanwhile, and data with it.
  if (failure && g_error_matches(failure.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto& request = *static_cast<CloseRequest*>(data);
  forget_pending(request);
  bool taken = false;
  if (value && jsc_value_is_string(value.get())) {
    const auto answer = take(jsc_value_to_string(value.get()));
    taken = std::strcmp(answer.get(), "asking") == 0 || std::strcmp(answer.get(), "closing") == 0;
  }
  if (!taken) close_now(request);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& request = *static_cast<CloseRequest*>(data);
  if (request.timeout != 0) return TRUE;  // the last request is still with the page
  static constexpr char script[] = "typeof KlarvoPage === \"object\" ? KlarvoPage.requestClose() : \"absent\"";
  request.cancellable = take(g_cancellable_new());
  request.timeout = g_timeout_add(page_answer_ms, on_page_silent, &request);
  webkit_web_view_evaluate_javascript(request.view, script, -1, nullptr, nullptr, request.cancellable.get(),
                                      on_page_answer, &request);
  return TRUE;  // the page decides
}

// Nothing pending may outlive the window; the request itself goes with the
// window's last reference.
void on_destroy(GtkWidget*, gpointer data) {
  auto& request = *static_cast<CloseRequest*>(data);
  if (request.cancellable) g_cancellable_cancel(request.cancellable.get());
  forget_pending(request);
}

// An empty title (a page still loading, or reloading after a crash) shows
// the product's name.
void on_title(WebKitWebView* view, GParamSpec*, gpointer window) {
  const gchar* title = webkit_web_view_get_title(view);
  const std::string name(identity::product_name);
  gtk_window_set_title(GTK_WINDOW(window), title != nullptr && *title != '\0' ? title : name.c_str());
}

}  // namespace

void set_window_icon(GtkWindow* window) {
  const auto png = take(lookup_resource("/icons/32.png"));
  if (!png) return;
  const auto stream = take(g_memory_input_stream_new_from_bytes(png.get()));
  if (const auto icon = take(gdk_pixbuf_new_from_stream(stream.get(), nullptr, nullptr)))
    gtk_window_set_icon(window, icon.get());
}

void follow_page_title(GtkWindow* window, WebKitWebView* view) {
  g_signal_connect_object(view, "notify::title", G_CALLBACK(on_title), window, static_cast<GConnectFlags>(0));
}

void ask_page_before_closing(GtkWindow* window, WebKitWebView* view) {
  auto& request = attach_new<CloseRequest>(window, "klarvo-close-request", GTK_WIDGET(window), view);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &request);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), &request);
}

}  // namespace klarvo::shell
