#pragma once
// Failures are values: an operation that can fail answers either its value
// or a text that describes the failure (the C library's message, an option
// that is wrong). Failures that leave the program as a command's answer are
// Errors with a code (core/error.hpp).

#include <expected>
#include <string>
#include <utility>

namespace klarvo {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string error) { return std::unexpected(std::move(error)); }

}  // namespace klarvo
