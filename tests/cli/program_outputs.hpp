#pragma once
// Reading what a run of the program left: the members of its JSON records
// and the files under a directory.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace klarvo::testing {

// The member names of a JSON object, in their order.
inline std::vector<std::string> json_keys(const nlohmann::ordered_json& object) {
  std::vector<std::string> names;
  for (const auto& item : object.items()) names.push_back(item.key());
  return names;
}

// Everything beneath the directory (nothing when it does not exist).
inline std::vector<std::filesystem::path> files_under(const std::filesystem::path& directory) {
  std::vector<std::filesystem::path> found;
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(directory, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
    found.push_back(it->path());
  return found;
}

}  // namespace klarvo::testing
