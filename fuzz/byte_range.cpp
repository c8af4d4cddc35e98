// The Range header of a media request, against a file size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "shell/media_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // 8 bytes of file size (small ones favoured), then the header; no header
  // at all when the input is shorter.
  if (size < 8) {
    (void)klarvo::shell::answer_range(std::nullopt, size);
    return 0;
  }
  std::uint64_t file_size = 0;
  std::memcpy(&file_size, data, sizeof file_size);
  if (data[0] & 1) file_size %= 4096;
  const std::string_view header(reinterpret_cast<const char*>(data + 8), size - 8);
  const auto answer = klarvo::shell::answer_range(header, file_size);
  using Kind = klarvo::shell::ByteRangeAnswer::Kind;
  if (answer.kind == Kind::partial && !(answer.first <= answer.last && answer.last < file_size)) std::abort();
  return 0;
}
