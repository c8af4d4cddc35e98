#include "shell/single_instance.hpp"

#include "core/identity.hpp"
#include "shell/file_locations.hpp"
#include "shell/owned.hpp"

namespace klarvo::shell {
namespace {

// The bus answers at once; a bus that hangs must not hold the closing up.
constexpr int release_timeout_ms = 2000;

// Without a session bus GApplication registers as a non-unique instance by
// itself; a bus that refuses or times out answers an error instead.
Owned<GtkApplication> register_application(GApplicationFlags flags) {
  auto application = take(gtk_application_new(std::string(identity::identifier).c_str(), flags));
  if (!g_application_register(G_APPLICATION(application.get()), nullptr, nullptr)) return nullptr;
  return application;
}

}  // namespace

SingleInstance::SingleInstance(bool unique) {
  const auto flags =
      static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_OPEN | (unique ? 0 : G_APPLICATION_NON_UNIQUE));
  auto application = register_application(flags);
  unique_ = application != nullptr && unique;
  if (application == nullptr && unique)
    application =
        register_application(static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_OPEN | G_APPLICATION_NON_UNIQUE));
  // The registered application is kept to the end of the process, whose exit
  // closes the bus connection and so frees the name: GLib unregisters only
  // inside g_application_run, and finalizing a registered one warns.
  application_ = keep_for_run(std::move(application));
}

SingleInstance::~SingleInstance() {
  if (window_ != nullptr) g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
}

bool SingleInstance::is_second_launch() const {
  return application_ != nullptr && g_application_get_is_remote(G_APPLICATION(application_));
}

void SingleInstance::hand_over(const std::vector<std::string>& files) {
  auto* application = G_APPLICATION(application_);
  if (files.empty()) {
    g_application_activate(application);
  } else {
    const auto file = take(g_file_new_for_commandline_arg(files.front().c_str()));
    GFile* to_open[] = {file.get()};
    g_application_open(application, to_open, 1, "");
  }
  // The calls above are only queued on the bus connection.
  if (GDBusConnection* bus = g_application_get_dbus_connection(application))
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

void SingleInstance::serve(GtkWindow* window, std::function<void(const std::string&)> open_file) {
  window_ = window;
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window_));
  open_file_ = std::move(open_file);
  if (application_ == nullptr) return;
  // Ties the window to the application id, by which desktops match it to
  // its desktop entry (also on Wayland).
  gtk_window_set_application(window, application_);
  g_signal_connect(application_, "activate", G_CALLBACK(on_activate), this);
  g_signal_connect(application_, "open", G_CALLBACK(on_open), this);
}

// GApplication gives the name up only when g_application_run ends, which
// this program does not use; the bus is asked directly.
void SingleInstance::release() {
  if (!unique_ || is_second_launch()) return;
  unique_ = false;
  open_file_ = nullptr;
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_));
  if (bus == nullptr) return;
  // Only the call matters, not its answer.
  take(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "ReleaseName", g_variant_new("(s)", std::string(identity::identifier).c_str()),
                                   G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, release_timeout_ms, nullptr,
                                   nullptr));
}

void SingleInstance::present() {
  if (window_ != nullptr) gtk_window_present(window_);
}

void SingleInstance::on_activate(GApplication*, gpointer self) { static_cast<SingleInstance*>(self)->present(); }

void SingleInstance::on_open(GApplication*, GFile** files, gint count, gchar*, gpointer self) {
  auto& instance = *static_cast<SingleInstance*>(self);
  instance.present();
  if (count > 0 && instance.open_file_) instance.open_file_(location_of(files[0]));
}

}  // namespace klarvo::shell
