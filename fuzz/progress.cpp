// ffmpeg's "-progress" output, read from a descriptor as the job reads it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/progress_reader.hpp"

namespace {

// The first byte picks the duration (0 included: no progress at all), the
// rest is the stream.
void read_stream(const std::uint8_t* data, std::size_t size) {
  const double duration = size == 0 ? 120 : static_cast<double>(data[0]) * 0.75;
  const int fd = ::memfd_create("progress", MFD_CLOEXEC);
  if (fd < 0) return;
  const std::size_t skip = size == 0 ? 0 : 1;
  if (size > skip && ::write(fd, data + skip, size - skip) != static_cast<ssize_t>(size - skip)) std::abort();
  ::lseek(fd, 0, SEEK_SET);
  std::vector<std::uint32_t> reported;
  klarvo::follow_progress(fd, duration, [&](std::uint32_t percent) { reported.push_back(percent); });
  ::close(fd);
  if (!(duration > 0) && !reported.empty()) std::abort();
  std::uint32_t last = 1;
  for (std::uint32_t percent : reported) {
    if (percent <= last || percent > 99) std::abort();
    last = percent;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  read_stream(data, size);
  return 0;
}
