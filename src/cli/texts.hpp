#pragma once
// The English texts the command line shows: the same wording as the page's
// English catalogue for error codes and presets, plus the few messages that
// only the command line has.

#include <optional>
#include <string_view>

namespace klarvo::cli {

// Codes of failures that only the command line decides.
namespace cli_code {
inline constexpr std::string_view exists = "exists";                      // output already there
inline constexpr std::string_view overwrites_input = "overwrites_input";  // output is an input
}  // namespace cli_code

struct PresetTexts {
  std::string_view key;
  std::string_view label;
  std::string_view description;
};

// The English text for an error code; the "unknown" text for a code without one.
std::string_view error_text(std::string_view code);

// Label and description of a preset key; none for a key outside the catalogue.
std::optional<PresetTexts> preset_texts(std::string_view key);

}  // namespace klarvo::cli
