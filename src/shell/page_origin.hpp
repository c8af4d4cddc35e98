#pragma once
// The files compiled into the program (the page, the window icon and the
// bridge script), and the page's own origin: the four page files served from
// them under a custom URI scheme, with the page's security policy.

#include <string>

#include <webkit2/webkit2.h>

namespace klarvo::shell {

// Makes the compiled-in resources available; call once before any lookup.
void register_resources();

// The resource's bytes (decompressed), or nullptr when there is none.
// name is relative to the application's prefix, e.g. "/page/index.html".
GBytes* lookup_resource(const std::string& name);

inline constexpr const char* page_scheme = "klarvo";
inline constexpr const char* page_start_url = "klarvo://app/index.html";

// Serves klarvo://app/<file> from the resources, with the page's security
// policy naming the media server's origin; everything else is 404.
void register_page_scheme(WebKitWebContext* context, const std::string& media_origin);

// Whether a URI lies on the page's origin (scheme and host, nothing else).
bool is_page_uri(const char* uri);

}  // namespace klarvo::shell
