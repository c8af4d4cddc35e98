/*
 * Classifies what a path names with stat, which follows symbolic links. Each predicate compares
 * the file-type bits with one kind, and a failed stat reads as false.
 */
#include "core/file_kind.hpp"

#include <sys/stat.h>

namespace klarvo {

namespace {

bool names_kind(const std::filesystem::path& path, mode_t kind) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == kind;
}

}  // namespace

bool names_directory(const std::filesystem::path& path) { return names_kind(path, S_IFDIR); }
bool names_regular_file(const std::filesystem::path& path) { return names_kind(path, S_IFREG); }
bool names_socket(const std::filesystem::path& path) { return names_kind(path, S_IFSOCK); }

}  // namespace klarvo
