#pragma once
// Reading a command's named string arguments from its JSON argument object.

#include <optional>
#include <string>

#include "app/dispatcher.hpp"
#include "core/result.hpp"

namespace klarvo {

// The member key of args, which must be a JSON string; its text unchanged.
// Error: "invalid args `key` for command `command`: " and the reason.
Result<std::string> read_string_argument(const Json& args, const std::string& command, const std::string& key);

// The member key of args, which must be a finite JSON number, or null or
// missing when none is given. Error: as read_string_argument.
Result<std::optional<double>> read_optional_number_argument(const Json& args, const std::string& command,
                                                            const std::string& key);

// The member key of args, which must be a JSON string, or null or missing.
Result<std::optional<std::string>> read_optional_string_argument(const Json& args, const std::string& command,
                                                                 const std::string& key);

// What a JSON value is, for a type-mismatch message: "integer `5`", "null", "map".
std::string describe_json_value(const Json& value);

}  // namespace klarvo
