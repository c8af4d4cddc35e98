#pragma once
// Whether two paths name one file on disk, links followed: the page warns
// before a save replaces the file it opened.

#include <string>

namespace klarvo::shell {

// False when either path names nothing.
bool same_file(const std::string& first, const std::string& second);

}  // namespace klarvo::shell
