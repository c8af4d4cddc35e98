#pragma once
// The failures that native commands answer with: a code and a detail. They
// become text ("code", or "code", one line feed and the detail) only where
// they leave the program.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace klarvo {

enum class ErrorCode {
  unsupported,
  not_found,
  too_large,
  no_audio,
  ffmpeg_missing,
  ffmpeg_failed,
  invalid_preset,
  busy,
  cancelled,
  io_failed,
  save_failed,
  // Measuring the original and the processed file failed; the result itself
  // stays usable.
  analysis_failed,
  // Decided only by the command line: the output is already there, or it
  // would replace one of the inputs.
  exists,
  overwrites_input,
};

struct Error {
  ErrorCode code;
  // None for a code alone; an empty detail still travels, after its line feed.
  std::optional<std::string> detail;

  bool operator==(const Error&) const = default;
};

// The code's word on the wire: "not_found", "ffmpeg_failed", ...
std::string_view code_name(ErrorCode code);

// "code" for an error without a detail, else "code\ndetail" (also when the
// detail is empty).
std::string wire_text(const Error& error);

// A value, or the Error that stopped it.
template <class T>
using ErrorOr = std::expected<T, Error>;

inline std::unexpected<Error> fail(ErrorCode code) { return std::unexpected(Error{code, std::nullopt}); }

inline std::unexpected<Error> fail(ErrorCode code, std::string_view detail) {
  return std::unexpected(Error{code, std::string(detail)});
}

inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

// "No such file or directory (os error 2)": the C library's message for the
// error number, then the number.
std::string os_error_text(int error_number);

}  // namespace klarvo
