// ffmpeg's description of a file (its standard error after "-i").
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/inspect.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const klarvo::MediaDescription description = klarvo::read_description(text);
  // A description without audio must carry no codec, and any sample rate it reads must be
  // positive; a breach aborts, so the fuzzer keeps that input.
  if (!description.has_audio && !description.codec.empty()) std::abort();
  if (description.sample_rate_hz && *description.sample_rate_hz <= 0) std::abort();
  return 0;
}
