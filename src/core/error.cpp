/*
 * Turns Error values into the text they leave the program as. code_name gives each ErrorCode its
 * wire word, wire_text joins that word and an optional detail with a line feed, and os_error_text
 * renders a C library error number as a readable message.
 */
#include "core/error.hpp"

#include <cstring>

namespace klarvo {

std::string_view code_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::unsupported:
      return "unsupported";
    case ErrorCode::not_found:
      return "not_found";
    case ErrorCode::too_large:
      return "too_large";
    case ErrorCode::no_audio:
      return "no_audio";
    case ErrorCode::ffmpeg_missing:
      return "ffmpeg_missing";
    case ErrorCode::ffmpeg_failed:
      return "ffmpeg_failed";
    case ErrorCode::invalid_preset:
      return "invalid_preset";
    case ErrorCode::busy:
      return "busy";
    case ErrorCode::cancelled:
      return "cancelled";
    case ErrorCode::io_failed:
      return "io_failed";
    case ErrorCode::save_failed:
      return "save_failed";
    case ErrorCode::analysis_failed:
      return "analysis_failed";
    case ErrorCode::exists:
      return "exists";
    case ErrorCode::overwrites_input:
      return "overwrites_input";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer; every
  // named code returns inside the switch.
  return "unknown";
}

std::string wire_text(const Error& error) {
  std::string text(code_name(error.code));
  if (error.detail) text.append(1, '\n').append(*error.detail);
  return text;
}

std::string os_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r: returns the message, which may or may not live in buffer.
  const char* message = strerror_r(error_number, buffer, sizeof buffer);
  // The message is copied into the returned string because it may point into buffer, which ends
  // with this call.
  return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace klarvo
