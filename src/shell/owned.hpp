#pragma once
// Ownership in the window's code. Three rules, and no hand-written
// free/unref pairs besides:
//
// 1. A reference, a buffer or an error the code owns is held in an Owned<T>
//    from the call that hands it over to its last use, and given back to
//    GLib the right way when the Owned goes: GObjects unreferenced, boxed
//    values by their own function, strings and buffers with g_free. Where a
//    call takes the reference over, .release() hands it on.
// 2. A C++ object that GLib calls back with belongs to what calls it: made
//    with attach_new (deleted when that GObject is finalized), or handed to
//    GLib with delete_as<T> as the user data's destroy function.
// 3. What the window keeps for the whole run (the web context and all it
//    owns, the bridge, the registered application) goes through
//    keep_for_run: never destroyed, it ends with the process.

#include <memory>
#include <utility>

#include <glib-object.h>

// The window's own libraries, where they are there to build with (the fuzz
// targets build the text readers with GLib alone).
#if __has_include(<webkit2/webkit2.h>)
#include <fontconfig/fontconfig.h>
#include <webkit2/webkit2.h>
#endif

namespace klarvo::shell {

// How an owned value is given back; GObjects unless named below.
template <typename T>
struct Release {
  void operator()(T* object) const { g_object_unref(object); }
};

template <typename T, auto release>
struct ReleaseWith {
  void operator()(T* value) const { release(value); }
};

template <>
struct Release<gchar> : ReleaseWith<gchar, g_free> {};
template <>
struct Release<GError> : ReleaseWith<GError, g_error_free> {};
template <>
struct Release<GBytes> : ReleaseWith<GBytes, g_bytes_unref> {};
template <>
struct Release<GUri> : ReleaseWith<GUri, g_uri_unref> {};
template <>
struct Release<GVariant> : ReleaseWith<GVariant, g_variant_unref> {};
template <>
struct Release<GMainContext> : ReleaseWith<GMainContext, g_main_context_unref> {};
template <>
struct Release<GMainLoop> : ReleaseWith<GMainLoop, g_main_loop_unref> {};
template <>
struct Release<GSource> : ReleaseWith<GSource, g_source_unref> {};
// A list's cells only: its elements are each owned on their own.
template <>
struct Release<GList> : ReleaseWith<GList, g_list_free> {};
template <>
struct Release<GSList> : ReleaseWith<GSList, g_slist_free> {};
#if __has_include(<webkit2/webkit2.h>)
template <>
struct Release<FcPattern> : ReleaseWith<FcPattern, FcPatternDestroy> {};
template <>
struct Release<PangoFontDescription> : ReleaseWith<PangoFontDescription, pango_font_description_free> {};
template <>
struct Release<WebKitApplicationInfo> : ReleaseWith<WebKitApplicationInfo, webkit_application_info_unref> {};
template <>
struct Release<WebKitScriptMessageReply> : ReleaseWith<WebKitScriptMessageReply, webkit_script_message_reply_unref> {};
template <>
struct Release<WebKitUserScript> : ReleaseWith<WebKitUserScript, webkit_user_script_unref> {};
#endif

template <typename T>
using Owned = std::unique_ptr<T, Release<T>>;

// Takes over a reference or buffer handed out by a call ("transfer full").
template <typename T>
Owned<T> take(T* value) {
  return Owned<T>(value);
}

// A reference of one's own to object (which stays the caller's too).
template <typename T>
Owned<T> add_reference(T* object) {
  return Owned<T>(static_cast<T*>(g_object_ref(object)));
}

// A GDestroyNotify for user data made with new T.
template <typename T>
void delete_as(gpointer data) {
  delete static_cast<T*>(data);
}

// Makes a T that lives exactly as long as owner: deleted when owner is
// finalized. key names it among owner's data.
template <typename T, typename... Args>
T& attach_new(gpointer owner, const char* key, Args&&... args) {
  auto* made = new T{std::forward<Args>(args)...};
  g_object_set_data_full(G_OBJECT(owner), key, made, delete_as<T>);
  return *made;
}

// The one way the window keeps something for the whole run: it is never
// destroyed and ends with the process.
template <typename T, typename Deleter>
T* keep_for_run(std::unique_ptr<T, Deleter> kept) {
  return kept.release();
}

}  // namespace klarvo::shell
