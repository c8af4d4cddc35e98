/*
 * Runs the three ways as a chain of asynchronous calls. show_in_folder checks the file and gets
 * the session bus, then on_bus leads to ask_portal, its answer to ask_file_manager, and that
 * answer to open_folder. The one Request is released into each call's user data and taken back by
 * take_request in its callback, so one step owns it at a time. finish reports the outcome and
 * frees the Request. Without a bus the chain goes straight to open_folder.
 */
#include "shell/folder_display.hpp"

#include <fcntl.h>

#include <memory>
#include <utility>

#include <gdk/gdk.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include "shell/owned.hpp"

namespace klarvo::shell {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* portal_interface = "org.freedesktop.portal.OpenURI";
constexpr const char* file_manager_name = "org.freedesktop.FileManager1";
constexpr const char* file_manager_path = "/org/freedesktop/FileManager1";
// A file manager that is not running yet is started by the bus first.
constexpr int call_timeout_ms = 15000;

// One request on its way through the three ways; owned by whichever
// asynchronous call is under way.
struct Request {
  // The file to show, as given to show_in_folder.
  std::string path;
  ShownFunction done;
  // Empty until on_bus stores the session bus that both D-Bus calls use.
  Owned<GDBusConnection> bus;
};

using RequestPointer = std::unique_ptr<Request>;

// Takes back ownership of a Request released into a callback's user data.
RequestPointer take_request(gpointer data) { return RequestPointer(static_cast<Request*>(data)); }

// An empty done is allowed. The Request is freed when this returns.
void finish(RequestPointer request, bool shown) {
  if (request->done) request->done(shown);
}

void on_folder_opened(GObject*, GAsyncResult* result, gpointer data) {
  auto request = take_request(data);
  GError* error = nullptr;
  // The error is taken only so that it is freed; failure shows in the result alone.
  const bool opened = g_app_info_launch_default_for_uri_finish(result, &error);
  const auto owned_error = take(error);
  finish(std::move(request), opened);
}

// The last way: the folder itself, opened as a double click on it would.
void open_folder(RequestPointer request) {
  const auto file = take(g_file_new_for_path(request->path.c_str()));
  // Null for a path with no parent, such as "/".
  const auto folder = take(g_file_get_parent(file.get()));
  if (!folder) return finish(std::move(request), false);
  const auto uri = take(g_file_get_uri(folder.get()));
  GdkDisplay* display = gdk_display_get_default();
  // The launch context comes from the GDK display so the application opens there; with no display
  // a null context is passed.
  const auto context =
      display ? take(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display))) : Owned<GAppLaunchContext>();
  g_app_info_launch_default_for_uri_async(uri.get(), context.get(), nullptr, on_folder_opened, request.release());
}

void on_file_manager_answer(GObject* bus, GAsyncResult* result, gpointer data) {
  auto request = take_request(data);
  GError* error = nullptr;
  const auto answer = take(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error));
  const auto owned_error = take(error);
  if (answer) return finish(std::move(request), true);
  open_folder(std::move(request));
}

void ask_file_manager(RequestPointer request) {
  const auto uri = take(g_filename_to_uri(request->path.c_str(), nullptr, nullptr));
  if (!uri) return open_folder(std::move(request));
  // ShowItems takes an array of URIs and a startup id, and the startup id is left empty.
  const gchar* uris[] = {uri.get(), nullptr};
  GDBusConnection* bus = request->bus.get();
  g_dbus_connection_call(bus, file_manager_name, file_manager_path, file_manager_name, "ShowItems",
                         g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr,
                         on_file_manager_answer, request.release());
}

void on_portal_answer(GObject* bus, GAsyncResult* result, gpointer data) {
  auto request = take_request(data);
  GError* error = nullptr;
  const auto answer =
      take(g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(bus), nullptr, result, &error));
  const auto owned_error = take(error);
  // The portal answers with the handle of a request it goes on with: taken.
  if (answer) return finish(std::move(request), true);
  ask_file_manager(std::move(request));
}

// The portal names the file by a descriptor, not by a path it may not see.
void ask_portal(RequestPointer request) {
  // An O_PATH descriptor names the file without needing read permission. A file that cannot be
  // opened even this way ends the request as not shown, without trying the other two ways.
  const int descriptor = ::open(request->path.c_str(), O_PATH | O_CLOEXEC);
  if (descriptor < 0) return finish(std::move(request), false);
  const auto descriptors = take(g_unix_fd_list_new_from_array(&descriptor, 1));  // owns it now
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  GDBusConnection* bus = request->bus.get();
  // Empty parent window and empty options. Handle 0 is the index of the one descriptor in the
  // list, and an answer of any type other than "(o)" counts as an error.
  g_dbus_connection_call_with_unix_fd_list(bus, portal_name, portal_path, portal_interface, "OpenDirectory",
                                           g_variant_new("(sha{sv})", "", 0, &options), G_VARIANT_TYPE("(o)"),
                                           G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, descriptors.get(), nullptr,
                                           on_portal_answer, request.release());
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto request = take_request(data);
  GError* error = nullptr;
  // Null when the bus cannot be had, which sends the request to the last way.
  request->bus = take(g_bus_get_finish(result, &error));
  const auto owned_error = take(error);
  if (request->bus) ask_portal(std::move(request));
  else
    open_folder(std::move(request));
}

}  // namespace

void show_in_folder(const std::string& path, ShownFunction done) {
  // Built before the check so finish can report a missing file through done.
  auto request = std::make_unique<Request>(Request{path, std::move(done), nullptr});
  // A missing file calls done(false) at once, before show_in_folder returns, not later from the
  // main loop.
  if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return finish(std::move(request), false);
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, request.release());
}

}  // namespace klarvo::shell
