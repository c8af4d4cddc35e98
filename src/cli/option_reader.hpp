#pragma once
// Reading a sub-command's words GNU style: options and files in any order,
// "--name value" or "--name=value", a short "-x value", "--" ends the
// options, a lone "-" is a file.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace klarvo::cli {

struct OptionName {
  std::string_view long_name;
  char short_name;  // 0 for none
  bool takes_value;
};

// Receives each option with its value ("" for one that takes none); an error
// is a usage message.
using ApplyOption = std::function<Status(const OptionName& option, const std::string& value)>;

// The words that are not options, in order. Error: a usage message.
Result<std::vector<std::string>> read_options(const std::vector<std::string>& args, std::span<const OptionName> known,
                                              const ApplyOption& apply);

// A number of seconds: a finite decimal number of at least 0 ("12", "3.5").
std::optional<double> read_seconds(std::string_view text);

}  // namespace klarvo::cli
