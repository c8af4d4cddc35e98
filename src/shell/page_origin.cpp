#include "shell/page_origin.hpp"

#include <array>
#include <cstring>
#include <future>
#include <string_view>

#include "shell/font_stack.hpp"
#include "shell/owned.hpp"

extern "C" void klarvo_register_resource(void);

namespace klarvo::shell {
namespace {

// The page files are what the build stores under page/ (the list is
// ui/page_files.cmake); each is served with the type its extension names.
struct PageFileType {
  std::string_view extension;
  const char* media_type;
};

constexpr std::array page_file_types{
    PageFileType{".html", "text/html; charset=utf-8"},
    PageFileType{".js", "text/javascript; charset=utf-8"},
    PageFileType{".css", "text/css; charset=utf-8"},
    PageFileType{".png", "image/png"},
};

// The media type of a page file's path ("/app.js"), or null for a path that
// can name no page file: only names at the origin's root are served.
const char* page_file_media_type(std::string_view path) {
  if (path.size() < 2 || path.front() != '/' || path.find('/', 1) != std::string_view::npos) return nullptr;
  for (const auto& type : page_file_types)
    if (path.ends_with(type.extension)) return type.media_type;
  return nullptr;
}

// What the scheme handler serves besides the resources themselves.
struct PageServing {
  std::string policy;
  // The stylesheet with the fonts this machine has, made while the web
  // process starts.
  std::shared_future<std::string> stylesheet;
};

// The family of the desktop's interface font, which WebKit draws system-ui with.
std::string desktop_font_family() {
  gchar* name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-font-name", &name, nullptr);
  const auto font_name = take(name);
  if (!font_name) return {};
  const auto description = take(pango_font_description_from_string(font_name.get()));
  const char* family = pango_font_description_get_family(description.get());
  return family != nullptr ? family : "";
}

std::string stylesheet_for_this_machine(const std::string& system_ui_family) {
  const auto original = take(lookup_resource("/page/style.css"));
  if (!original) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(original.get(), &size));
  return with_installed_fonts(std::string_view(data, size), fontconfig_resolver(system_ui_family));
}

Owned<GBytes> page_file_body(const PageServing& serving, const std::string& path) {
  if (path == "/style.css") {
    try {
      const std::string& stylesheet = serving.stylesheet.get();
      if (!stylesheet.empty()) return take(g_bytes_new(stylesheet.data(), stylesheet.size()));
    } catch (...) {
      // The stylesheet as written.
    }
  }
  return take(lookup_resource("/page" + path));
}

void finish(WebKitURISchemeRequest* request, guint status, const char* reason, GBytes* body, const char* media_type,
            const std::string& policy) {
  const auto stream = take(g_memory_input_stream_new_from_bytes(body));
  const auto response = take(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  webkit_uri_scheme_response_set_content_type(response.get(), media_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // These headers replace the response's own, so they carry the type too.
  soup_message_headers_set_content_type(headers, media_type, nullptr);
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The response takes the headers over.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
  const auto& serving = *static_cast<const PageServing*>(data);
  const auto& policy = serving.policy;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* media_type = is_page_uri(uri) && path != nullptr ? page_file_media_type(path) : nullptr;

  const auto body = media_type ? page_file_body(serving, path) : nullptr;
  if (!body) {
    const auto empty = take(g_bytes_new_static("", 0));
    finish(request, 404, "Not Found", empty.get(), "text/plain", policy);
    return;
  }
  finish(request, 200, "OK", body.get(), media_type, policy);
}

// The content security policy sent with every page file, naming the media
// server's origin for media and images.
std::string page_security_policy(const std::string& media_origin) {
  // 'self' is klarvo://app. The page talks to the native side through WebKit
  // script messages, which no source list governs, so 'self' and the ipc:
  // scheme are all default-src needs. The bridge script is a WebKit user
  // script, which the policy does not cover either, so script sources need no
  // digest for it. The asset: scheme is kept as the policy lists it; files are
  // actually served from the loopback media origin.
  return "default-src 'self' ipc:; "
         "img-src 'self' data: asset: " +
         media_origin +
         "; "
         "media-src 'self' asset: " +
         media_origin +
         "; "
         "style-src 'self' 'unsafe-inline'";
}

}  // namespace

void register_resources() { klarvo_register_resource(); }

GBytes* lookup_resource(const std::string& name) {
  const std::string key = "/com/klarvo/audio" + name;
  return g_resources_lookup_data(key.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

void register_page_scheme(WebKitWebContext* context, const std::string& media_origin) {
  auto* serving =
      new PageServing{page_security_policy(media_origin),
                      std::async(std::launch::async, stylesheet_for_this_machine, desktop_font_family()).share()};
  webkit_web_context_register_uri_scheme(context, page_scheme, serve_page_file, serving, delete_as<PageServing>);
}

bool is_page_uri(const char* uri) {
  if (uri == nullptr) return false;
  const auto parsed = take(g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr));
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed.get());
  const char* host = g_uri_get_host(parsed.get());
  return scheme != nullptr && host != nullptr && std::strcmp(scheme, page_scheme) == 0 &&
         std::strcmp(host, "app") == 0 && g_uri_get_port(parsed.get()) == -1 &&
         g_uri_get_userinfo(parsed.get()) == nullptr;
}

}  // namespace klarvo::shell
