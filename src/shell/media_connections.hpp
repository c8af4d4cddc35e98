#pragma once
// Keeps the media server's connections in bounds: at most a fixed number are
// open at once, and one that has waited for a request longer than the idle
// timeout is closed. A local process without the token can then neither run
// the app out of descriptors nor hold connections for good. A connection
// whose response is still being sent (a paused player stops reading) is never
// idle. Server thread only; made on it, with its thread-default context set.

#include <chrono>
#include <cstddef>
#include <vector>

#include <libsoup/soup.h>

#include "shell/owned.hpp"

namespace klarvo::shell {

struct ConnectionLimits {
  std::size_t max_connections = 64;
  std::chrono::milliseconds idle_timeout{20000};
};

class MediaConnections {
 public:
  MediaConnections(SoupServer* server, ConnectionLimits limits);
  ~MediaConnections();
  MediaConnections(const MediaConnections&) = delete;
  MediaConnections& operator=(const MediaConnections&) = delete;

 private:
  struct Connection {
    GSocket* socket;        // weak; the entry goes when the socket is finalized
    bool busy = false;      // a request has been read and is being answered
    bool shut = false;      // shut down by us; no longer counted
    gint64 idle_since = 0;  // monotonic microseconds
  };

  static void on_request_started(SoupServer*, SoupServerMessage* msg, gpointer self);
  static void on_request_read(SoupServer*, SoupServerMessage* msg, gpointer self);
  static void on_request_done(SoupServer*, SoupServerMessage* msg, gpointer self);
  static void on_socket_finalized(gpointer self, GObject* socket);
  static gboolean on_sweep(gpointer self);

  Connection* find(GSocket* socket);
  void admit(GSocket* socket);
  void shut(Connection& connection);

  Owned<SoupServer> server_;
  ConnectionLimits limits_;
  std::vector<Connection> connections_;
  Owned<GSource> sweep_;
};

}  // namespace klarvo::shell
