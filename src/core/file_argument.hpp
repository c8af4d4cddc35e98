#pragma once
// Handing a file path to ffmpeg so that it is read as a file.

#include <string>
#include <string_view>

namespace klarvo {

// ffmpeg takes a name whose leading letters, digits, '+', '-' and '.' end at
// a ':' as "protocol:rest" ("track:01.mp3" would ask for a protocol named
// "track"), and a name beginning with "subfile," as its subfile protocol.
// Such a relative path gets "./" in front; every other path, absolute ones
// included, is handed over unchanged.
std::string ffmpeg_file_argument(std::string_view path);

}  // namespace klarvo
