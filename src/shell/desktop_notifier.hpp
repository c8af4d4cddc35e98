#pragma once
// A desktop notification when a job ends while the window is not focused;
// clicking it raises the window, focusing the window takes it away again.
// Sent as the application's GNotification, so the desktop shows it with the
// application's name and icon. Without a registered application (no session
// bus) there are none. GUI thread only.

#include <string>

#include <gtk/gtk.h>

namespace klarvo::shell {

class DesktopNotifier {
 public:
  // application: may be null.
  explicit DesktopNotifier(GApplication* application);
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // The window to raise and to watch for focus.
  void attach(GtkWindow* window);

  // Shows title and body unless the window is focused; a newer one replaces it.
  void notify(const std::string& title, const std::string& body);

 private:
  static void on_present(GSimpleAction*, GVariant*, gpointer self);
  static void on_active_changed(GtkWindow* window, GParamSpec*, gpointer self);

  GApplication* application_;
  GtkWindow* window_ = nullptr;  // weak: cleared when destroyed
};

}  // namespace klarvo::shell
