#pragma once
// The files compiled into the program: the page, the window icon and the
// bridge script.

#include <string>

#include <glib.h>

namespace klarvo::shell {

// Makes the compiled-in resources available; call once before any lookup.
void register_resources();

// The resource's bytes (decompressed), or nullptr when there is none.
// name is relative to the application's prefix, e.g. "/page/index.html".
GBytes* lookup_resource(const std::string& name);

}  // namespace klarvo::shell
