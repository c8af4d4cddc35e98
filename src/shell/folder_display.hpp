#pragma once
// "Show in folder": the desktop's file manager shows the folder that holds a
// file, the file selected. Asked in turn until one takes the request: the
// desktop portal's OpenURI.OpenDirectory (which also works from inside a
// sandbox), the file manager's own interface org.freedesktop.FileManager1
// on the session bus, and last the folder opened with the default
// application for folders (without the file selected). GUI thread only.

#include <functional>
#include <string>

namespace klarvo::shell {

// Called exactly once, on the GUI thread: true once one of the three took
// the request, false when none did or the file is not there.
using ShownFunction = std::function<void(bool)>;

void show_in_folder(const std::string& path, ShownFunction done);

}  // namespace klarvo::shell
