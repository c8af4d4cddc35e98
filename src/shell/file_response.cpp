#include "shell/file_response.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "shell/owned.hpp"

namespace klarvo::shell {
namespace {

// One read per piece; the connection takes each before the next is read.
constexpr std::size_t piece_bytes = 64 * 1024;

struct FileBody {
  UniqueFd file;
  std::uint64_t offset;
  std::uint64_t remaining;
};

// Appends the next piece, and marks the body complete once the last one is
// in, so that libsoup never waits for more.
void append_next_piece(SoupServerMessage* msg, FileBody& body) {
  SoupMessageBody* out = soup_server_message_get_response_body(msg);
  if (body.remaining == 0) return;
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(body.remaining, piece_bytes));
  auto piece = take(static_cast<gchar*>(g_malloc(want)));
  ssize_t got;
  do {
    got = ::pread(body.file.get(), piece.get(), want, static_cast<off_t>(body.offset));
  } while (got < 0 && errno == EINTR);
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
  append_next_piece(msg, *static_cast<FileBody*>(data));
  // libsoup pauses a message whose body has nothing more to write yet.
  soup_server_message_unpause(msg);
}

}  // namespace

void send_file_body(SoupServerMessage* msg, UniqueFd file, std::uint64_t first, std::uint64_t length) {
  // Pieces already written are dropped, and libsoup, seeing no accumulated
  // body, leaves the request's Range header alone.
  soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
  auto& body = attach_new<FileBody>(msg, "klarvo-file-body", std::move(file), first, length);
  g_signal_connect(msg, "wrote-chunk", G_CALLBACK(on_wrote_chunk), &body);
  append_next_piece(msg, body);
}

}  // namespace klarvo::shell
