/*
 * Tracks the media server's connections by socket. A connection enters the table at its first
 * request-started, is busy from request-read until the request finishes or aborts, and counts as
 * idle after that. A newcomer at the limit evicts the longest-idle open connection, and a periodic
 * sweep shuts connections that have been idle past the timeout. Shutting a connection only marks
 * its entry. The entry leaves the table when a weak reference reports its socket finalized, so no
 * entry outlives its socket.
 */
#include "shell/media_connections.hpp"

#include <algorithm>

namespace klarvo::shell {

MediaConnections::MediaConnections(SoupServer* server, ConnectionLimits limits)
    : server_(add_reference(server)), limits_(limits) {
  // request-started comes as soon as a connection is accepted; on a kept-alive
  // connection, when the next request begins to arrive.
  g_signal_connect(server, "request-started", G_CALLBACK(on_request_started), this);
  g_signal_connect(server, "request-read", G_CALLBACK(on_request_read), this);
  g_signal_connect(server, "request-finished", G_CALLBACK(on_request_done), this);
  g_signal_connect(server, "request-aborted", G_CALLBACK(on_request_done), this);
  // Idle connections are looked for a few times per timeout.
  const auto period = std::clamp<std::chrono::milliseconds::rep>(limits.idle_timeout.count() / 4, 10, 1000);
  sweep_ = take(g_timeout_source_new(static_cast<guint>(period)));
  g_source_set_callback(sweep_.get(), on_sweep, this, nullptr);
  // The sweep runs on the thread-default context, which the server thread must have set before
  // construction.
  g_source_attach(sweep_.get(), g_main_context_get_thread_default());
}

MediaConnections::~MediaConnections() {
  // The sweep, the signal handlers and the weak references are all removed, so no callback can
  // reach this object after it is destroyed.
  g_source_destroy(sweep_.get());
  g_signal_handlers_disconnect_by_data(server_.get(), this);
  for (const auto& connection : connections_)
    g_object_weak_unref(G_OBJECT(connection.socket), on_socket_finalized, this);
}

MediaConnections::Connection* MediaConnections::find(GSocket* socket) {
  const auto it = std::find_if(connections_.begin(), connections_.end(),
                               [socket](const Connection& c) { return c.socket == socket; });
  return it == connections_.end() ? nullptr : &*it;
}

// Shut down, the socket reads as ended and libsoup drops the connection.
void MediaConnections::shut(Connection& connection) {
  g_socket_shutdown(connection.socket, TRUE, TRUE, nullptr);
  // A shut entry leaves the open count at once but stays in the table until its socket is
  // finalized.
  connection.shut = true;
}

// At the limit, the connection that has waited longest for a request makes
// room; when every one is answering a request, the newcomer is turned away.
void MediaConnections::admit(GSocket* socket) {
  // For example, with a limit of 64, 64 open connections and one of them idle, that idle one is
  // shut and the newcomer is added.
  const auto open =
      std::count_if(connections_.begin(), connections_.end(), [](const Connection& c) { return !c.shut; });
  if (static_cast<std::size_t>(open) >= limits_.max_connections) {
    Connection* oldest = nullptr;
    for (auto& connection : connections_)
      if (!connection.busy && !connection.shut && (oldest == nullptr || connection.idle_since < oldest->idle_since))
        oldest = &connection;
    if (oldest == nullptr) {
      // A refused newcomer gets no entry and no weak reference.
      g_socket_shutdown(socket, TRUE, TRUE, nullptr);
      return;
    }
    shut(*oldest);
  }
  g_object_weak_ref(G_OBJECT(socket), on_socket_finalized, this);
  connections_.push_back({socket, false, false, g_get_monotonic_time()});
}

void MediaConnections::on_request_started(SoupServer*, SoupServerMessage* msg, gpointer self) {
  auto& table = *static_cast<MediaConnections*>(self);
  GSocket* socket = soup_server_message_get_socket(msg);
  // Only unknown sockets are admitted, so the next request on a kept-alive connection is not
  // counted twice; a null socket is not tracked.
  if (socket != nullptr && table.find(socket) == nullptr) table.admit(socket);
}

void MediaConnections::on_request_read(SoupServer*, SoupServerMessage* msg, gpointer self) {
  auto& table = *static_cast<MediaConnections*>(self);
  if (Connection* connection = table.find(soup_server_message_get_socket(msg))) connection->busy = true;
}

void MediaConnections::on_request_done(SoupServer*, SoupServerMessage* msg, gpointer self) {
  auto& table = *static_cast<MediaConnections*>(self);
  if (Connection* connection = table.find(soup_server_message_get_socket(msg))) {
    connection->busy = false;
    // The idle clock restarts when a request ends, whether it finished or was aborted.
    connection->idle_since = g_get_monotonic_time();
  }
}

gboolean MediaConnections::on_sweep(gpointer self) {
  auto& table = *static_cast<MediaConnections*>(self);
  // The timeout is converted to microseconds to match g_get_monotonic_time.
  const gint64 limit = std::chrono::microseconds(table.limits_.idle_timeout).count();
  const gint64 now = g_get_monotonic_time();
  for (auto& connection : table.connections_)
    if (!connection.busy && !connection.shut && now - connection.idle_since >= limit) table.shut(connection);
  return G_SOURCE_CONTINUE;
}

void MediaConnections::on_socket_finalized(gpointer self, GObject* socket) {
  auto& connections = static_cast<MediaConnections*>(self)->connections_;
  // Entries are matched by address, since the socket is already being finalized.
  std::erase_if(connections, [socket](const Connection& c) { return G_OBJECT(c.socket) == socket; });
}

}  // namespace klarvo::shell
