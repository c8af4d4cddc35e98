#pragma once
// The page's own origin: the four page files served from the program's
// resources under a custom URI scheme, with the page's security policy.

#include <string>

#include <webkit2/webkit2.h>

namespace klarvo::shell {

inline constexpr const char* page_scheme = "klarvo";
inline constexpr const char* page_start_url = "klarvo://app/index.html";

// Serves klarvo://app/<file> from the resources, with the page's security
// policy naming the media server's origin; everything else is 404.
void register_page_scheme(WebKitWebContext* context, const std::string& media_origin);

// Whether a URI lies on the page's origin (scheme and host, nothing else).
bool is_page_uri(const char* uri);

}  // namespace klarvo::shell
