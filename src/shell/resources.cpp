/*
 * Makes the program's compiled-in resources reachable: register_resources registers the linked
 * bundle once, and lookup_resource then finds entries by path under the application's prefix.
 */
#include "shell/resources.hpp"

#include <gio/gio.h>

extern "C" void klarvo_register_resource(void);

namespace klarvo::shell {

void register_resources() { klarvo_register_resource(); }

GBytes* lookup_resource(const std::string& name) {
  // The name must begin with a slash: "/page/index.html" becomes
  // "/com/klarvo/audio/page/index.html".
  const std::string key = "/com/klarvo/audio" + name;
  return g_resources_lookup_data(key.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

}  // namespace klarvo::shell
