/*
 * Reads a command's arguments from its JSON object or returns a failure text that begins "invalid
 * args `key` for command `command`: ". describe_json_value names the offending value in
 * type-mismatch texts. The optional readers treat non-object args, a missing member or a null
 * member as absent.
 */
#include "app/arguments.hpp"

#include <cmath>

namespace klarvo {

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      // dump gives JSON text, so true becomes "boolean `true`".
      return "boolean `" + value.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      // dump keeps the quotes and escapes, so "a" becomes: string "a".
      return "string " + value.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      // A discarded value falls through to the generic "value".
      break;
  }
  return "value";
}

namespace {

std::string argument_prefix(const std::string& command, const std::string& key) {
  return "invalid args `" + key + "` for command `" + command + "`: ";
}

}  // namespace

Result<std::string> read_string_argument(const Json& args, const std::string& command, const std::string& key) {
  const std::string prefix = argument_prefix(command, key);
  // Non-object args take the missing-key path instead of calling find.
  const auto member = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || member == args.end())
    return fail(prefix + "command " + command + " missing required key " + key);
  if (!member->is_string())
    return fail(prefix + "invalid type: " + describe_json_value(*member) + ", expected a string");
  return member->get<std::string>();
}

Result<std::optional<double>> read_optional_number_argument(const Json& args, const std::string& command,
                                                            const std::string& key) {
  const auto member = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || member == args.end() || member->is_null()) return std::optional<double>();
  // The value is converted only when the member is a number; 0 is never returned because the next
  // check fails for non-numbers.
  const double number = member->is_number() ? member->get<double>() : 0;
  if (!member->is_number() || !std::isfinite(number))
    return fail(argument_prefix(command, key) + "invalid type: " + describe_json_value(*member) +
                ", expected a number");
  return std::optional<double>(number);
}

Result<std::optional<std::string>> read_optional_string_argument(const Json& args, const std::string& command,
                                                                 const std::string& key) {
  const auto member = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || member == args.end() || member->is_null()) return std::optional<std::string>();
  // Delegates to the required reader, so a non-string gives the same "expected a string" text.
  auto text = read_string_argument(args, command, key);
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

}  // namespace klarvo
