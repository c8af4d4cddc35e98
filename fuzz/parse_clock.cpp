// The clock reader: ffmpeg's "Duration:" and "out_time=" values.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/inspect.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const double seconds = klarvo::parse_clock(text);
  // Anything without exactly two colons is no clock at all.
  std::size_t colons = 0;
  for (char c : text) colons += c == ':';
  if (colons != 2 && seconds != 0) std::abort();
  return 0;
}
