#pragma once
// Reading an HTTP Range header against a file of known size. Only a single
// byte range is honoured; anything else is served whole, which HTTP allows.

#include <cstdint>
#include <optional>
#include <string_view>

namespace klarvo::shell {

struct ByteRangeAnswer {
  enum class Kind { whole, partial, unsatisfiable };
  Kind kind = Kind::whole;
  std::uint64_t first = 0;  // partial: first byte, inclusive
  std::uint64_t last = 0;   // partial: last byte, inclusive
};

// header: the Range header's value, or nullopt when the request has none.
ByteRangeAnswer answer_range(std::optional<std::string_view> header, std::uint64_t size);

}  // namespace klarvo::shell
