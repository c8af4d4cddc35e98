#include "shell/close_request.hpp"

#include <cstring>

namespace klarvo::shell {
namespace {

// How long the page may take to take the request on before the window
// closes without it.
constexpr guint page_answer_ms = 3000;

struct CloseRequest {
  GtkWidget* window;        // weak: the request lives exactly as long as it
  WebKitWebView* view;
  guint timeout = 0;        // set while the page has not answered the request
  GCancellable* cancellable = nullptr;
};

void close_now(CloseRequest& request) {
  gtk_widget_destroy(request.window);
}

void forget_pending(CloseRequest& request) {
  if (request.timeout != 0) g_source_remove(request.timeout);
  request.timeout = 0;
  if (request.cancellable != nullptr) g_object_unref(request.cancellable);
  request.cancellable = nullptr;
}

gboolean on_page_silent(gpointer data) {
  auto& request = *static_cast<CloseRequest*>(data);
  request.timeout = 0;
  g_cancellable_cancel(request.cancellable);  // a late answer finds nothing to act on
  forget_pending(request);
  close_now(request);
  return G_SOURCE_REMOVE;
}

// The page answers "asking" (its question is on screen) or "closing" (it
// closes the window through the bridge); anything else means no page took
// the request, so the window closes here.
void on_page_answer(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);  // the window went meanwhile; data is gone with it
    return;
  }
  auto& request = *static_cast<CloseRequest*>(data);
  forget_pending(request);
  bool taken = false;
  if (value != nullptr && jsc_value_is_string(value)) {
    gchar* answer = jsc_value_to_string(value);
    taken = std::strcmp(answer, "asking") == 0 || std::strcmp(answer, "closing") == 0;
    g_free(answer);
  }
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  if (!taken) close_now(request);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& request = *static_cast<CloseRequest*>(data);
  if (request.timeout != 0) return TRUE;  // the last request is still with the page
  static constexpr char script[] =
      "typeof KlarvoPage === \"object\" ? KlarvoPage.requestClose() : \"absent\"";
  request.cancellable = g_cancellable_new();
  request.timeout = g_timeout_add(page_answer_ms, on_page_silent, &request);
  webkit_web_view_evaluate_javascript(request.view, script, -1, nullptr, nullptr, request.cancellable,
                                      on_page_answer, &request);
  return TRUE;  // the page decides
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* request = static_cast<CloseRequest*>(data);
  if (request->cancellable != nullptr) g_cancellable_cancel(request->cancellable);
  forget_pending(*request);
  delete request;
}

}  // namespace

void ask_page_before_closing(GtkWindow* window, WebKitWebView* view) {
  auto* request = new CloseRequest{GTK_WIDGET(window), view};
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), request);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), request);
}

}  // namespace klarvo::shell
