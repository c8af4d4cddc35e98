// The media server as the web view meets it: raw HTTP/1.1 over loopback.
#include "shell/media_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "core/unique_fd.hpp"
#include "fixtures.hpp"

namespace klarvo::shell {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_file;

// Keeps only letters, digits and "-_.~" as they are and writes every other byte as % and two
// uppercase hex digits. For example, "/a b" becomes "%2Fa%20b", so a whole absolute path travels
// as one segment.
std::string percent_encoded(const std::string& text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (g_ascii_isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

struct Response {
  int status = 0;
  // Lower-cased names make lookups independent of how the server capitalises its headers.
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool ended_early = false;  // the connection closed before Content-Length bytes came

  std::optional<std::string> header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::nullopt : std::optional(it->second);
  }
};

// One client connection; every read gives up after 20 s.
class Connection {
 public:
  // Only the port is taken from the origin, after its last colon. The address is always loopback.
  explicit Connection(const std::string& origin) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const auto port = static_cast<std::uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1)));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // SO_RCVTIMEO makes a blocked read fail after 20 s, so a server that stops sending fails the
    // test instead of hanging it.
    const timeval timeout{20, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // A failed connect is recorded rather than asserted, so each test decides with connected().
    connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }

  bool connected() const { return connected_; }

  // An ASSERT inside a helper returns only from the helper, so the test goes on after a failed or
  // short write.
  void send(const std::string& text) { ASSERT_EQ(::write(fd_.get(), text.data(), text.size()), ssize_t(text.size())); }

  void get(const std::string& target, const std::string& extra_headers = "") {
    // Sends only a Host header plus any extra lines the caller gives, already ending in CRLF. The
    // empty line ends the request head.
    send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + "\r\n");
  }

  // Status line and headers, then at most body_limit bytes of the body.
  Response read_response(std::size_t body_limit = std::string::npos) {
    Response response;
    std::string head;
    // Reads until the empty line that ends the head. If the connection ends first, a Response with
    // status 0 comes back.
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (!fill()) return response;
      head += std::exchange(buffer_, {});
    }
    const auto end = head.find("\r\n\r\n");
    // Whatever arrived after the head is already body, so it goes back into buffer_ for the body
    // loop to count.
    buffer_ = head.substr(end + 4);
    head.resize(end);
    // The status code is the three characters after "HTTP/1.1 ", at offsets 9 to 11.
    response.status = std::stoi(head.substr(9, 3));
    // The search starts at the end of the status line, so that line is skipped. Each later line is
    // split at its first colon, and the value starts at the first non-space after it.
    for (std::size_t at = head.find("\r\n"); at != std::string::npos;) {
      const auto next = head.find("\r\n", at + 2);
      const std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
      const auto colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (char& c : name) c = g_ascii_tolower(c);
      response.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
      at = next;
    }
    const auto length = response.header("content-length");
    // Reads the smaller of Content-Length (0 when absent) and body_limit. For example, a 32 MiB
    // response read with a 64 KiB limit takes 64 KiB and leaves the rest on the socket.
    const std::size_t wanted = std::min<std::size_t>(length ? std::stoull(*length) : 0, body_limit);
    while (buffer_.size() < wanted) {
      if (!fill()) {
        response.ended_early = true;
        break;
      }
    }
    response.body = buffer_.substr(0, wanted);
    // Bytes past the wanted length stay buffered for read_rest.
    buffer_.erase(0, wanted);
    return response;
  }

  // The rest of a body whose first bytes read_response took.
  Response read_rest(Response response) {
    // Assumes a Content-Length header, as read_rest only continues responses that announced one.
    const std::size_t wanted = std::stoull(*response.header("content-length"));
    while (response.body.size() + buffer_.size() < wanted) {
      if (!fill()) {
        response.ended_early = true;
        break;
      }
    }
    // Takes no more than the announced length, counting what the body already holds.
    response.body += buffer_.substr(0, wanted - response.body.size());
    buffer_.clear();
    return response;
  }

  // The server closed this connection (within wait).
  bool closed_by_server(std::chrono::milliseconds wait) {
    // A socket that turns readable within wait and then gives a zero-byte recv was closed in
    // order. Data, a reset or no event within wait all count as not closed.
    pollfd ready{fd_.get(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) != 1) return false;
    char byte;
    return ::recv(fd_.get(), &byte, 1, MSG_DONTWAIT) == 0;
  }

 private:
  // End of stream, an error or the 20 s receive timeout all end the filling.
  bool fill() {
    char chunk[65536];
    const ssize_t got = ::read(fd_.get(), chunk, sizeof chunk);
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  UniqueFd fd_;
  bool connected_ = false;
  std::string buffer_;
};

class MediaServerTest : public ::testing::Test {
 protected:
  // GLib's criticals and warnings end the test (libsoup reports misuse with them).
  void SetUp() override {
    // Makes warnings and criticals abort, so misuse reported through GLib logging fails the test
    // where it happens.
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
  }

  void start(ConnectionLimits limits = {}) {
    auto started = MediaServer::start(limits);
    // The error text is printed when the server cannot start.
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
  }

  // An admitted file of the given bytes.
  std::string admitted(const std::string& name, const std::string& bytes) {
    const auto file = (dir / name).string();
    write_file(file, bytes);
    // The file is written before it is admitted, so it is complete before it can be requested.
    server->admit(file);
    return file;
  }

  // The token is the first segment, and the encoded absolute path follows it after one slash. The
  // server decodes this back to "/token//path".
  std::string target(const std::string& file) const { return "/" + server->token() + "/" + percent_encoded(file); }

  TempDir dir;
  std::unique_ptr<MediaServer> server;
};

// Letters cycle a to z by offset (byte 27 is 'b'), so a range taken from the wrong offset shows up
// as a mismatch.
std::string numbered_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>('a' + i % 26);
  return bytes;
}

TEST_F(MediaServerTest, SendsExactlyTheBytesItAnnouncesForEveryRangeHeader) {
  start();
  const std::string bytes = numbered_bytes(100);
  const auto file = admitted("song.mp3", bytes);
  struct Case {
    const char* range;  // nullptr: no Range header
    int status;
    std::string body;
    std::optional<std::string> content_range;
  };
  const Case cases[] = {
      {nullptr, 200, bytes, std::nullopt},
      {"bytes=2-5", 206, bytes.substr(2, 4), "bytes 2-5/100"},
      {"bytes=-3", 206, bytes.substr(97), "bytes 97-99/100"},
      {"bytes=90-", 206, bytes.substr(90), "bytes 90-99/100"},
      // Served whole: libsoup must not cut these up after the handler.
      {"bytes=0-1,5-6", 200, bytes, std::nullopt},
      {"bytes=99999999999999999999999-", 200, bytes, std::nullopt},
      {"bytes=5-2", 200, bytes, std::nullopt},
      {"bytes=100-", 416, "", "bytes */100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range ? c.range : "(no Range)");
    Connection connection(server->origin());
    ASSERT_TRUE(connection.connected());
    connection.get(target(file), c.range ? std::string("Range: ") + c.range + "\r\n" : "");
    const Response response = connection.read_response();
    EXPECT_EQ(response.status, c.status);
    // For every case the announced Content-Length must equal the bytes that actually arrive.
    EXPECT_EQ(response.header("content-length"), std::to_string(c.body.size()));
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.header("content-range"), c.content_range);
    if (c.status != 416) {
      EXPECT_EQ(response.header("content-type"), "audio/mpeg");
    }
  }
}

TEST_F(MediaServerTest, AFileCutShortWhileBeingSentEndsTheResponseEarly) {
  start();
  // At 32 MiB, most of the body is still unsent when the test reads its first 64 KiB and cuts the
  // file.
  const std::size_t size = 32 * 1024 * 1024;
  const auto file = admitted("long.mp3", numbered_bytes(size));
  Connection connection(server->origin());
  connection.get(target(file));
  Response response = connection.read_response(64 * 1024);
  ASSERT_EQ(response.status, 200);
  ASSERT_EQ(response.body.size(), 64u * 1024);
  // The file is cut to 1000 bytes while the response still announces 32 MiB.
  ASSERT_EQ(::truncate(file.c_str(), 1000), 0);

  response = connection.read_rest(std::move(response));
  // The server closes the connection before the announced length rather than sending filler. The
  // first 1000 bytes still match the file.
  EXPECT_TRUE(response.ended_early);
  EXPECT_LT(response.body.size(), size);
  EXPECT_EQ(response.body.substr(0, 1000), numbered_bytes(1000));

  // The server is still there, and serves what the file now holds.
  Connection again(server->origin());
  again.get(target(file));
  const Response now = again.read_response();
  EXPECT_EQ(now.status, 200);
  EXPECT_EQ(now.body, numbered_bytes(1000));
}

// Appends bytes to a file in pieces, a few milliseconds apart, as a render does.
void append_slowly(const std::string& file, const std::string& bytes, std::size_t pieces) {
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  ASSERT_TRUE(fd);
  // Adding one rounds the piece size up, so about `pieces` writes cover all the bytes. Here 306200
  // / 40 + 1 = 7656, which gives 40 writes with a shorter last one.
  const std::size_t piece = bytes.size() / pieces + 1;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    std::this_thread::sleep_for(5ms);
    const auto part = bytes.substr(at, piece);
    ASSERT_EQ(::write(fd.get(), part.data(), part.size()), ssize_t(part.size()));
  }
}

TEST_F(MediaServerTest, AGrowingFileIsServedAtItsFinalSizeAsItsBytesArrive) {
  start();
  const std::string bytes = numbered_bytes(300 * 1024);
  const std::size_t written_first = 1000;
  const auto file = (dir / "stretch.wav").string();
  write_file(file, bytes.substr(0, written_first));
  // Announces the final size of a file still being written, so responses carry that size before
  // the bytes exist.
  server->admit_growing(file, bytes.size());

  // The whole file, and a range that lies entirely beyond what is written yet.
  Connection whole(server->origin());
  whole.get(target(file));
  Connection tail(server->origin());
  // Offset 250000 lies far beyond the first 1000 bytes, so this response can only finish as the
  // writer appends.
  tail.get(target(file), "Range: bytes=250000-\r\n");
  std::thread writer([&] {
    append_slowly(file, bytes.substr(written_first), 40);
    // Admitting the file again after the last append marks it complete.
    server->admit(file);  // complete
  });
  // Both requests were sent before the writer started, so these reads run while the file is still
  // growing.
  const Response all = whole.read_response();
  const Response end = tail.read_response();
  writer.join();

  EXPECT_EQ(all.status, 200);
  EXPECT_EQ(all.header("content-length"), std::to_string(bytes.size()));
  EXPECT_EQ(all.header("content-type"), "audio/wav");
  EXPECT_FALSE(all.ended_early);
  EXPECT_TRUE(all.body == bytes) << "the body differs from the file";
  EXPECT_EQ(end.status, 206);
  // The range runs to the final size, 307200 bytes: "bytes 250000-307199/307200".
  EXPECT_EQ(end.header("content-range"), "bytes 250000-" + std::to_string(bytes.size() - 1) + "/" + std::to_string(bytes.size()));
  EXPECT_TRUE(end.body == bytes.substr(250000)) << "the range differs from the file";
}

TEST_F(MediaServerTest, AGrowingFileThatStopsShortEndsTheResponseInsteadOfWaiting) {
  start();
  const std::string bytes = numbered_bytes(10000);
  const auto file = (dir / "stretch.wav").string();
  write_file(file, bytes.substr(0, 4000));
  server->admit_growing(file, bytes.size());
  Connection connection(server->origin());
  connection.get(target(file));
  // Reads only the 4000 bytes that exist. Reading further would block until the server acts.
  Response response = connection.read_response(4000);
  ASSERT_EQ(response.status, 200);
  ASSERT_EQ(response.body, bytes.substr(0, 4000));

  // The render failed: the file is removed and will never grow.
  ASSERT_EQ(::unlink(file.c_str()), 0);
  // end_growing says that no more bytes will come. The response announced 10000 bytes and then
  // closes after 4000.
  server->end_growing(file);
  response = connection.read_rest(std::move(response));
  EXPECT_TRUE(response.ended_early);
  EXPECT_EQ(response.body, bytes.substr(0, 4000));
}

// The page parks its player on this; no file is read for it.
TEST_F(MediaServerTest, ServesItsOwnSilenceToParkThePlayerOn) {
  start();
  Connection connection(server->origin());
  connection.get("/" + server->token() + "/silence.wav");
  const Response response = connection.read_response();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.header("content-type"), "audio/wav");
  const std::string& body = response.body;
  // A 44-byte header plus 4410 frames of 4 bytes each (two 16-bit channels).
  ASSERT_EQ(body.size(), 44u + 4410u * 4u) << "a tenth of a second of 16-bit stereo at 44.1 kHz";
  // Reads a little-endian 32-bit field at the given offset, the byte order WAV uses.
  const auto word = [&body](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(body[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(body[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(body[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(body[at + 3])) << 24;
  };
  EXPECT_EQ(body.substr(0, 4), "RIFF");
  // The RIFF size counts everything after its first 8 bytes, and the data size counts everything
  // after the 44-byte header.
  EXPECT_EQ(word(4), body.size() - 8);
  EXPECT_EQ(body.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(body.substr(36, 4), "data");
  EXPECT_EQ(word(40), body.size() - 44);
  EXPECT_EQ(body.find_first_not_of('\0', 44), std::string::npos) << "nothing but silence after the header";

  Connection stranger(server->origin());
  stranger.get("/not-the-token/silence.wav");
  // A wrong token gets 404 even for the built-in silence.
  EXPECT_EQ(stranger.read_response().status, 404);
}

TEST_F(MediaServerTest, IdleConnectionsCannotCrowdOutThePage) {
  // 60 connections against a limit of 8, with a 20 s idle timeout, so the timeout cannot be what
  // makes room within this test.
  start({.max_connections = 8, .idle_timeout = 20s});
  const auto file = admitted("song.mp3", numbered_bytes(100));
  // Connections that never send a request, as any local process could open.
  std::vector<std::unique_ptr<Connection>> idle;
  for (int i = 0; i < 60; ++i) {
    idle.push_back(std::make_unique<Connection>(server->origin()));
    ASSERT_TRUE(idle.back()->connected());
    std::this_thread::sleep_for(2ms);  // within the listening socket's backlog
  }
  // The page's request is answered; connections are accepted in order, so
  // every idle one has been seen by then.
  Connection page(server->origin());
  page.get(target(file));
  // The page's request is answered in full even with 60 idle connections open.
  EXPECT_EQ(page.read_response().body, numbered_bytes(100));

  // The ones made room for are closed at once.
  std::size_t still_open = idle.size();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::vector<bool> closed(idle.size(), false);
  // Polls every connection every 20 ms for up to 10 s, until at most 8 remain. A connection
  // already seen closed is not polled again.
  while (still_open > 8 && std::chrono::steady_clock::now() < deadline) {
    for (std::size_t i = 0; i < idle.size(); ++i)
      if (!closed[i] && idle[i]->closed_by_server(0ms)) {
        closed[i] = true;
        --still_open;
      }
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_LE(still_open, 8u);
}

TEST_F(MediaServerTest, ClosesAConnectionThatStaysIdle) {
  start({.max_connections = 8, .idle_timeout = 500ms});
  Connection silent(server->origin());
  ASSERT_TRUE(silent.connected());
  // A connection that never sends anything is closed after the 500 ms idle timeout. The 15 s is
  // only an upper bound on the wait.
  EXPECT_TRUE(silent.closed_by_server(15s));

  // A connection that asked for something is closed once idle, too.
  const auto file = admitted("song.mp3", numbered_bytes(10));
  Connection used(server->origin());
  used.get(target(file));
  EXPECT_EQ(used.read_response().status, 200);
  // After a complete response, the kept-alive connection is closed once it has been idle for the
  // timeout.
  EXPECT_TRUE(used.closed_by_server(15s));
}

}  // namespace
}  // namespace klarvo::shell
