#include "core/progress_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "core/inspect.hpp"
#include "core/text.hpp"

namespace klarvo {

namespace {

constexpr std::string_view out_time_key = "out_time=";

// Reads a descriptor line by line through a fixed buffer. A line ends at a
// line feed, dropped with a carriage return right before it; the last line
// may end at the end of the stream.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // False at the end of the stream and after a read error.
  bool next(std::string& line) {
    line.clear();
    for (;;) {
      if (start_ < end_) {
        const char* begin = buffer_ + start_;
        const auto* feed = static_cast<const char*>(std::memchr(begin, '\n', end_ - start_));
        if (feed) {
          line.append(begin, feed);
          start_ = static_cast<std::size_t>(feed - buffer_) + 1;
          if (!line.empty() && line.back() == '\r') line.pop_back();
          return true;
        }
        line.append(begin, end_ - start_);
        start_ = end_ = 0;
      }
      const ssize_t got = ::read(fd_, buffer_, sizeof buffer_);
      if (got < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (got == 0) return !line.empty();
      start_ = 0;
      end_ = static_cast<std::size_t>(got);
    }
  }

 private:
  int fd_;
  char buffer_[8192];
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

bool is_valid_utf8(const std::string& text) { return utf8_lossy(text) == text; }

}  // namespace

std::uint32_t progress_percent(double seconds, double duration_seconds) {
  const double share = seconds / duration_seconds;
  if (std::isnan(share)) return 0;
  return static_cast<std::uint32_t>(std::round(1.0 + 98.0 * std::clamp(share, 0.0, 1.0)));
}

void follow_progress(int fd, double duration_seconds, const std::function<void(std::uint32_t)>& report) {
  LineReader reader(fd);
  std::uint32_t last_sent = 1;
  std::string line;
  while (reader.next(line)) {
    if (!is_valid_utf8(line)) break;
    if (!line.starts_with(out_time_key) || !(duration_seconds > 0)) continue;
    const double seconds = parse_clock(std::string_view(line).substr(out_time_key.size()));
    const std::uint32_t percent = progress_percent(seconds, duration_seconds);
    if (percent > last_sent) {
      report(percent);
      last_sent = percent;
    }
  }
}

}  // namespace klarvo
