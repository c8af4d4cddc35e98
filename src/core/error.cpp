#include "core/error.hpp"

#include <cstring>

namespace klarvo {

std::string error_string(std::string_view code) { return std::string(code); }

std::string error_string(std::string_view code, std::string_view detail) {
  std::string text;
  text.reserve(code.size() + 1 + detail.size());
  text.append(code).append(1, '\n').append(detail);
  return text;
}

std::string os_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r: returns the message, which may or may not live in buffer.
  const char* message = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace klarvo
