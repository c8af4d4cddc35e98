#include "shell/file_response.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "shell/owned.hpp"

namespace klarvo::shell {
namespace {

// One read per piece; the connection takes each before the next is read.
constexpr std::size_t piece_bytes = 64 * 1024;

// How long a body waits at the end of a growing file before it reads again:
// the writer adds a preview's worth of samples in well under this.
constexpr guint growing_retry_ms = 10;

struct FileBody {
  UniqueFd file;
  std::uint64_t offset;
  std::uint64_t remaining;
  std::function<bool()> still_growing;  // empty for a complete file
  GSource* retry = nullptr;             // set while waiting for a growing file

  ~FileBody() {
    if (!retry) return;
    g_source_destroy(retry);
    g_source_unref(retry);
  }
};

void append_next_piece(SoupServerMessage* msg, FileBody& body);

gboolean on_retry(gpointer data) {
  auto* msg = static_cast<SoupServerMessage*>(data);
  auto* body = static_cast<FileBody*>(g_object_get_data(G_OBJECT(msg), "klarvo-file-body"));
  g_source_unref(body->retry);
  body->retry = nullptr;
  append_next_piece(msg, *body);
  if (!body->retry) soup_server_message_unpause(msg);
  return G_SOURCE_REMOVE;
}

// Reads again a little later, on the server thread; the source goes with the
// body, so it never outlives the message.
void wait_for_growth(SoupServerMessage* msg, FileBody& body) {
  body.retry = g_timeout_source_new(growing_retry_ms);
  g_source_set_callback(body.retry, on_retry, msg, nullptr);
  g_source_attach(body.retry, g_main_context_get_thread_default());
}

// Appends the next piece, and marks the body complete once the last one is
// in, so that libsoup never waits for more. At the end of a file still being
// written it appends nothing and waits for more instead.
void append_next_piece(SoupServerMessage* msg, FileBody& body) {
  SoupMessageBody* out = soup_server_message_get_response_body(msg);
  if (body.remaining == 0) return;
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(body.remaining, piece_bytes));
  auto piece = take(static_cast<gchar*>(g_malloc(want)));
  // Asked before reading: once the writer says it is done, everything it
  // wrote is there for the read that follows.
  const bool may_grow = body.still_growing && body.still_growing();
  ssize_t got;
  do {
    got = ::pread(body.file.get(), piece.get(), want, static_cast<off_t>(body.offset));
  } while (got < 0 && errno == EINTR);
  if (got == 0 && may_grow) return wait_for_growth(msg, body);
  if (got <= 0) {  // the file shrank, or cannot be read any more
    body.remaining = 0;
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
  } else {
    soup_message_body_append(out, SOUP_MEMORY_TAKE, piece.release(), static_cast<gsize>(got));
    body.offset += static_cast<std::uint64_t>(got);
    body.remaining -= static_cast<std::uint64_t>(got);
  }
  if (body.remaining == 0) soup_message_body_complete(out);
}

void on_wrote_chunk(SoupServerMessage* msg, gpointer data) {
  auto& body = *static_cast<FileBody*>(data);
  append_next_piece(msg, body);
  // libsoup pauses a message whose body has nothing more to write yet; one
  // waiting for a growing file is unpaused once the piece is there.
  if (!body.retry) soup_server_message_unpause(msg);
}

}  // namespace

void send_file_body(SoupServerMessage* msg, UniqueFd file, std::uint64_t first, std::uint64_t length,
                    std::function<bool()> still_growing) {
  // Pieces already written are dropped, and libsoup, seeing no accumulated
  // body, leaves the request's Range header alone.
  soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
  auto& body = attach_new<FileBody>(msg, "klarvo-file-body", std::move(file), first, length, std::move(still_growing));
  g_signal_connect(msg, "wrote-chunk", G_CALLBACK(on_wrote_chunk), &body);
  append_next_piece(msg, body);
}

}  // namespace klarvo::shell
