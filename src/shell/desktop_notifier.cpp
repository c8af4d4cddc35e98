/*
 * Registers an application action "present-window" that raises the attached window, and sends
 * every notification under one fixed id, so each replaces the one before. notify stays silent
 * without an application, without a window or while the window is active, and the window gaining
 * focus withdraws the notification. The window pointer is weak, so once the window is destroyed
 * notify and on_present do nothing.
 */
#include "shell/desktop_notifier.hpp"

#include "core/identity.hpp"
#include "shell/owned.hpp"

namespace klarvo::shell {
namespace {

constexpr const char* notification_id = "job-ended";
constexpr const char* present_action = "present-window";

}  // namespace

DesktopNotifier::DesktopNotifier(GApplication* application) : application_(application) {
  // With a null application no action is registered, and notify never sends.
  if (application_ == nullptr) return;
  const auto present = take(g_simple_action_new(present_action, nullptr));
  g_signal_connect(present.get(), "activate", G_CALLBACK(on_present), this);
  g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(present.get()));
}

DesktopNotifier::~DesktopNotifier() {
  if (application_ != nullptr) g_action_map_remove_action(G_ACTION_MAP(application_), present_action);
  // The signal handler and the weak pointer are both undone when the window outlives the notifier,
  // so neither reaches a destroyed notifier.
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  }
}

void DesktopNotifier::attach(GtkWindow* window) {
  window_ = window;
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(on_active_changed), this);
}

void DesktopNotifier::notify(const std::string& title, const std::string& body) {
  if (application_ == nullptr || window_ == nullptr || gtk_window_is_active(window_)) return;
  const auto notification = take(g_notification_new(title.c_str()));
  g_notification_set_body(notification.get(), body.c_str());
  const auto icon = take(g_themed_icon_new(std::string(identity::identifier).c_str()));
  g_notification_set_icon(notification.get(), icon.get());
  // The "app." prefix routes a click to the action added to the application in the constructor.
  g_notification_set_default_action(notification.get(), (std::string("app.") + present_action).c_str());
  g_application_send_notification(application_, notification_id, notification.get());
}

void DesktopNotifier::on_present(GSimpleAction*, GVariant*, gpointer self) {
  auto& notifier = *static_cast<DesktopNotifier*>(self);
  if (notifier.window_ != nullptr) gtk_window_present(notifier.window_);
}

void DesktopNotifier::on_active_changed(GtkWindow* window, GParamSpec*, gpointer self) {
  auto& notifier = *static_cast<DesktopNotifier*>(self);
  if (gtk_window_is_active(window)) g_application_withdraw_notification(notifier.application_, notification_id);
}

}  // namespace klarvo::shell
