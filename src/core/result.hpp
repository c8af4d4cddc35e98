#pragma once
// Failures are values: every operation that can fail answers either its value
// or an error text (for native commands, an error string built by error_string).

#include <expected>
#include <string>
#include <utility>

namespace klarvo {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string error) {
  return std::unexpected(std::move(error));
}

}  // namespace klarvo
