#pragma once
// What a path names, following symbolic links; false when it cannot be read.

#include <filesystem>

namespace klarvo {

bool names_directory(const std::filesystem::path& path);
bool names_regular_file(const std::filesystem::path& path);
bool names_socket(const std::filesystem::path& path);

}  // namespace klarvo
