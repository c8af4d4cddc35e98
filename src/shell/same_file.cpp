/*
 * Decides whether two paths reach one file by comparing the device and inode numbers that stat
 * reports after following links.
 */
#include "shell/same_file.hpp"

#include <sys/stat.h>

namespace klarvo::shell {

bool same_file(const std::string& first, const std::string& second) {
  struct stat a {};
  struct stat b {};
  if (::stat(first.c_str(), &a) != 0 || ::stat(second.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace klarvo::shell
