#pragma once
// Turning a dropped text/uri-list into local file paths.

#include <string>
#include <string_view>
#include <vector>

namespace klarvo::shell {

// One path per file: URI in the list, in order. Comment lines, blank lines and
// URIs that name no local file are skipped. Line ends may be CRLF or LF.
std::vector<std::string> paths_from_uri_list(std::string_view text);

}  // namespace klarvo::shell
