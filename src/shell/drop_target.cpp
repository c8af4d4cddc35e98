/*
 * Turns GTK drag-and-drop on the web view into the page events drag-enter, drag-leave and
 * drag-drop, handling the signals itself so WebKit's own handlers do not run. Only drags offering
 * text/uri-list are accepted. A DropTarget attached to the view records whether drag-enter was
 * sent and holds a deferred leave: because GTK sends drag-leave just before drag-drop, the leave
 * waits for an idle callback that motion, a drop or the target's destruction cancel. A drop
 * requests the URI list, and on_data sends its paths as JSON.
 */
#include "shell/drop_target.hpp"

#include <string>
#include <utility>

#include "shell/file_locations.hpp"
#include "shell/owned.hpp"
#include "shell/pending_reply.hpp"

namespace klarvo::shell {
namespace {

struct DropTarget {
  Host& host;
  bool inside = false;     // drag-enter sent for the current drag
  guint leave_source = 0;  // a deferred drag-leave

  // Removing the idle source here means the deferred leave never runs after the target is gone.
  ~DropTarget() { cancel_pending_leave(); }
  void cancel_pending_leave() {
    if (leave_source != 0) g_source_remove(std::exchange(leave_source, 0));
  }
};

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_uri_list(GdkDragContext* context) {
  for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next)
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list_atom()) return true;
  return false;
}

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto& target = *static_cast<DropTarget*>(data);
  target.cancel_pending_leave();
  if (!offers_uri_list(context)) {
    // Action 0 refuses drags without a URI list, and inside stays false, so no drag-enter is sent
    // for them.
    gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
    return TRUE;
  }
  if (!target.inside) {
    target.inside = true;
    target.host.emit_event("drag-enter", "{}");
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;  // handled: WebKit's own handler does not run
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto& target = *static_cast<DropTarget*>(data);
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends drag-leave right before drag-drop as well; only a leave that no
  // drop follows is reported.
  target.cancel_pending_leave();
  if (!target.inside) return;
  target.leave_source = g_idle_add(
      [](gpointer data) -> gboolean {
        auto& target = *static_cast<DropTarget*>(data);
        target.leave_source = 0;
        target.inside = false;
        target.host.emit_event("drag-leave", "{}");
        return G_SOURCE_REMOVE;
      },
      &target);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto& target = *static_cast<DropTarget*>(data);
  target.cancel_pending_leave();
  if (!offers_uri_list(context)) {
    // A refused drop still ends the drag, as failed, and clears inside so the next drag sends
    // drag-enter again.
    target.inside = false;
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
  }
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto& target = *static_cast<DropTarget*>(data);
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  // Cleared before the event goes out, so the next drag starts with a fresh drag-enter.
  target.inside = false;
  const guchar* bytes = gtk_selection_data_get_data(selection);
  const gint length = gtk_selection_data_get_length(selection);
  // Missing or empty data still produces a drag-drop event, with an empty paths array.
  const auto paths = bytes && length > 0
                         ? paths_from_uri_list({reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)})
                         : std::vector<std::string>{};
  std::string payload = "{\"paths\":[";
  // Paths a and b give {"paths":[<a>,<b>]}, each quoted by json_string; a comma goes before every
  // element but the first.
  for (std::size_t i = 0; i < paths.size(); ++i) payload += (i ? "," : "") + json_string(paths[i]);
  target.host.emit_event("drag-drop", payload + "]}");
  gtk_drag_finish(context, TRUE, FALSE, time);
}

}  // namespace

void attach_drop_target(GtkWidget* view, Host& host) {
  auto& target = attach_new<DropTarget>(view, "klarvo-drop-target", host);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), &target);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), &target);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), &target);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), &target);
}

}  // namespace klarvo::shell
