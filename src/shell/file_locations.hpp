#pragma once
// Where the files handed to the window are: the local paths in a dropped
// text/uri-list, one string for a file named on a command line or by another
// launch, and whether two paths name one file.

#include <string>
#include <string_view>
#include <vector>

#include <gio/gio.h>

namespace klarvo::shell {

// One path per file: URI in the list, in order. Comment lines, blank lines and
// URIs that name no local file are skipped. Line ends may be CRLF or LF.
std::vector<std::string> paths_from_uri_list(std::string_view text);

// The file's local path, or its URI when it has none.
std::string location_of(GFile* file);

// Whether two paths name one file on disk, links followed: the page warns
// before a save replaces the file it opened. False when either path names
// nothing.
bool same_file(const std::string& first, const std::string& second);

}  // namespace klarvo::shell
