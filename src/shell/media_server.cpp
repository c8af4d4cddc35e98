#include "shell/media_server.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <thread>

#include <libsoup/soup.h>

#include "core/unique_fd.hpp"
#include "shell/byte_range.hpp"
#include "shell/file_response.hpp"
#include "shell/media_connections.hpp"

namespace klarvo::shell {
namespace {

// 32 random bytes from the kernel, as hex.
Result<std::string> random_token() {
  guint8 bytes[32];
  UniqueFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!fd) return fail("cannot open /dev/urandom");
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::read(fd.get(), bytes + got, sizeof bytes - got);
    if (n <= 0) return fail("cannot read /dev/urandom");
    got += static_cast<std::size_t>(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string token;
  for (guint8 b : bytes) {
    token += hex[b >> 4];
    token += hex[b & 15];
  }
  return token;
}

const char* media_type_for(const std::string& path) {
  const auto dot = path.rfind('.');
  if (dot != std::string::npos) {
    const std::string ext = path.substr(dot + 1);
    if (g_ascii_strcasecmp(ext.c_str(), "mp3") == 0) return "audio/mpeg";
    if (g_ascii_strcasecmp(ext.c_str(), "m4a") == 0) return "audio/mp4";
  }
  return "application/octet-stream";
}

struct ServeContext {
  const AdmittedFiles* files;
  std::string token;
};

void refuse(SoupServerMessage* msg, guint status) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, "", 0);
}

void serve(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  const auto& context = *static_cast<ServeContext*>(data);
  const char* method = soup_server_message_get_method(msg);
  const bool head = method == SOUP_METHOD_HEAD;
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  if (method != SOUP_METHOD_GET && !head) {
    soup_message_headers_replace(headers, "Allow", "GET, HEAD");
    return refuse(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
  }

  // libsoup has decoded the path (and refused ".." segments and NULs).
  const char* raw_path = g_uri_get_path(soup_server_message_get_uri(msg));
  const auto path = file_for_request_path(context.token, raw_path ? raw_path : "");
  if (!path) return refuse(msg, SOUP_STATUS_NOT_FOUND);
  if (!context.files->contains(*path)) return refuse(msg, SOUP_STATUS_FORBIDDEN);

  UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info{};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
    return refuse(msg, SOUP_STATUS_NOT_FOUND);
  const auto size = static_cast<std::uint64_t>(info.st_size);

  soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");

  SoupMessageHeaders* request_headers = soup_server_message_get_request_headers(msg);
  const char* range_header = soup_message_headers_get_one(request_headers, "Range");
  const auto range = answer_range(
      range_header ? std::optional<std::string_view>(range_header) : std::nullopt, size);

  if (range.kind == ByteRangeAnswer::Kind::unsatisfiable) {
    soup_message_headers_replace(headers, "Content-Range",
                                 ("bytes */" + std::to_string(size)).c_str());
    return refuse(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE);
  }

  std::uint64_t first = 0;
  std::uint64_t length = size;
  if (range.kind == ByteRangeAnswer::Kind::partial) {
    first = range.first;
    length = range.last - range.first + 1;
    soup_message_headers_set_content_range(headers, static_cast<goffset>(range.first),
                                           static_cast<goffset>(range.last),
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
  if (head || length == 0) return;

  send_file_body(msg, std::move(fd), first, length);
}

}  // namespace

struct MediaServer::Loop {
  ServeContext context;
  ConnectionLimits limits;
  GMainContext* main_context = nullptr;
  GMainLoop* main_loop = nullptr;
  std::thread thread;

  ~Loop() {
    if (main_loop != nullptr) {
      g_main_loop_quit(main_loop);
      if (thread.joinable()) thread.join();
      g_main_loop_unref(main_loop);
    }
    if (main_context != nullptr) g_main_context_unref(main_context);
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
  loop.main_context = g_main_context_new();
  loop.main_loop = g_main_loop_new(loop.main_context, FALSE);

  // The server lives entirely on its own thread: created, bound and run there,
  // so its sources belong to that thread's context.
  std::promise<Result<guint>> bound;
  auto port = bound.get_future();
  loop.thread = std::thread([&loop, &bound] {
    g_main_context_push_thread_default(loop.main_context);
    SoupServer* soup = soup_server_new("server-header", "", nullptr);
    auto connections = std::make_unique<MediaConnections>(soup, loop.limits);
    soup_server_add_handler(soup, nullptr, serve, &loop.context, nullptr);
    GInetAddress* address = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* socket_address = g_inet_socket_address_new(address, 0);
    g_object_unref(address);
    GError* error = nullptr;
    const gboolean listening = soup_server_listen(soup, socket_address,
                                                  static_cast<SoupServerListenOptions>(0), &error);
    g_object_unref(socket_address);
    if (!listening) {
      bound.set_value(fail(std::string("media server: ") + error->message));
      g_error_free(error);
      connections.reset();
      g_object_unref(soup);
      g_main_context_pop_thread_default(loop.main_context);
      return;
    }
    GSList* uris = soup_server_get_uris(soup);
    const guint port = uris ? static_cast<guint>(g_uri_get_port(static_cast<GUri*>(uris->data))) : 0;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    bound.set_value(port);
    g_main_loop_run(loop.main_loop);
    soup_server_disconnect(soup);
    connections.reset();
    g_object_unref(soup);
    g_main_context_pop_thread_default(loop.main_context);
  });

  auto result = port.get();
  if (!result) {
    loop.thread.join();
    g_main_loop_unref(loop.main_loop);
    loop.main_loop = nullptr;
    return fail(result.error());
  }
  server->origin_ = "http://127.0.0.1:" + std::to_string(*result);
  server->url_base_ = server->origin_ + "/" + server->token_ + "/";
  return server;
}

MediaServer::~MediaServer() = default;

}  // namespace klarvo::shell
