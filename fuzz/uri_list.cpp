// A dropped text/uri-list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/file_locations.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& path : klarvo::shell::paths_from_uri_list(text)) {
    // Every path returned must be non-empty and start with '/'; anything else aborts, so the
    // fuzzer records the text that produced it.
    if (path.empty() || path.front() != '/') std::abort();  // local files only, absolute
  }
  return 0;
}
