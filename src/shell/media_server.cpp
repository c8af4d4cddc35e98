/*
 * Runs a loopback HTTP server on a thread of its own that answers GET and HEAD for the parking
 * silence or for admitted local files, honouring single byte ranges. start makes a random token
 * and builds a Loop holding the serving context and a private GLib main context. It then blocks
 * until the thread reports the bound port or a failure. For each request, serve checks the token
 * path, admission, file type and range before handing the open descriptor to send_file_body. The
 * admitted set is written through MediaServer's admit calls and read by serve on the server
 * thread.
 */
#include "shell/media_server.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <thread>

#include <libsoup/soup.h>

#include "core/unique_fd.hpp"
#include "shell/file_response.hpp"
#include "shell/media_connections.hpp"
#include "shell/media_request.hpp"
#include "shell/owned.hpp"

namespace klarvo::shell {
namespace {

// 32 random bytes from the kernel, as hex.
Result<std::string> random_token() {
  guint8 bytes[32];
  UniqueFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!fd) return fail("cannot open /dev/urandom");
  std::size_t got = 0;
  // read may return fewer bytes than asked, so it loops until all 32 are filled; zero or an error
  // fails rather than yielding a short token.
  while (got < sizeof bytes) {
    const ssize_t n = ::read(fd.get(), bytes + got, sizeof bytes - got);
    if (n <= 0) return fail("cannot read /dev/urandom");
    got += static_cast<std::size_t>(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string token;
  // Each byte becomes two hex digits, high nibble first, so the token is 64 characters; e.g. 0x3c
  // gives "3c".
  for (guint8 b : bytes) {
    token += hex[b >> 4];
    token += hex[b & 15];
  }
  return token;
}

// The type comes from the text after the last dot, compared case-insensitively: "Song.MP3" gives
// audio/mpeg, while "/a.b/song" gives the tail "b/song" and so application/octet-stream.
const char* media_type_for(const std::string& path) {
  const auto dot = path.rfind('.');
  if (dot != std::string::npos) {
    const std::string ext = path.substr(dot + 1);
    if (g_ascii_strcasecmp(ext.c_str(), "mp3") == 0) return "audio/mpeg";
    if (g_ascii_strcasecmp(ext.c_str(), "m4a") == 0) return "audio/mp4";
    if (g_ascii_strcasecmp(ext.c_str(), "wav") == 0) return "audio/wav";
  }
  return "application/octet-stream";
}

// files points at the owning MediaServer's admitted set, and token is a copy of its token, both
// set in start.
struct ServeContext {
  const AdmittedFiles* files;
  std::string token;
};

// Answers with an empty text/plain body; the static empty buffer needs no freeing.
void refuse(SoupServerMessage* msg, guint status) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, "", 0);
}

void serve(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  const auto& context = *static_cast<ServeContext*>(data);
  const char* method = soup_server_message_get_method(msg);
  // Comparing pointers works because libsoup interns method names, and the SOUP_METHOD_ macros
  // name those interned strings.
  const bool head = method == SOUP_METHOD_HEAD;
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  if (method != SOUP_METHOD_GET && !head) {
    soup_message_headers_replace(headers, "Allow", "GET, HEAD");
    return refuse(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
  }

  // libsoup has decoded the path (and refused ".." segments and NULs).
  const char* raw_path = g_uri_get_path(soup_server_message_get_uri(msg));
  const auto path = file_for_request_path(context.token, raw_path ? raw_path : "");
  // Any path not under "/<token>/" gets 404, the same answer as for a file that does not exist.
  if (!path) return refuse(msg, SOUP_STATUS_NOT_FOUND);
  // The parking source is matched before the admission check because it is no file on disk; GET
  // gets the static bytes, HEAD only their type and length.
  if (*path == parking_source_name) {
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    const std::string& silence = parking_source_bytes();
    if (!head) return soup_server_message_set_response(msg, "audio/wav", SOUP_MEMORY_STATIC, silence.data(), silence.size());
    soup_message_headers_set_content_type(headers, "audio/wav", nullptr);
    soup_message_headers_set_content_length(headers, static_cast<goffset>(silence.size()));
    return;
  }
  if (!context.files->contains(*path)) return refuse(msg, SOUP_STATUS_FORBIDDEN);

  UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  // fstat on the opened descriptor checks the very file that will be served; directories and other
  // non-regular files get 404.
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return refuse(msg, SOUP_STATUS_NOT_FOUND);
  // A file still being written is announced at the size it will have; its
  // body waits for what is not written yet.
  const auto growing = context.files->growing_size(*path);
  // e.g. a file admitted as growing with final_bytes 5000 but only 1200 bytes on disk is announced
  // as 5000 long, and ranges are judged against 5000.
  const auto size = growing ? *growing : static_cast<std::uint64_t>(info.st_size);

  soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");

  SoupMessageHeaders* request_headers = soup_server_message_get_request_headers(msg);
  const char* range_header = soup_message_headers_get_one(request_headers, "Range");
  const auto range = answer_range(range_header ? std::optional<std::string_view>(range_header) : std::nullopt, size);

  if (range.kind == ByteRangeAnswer::Kind::unsatisfiable) {
    soup_message_headers_replace(headers, "Content-Range", ("bytes */" + std::to_string(size)).c_str());
    return refuse(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE);
  }

  std::uint64_t first = 0;
  std::uint64_t length = size;
  if (range.kind == ByteRangeAnswer::Kind::partial) {
    first = range.first;
    // Both ends are inclusive, so "bytes=100-199" gives first 100 and length 100.
    length = range.last - range.first + 1;
    soup_message_headers_set_content_range(headers, static_cast<goffset>(range.first), static_cast<goffset>(range.last),
                                           static_cast<goffset>(size));
    soup_server_message_set_status(msg, SOUP_STATUS_PARTIAL_CONTENT, nullptr);
  } else {
    // The whole file is the answer: libsoup must not cut it by the Range
    // header it was not meant to honour (several ranges, malformed ones).
    soup_message_headers_remove(request_headers, "Range");
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  }
  soup_message_headers_set_content_type(headers, media_type_for(*path), nullptr);
  soup_message_headers_set_content_length(headers, static_cast<goffset>(length));
  // HEAD stops with the headers only, and an empty body has nothing to read.
  if (head || length == 0) return;

  std::function<bool()> still_growing;
  // Only a growing file gets the check; it asks the admitted set anew on each call, so an
  // end_growing from another thread is seen. It holds the files pointer and its own copy of the
  // path.
  if (growing) still_growing = [files = context.files, file = *path] { return files->growing_size(file).has_value(); };
  send_file_body(msg, std::move(fd), first, length, std::move(still_growing));
}

// On the server's thread, its context pushed: binds, reports the port (or
// the failure) to bound, and serves until the loop is quit. The server and
// its connections' table go before the context is popped.
void serve_until_quit(ServeContext& context, ConnectionLimits limits, GMainLoop* main_loop,
                      std::promise<Result<guint>>& bound) {
  const auto soup = take(soup_server_new("server-header", "", nullptr));
  MediaConnections connections(soup.get(), limits);
  // A null path makes serve the handler for every request path; the Loop owns the context, so no
  // destroy function is given.
  soup_server_add_handler(soup.get(), nullptr, serve, &context, nullptr);
  // Port 0 on the IPv4 loopback lets the kernel pick a free port, which is read back below from
  // the server's URIs.
  const auto address = take(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  const auto socket_address = take(g_inet_socket_address_new(address.get(), 0));
  GError* error = nullptr;
  const gboolean listening =
      soup_server_listen(soup.get(), socket_address.get(), static_cast<SoupServerListenOptions>(0), &error);
  if (!listening) {
    const auto failure = take(error);
    // Setting bound lets start stop waiting; the GError is freed by its Owned.
    bound.set_value(fail(std::string("media server: ") + failure->message));
    return;
  }
  const auto uris = take(soup_server_get_uris(soup.get()));
  guint port = 0;
  // Each URI in the list is taken and freed, and the list cells go with uris, but only the first
  // URI's port is kept.
  for (GSList* item = uris.get(); item != nullptr; item = item->next) {
    const auto uri = take(static_cast<GUri*>(item->data));
    if (item == uris.get()) port = static_cast<guint>(g_uri_get_port(uri.get()));
  }
  bound.set_value(port);
  // Runs until the Loop's destructor quits the loop; the listeners are then closed while this
  // thread's context is still pushed.
  g_main_loop_run(main_loop);
  soup_server_disconnect(soup.get());
}

}  // namespace

// Holds everything the server thread uses at a fixed heap address. The destructor quits and joins
// only while main_loop is set, because start resets it after a failed bind has already ended the
// thread.
struct MediaServer::Loop {
  ServeContext context;
  ConnectionLimits limits;
  Owned<GMainContext> main_context;
  Owned<GMainLoop> main_loop;  // null once the thread has ended
  std::thread thread;

  ~Loop() {
    if (main_loop) {
      g_main_loop_quit(main_loop.get());
      if (thread.joinable()) thread.join();
    }
  }
};

Result<std::unique_ptr<MediaServer>> MediaServer::start(ConnectionLimits limits) {
  auto token = random_token();
  if (!token) return fail(token.error());

  std::unique_ptr<MediaServer> server(new MediaServer());
  server->token_ = *token;
  server->loop_ = std::make_unique<Loop>();
  Loop& loop = *server->loop_;
  loop.context = {&server->files_, server->token_};
  loop.limits = limits;
  loop.main_context = take(g_main_context_new());
  loop.main_loop = take(g_main_loop_new(loop.main_context.get(), FALSE));

  // The server lives entirely on its own thread: created, bound and run there,
  // so its sources belong to that thread's context.
  std::promise<Result<guint>> bound;
  auto port = bound.get_future();
  // The thread captures bound by reference; start blocks on port.get() below, and the thread sets
  // bound before it runs the loop, so bound still exists when it is set.
  loop.thread = std::thread([&loop, &bound] {
    // Pushing the context makes the server's sources attach here rather than to the default
    // context.
    g_main_context_push_thread_default(loop.main_context.get());
    serve_until_quit(loop.context, loop.limits, loop.main_loop.get(), bound);
    g_main_context_pop_thread_default(loop.main_context.get());
  });

  auto result = port.get();
  if (!result) {
    // The thread has already returned after a failure; resetting main_loop keeps ~Loop from
    // quitting or joining again.
    loop.thread.join();
    loop.main_loop.reset();
    return fail(result.error());
  }
  server->origin_ = "http://127.0.0.1:" + std::to_string(*result);
  server->url_base_ = server->origin_ + "/" + server->token_ + "/";
  return server;
}

// loop_ is the last member, so it is destroyed first, which stops and joins the thread before
// files_, which the thread reads, goes.
MediaServer::~MediaServer() = default;

}  // namespace klarvo::shell
