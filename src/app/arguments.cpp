#include "app/arguments.hpp"

namespace klarvo {

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + value.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  return "value";
}

Result<std::string> read_string_argument(const Json& args, const std::string& command, const std::string& key) {
  const std::string prefix = "invalid args `" + key + "` for command `" + command + "`: ";
  const auto member = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || member == args.end())
    return fail(prefix + "command " + command + " missing required key " + key);
  if (!member->is_string())
    return fail(prefix + "invalid type: " + describe_json_value(*member) + ", expected a string");
  return member->get<std::string>();
}

Result<std::optional<std::string>> read_optional_string_argument(const Json& args, const std::string& command,
                                                                 const std::string& key) {
  if (!args.is_object() || !args.contains(key)) return std::optional<std::string>();
  auto value = read_string_argument(args, command, key);
  if (!value) return fail(value.error());
  return std::optional<std::string>(std::move(*value));
}

}  // namespace klarvo
