// A command's JSON argument object as the page sends it, and the reading of
// its named string arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/arguments.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const klarvo::Json args = klarvo::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) return 0;
  (void)klarvo::describe_json_value(args);
  for (const char* key : {"path", "preset", "source", "destination"}) {
    const auto value = klarvo::read_string_argument(args, "process_file", key);
    if (value && (!args.is_object() || args.at(key) != *value)) std::abort();
    if (!value && value.error().empty()) std::abort();
  }
  // What the page gets back must always serialise, whatever bytes came in.
  (void)args.dump(-1, ' ', false, klarvo::Json::error_handler_t::replace);
  return 0;
}
