#pragma once
// One running Klarvo Audio per desktop session: a second launch hands its
// file (or a plain "show yourself") to the running window over the session
// bus and ends. Without a session bus, or under automation (tests start
// several), every launch is an instance of its own. GUI thread only.

#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace klarvo::shell {

class SingleInstance {
 public:
  // Registers the application id; never fails (the fallback is a plain,
  // unregistered instance). Call after the toolkit is initialised.
  explicit SingleInstance(bool unique);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Another launch of the application runs this session's window.
  bool is_second_launch() const;

  // In a second launch: the running window opens the first of files, or
  // is presented when there are none.
  void hand_over(const std::vector<std::string>& files);

  // In the running instance: later launches present window and pass the
  // file they were given to open_file.
  void serve(GtkWindow* window, std::function<void(const std::string&)> open_file);

  // The registered application (for its notifications), or null.
  GApplication* application() const { return application_ ? G_APPLICATION(application_) : nullptr; }

  // The window is closing: gives up the application id on the session bus,
  // so that the next launch opens a window of its own at once, even while
  // this process is still ending.
  void release();

 private:
  static void on_activate(GApplication*, gpointer self);
  static void on_open(GApplication*, GFile** files, gint count, gchar* hint, gpointer self);
  void present();

  GtkApplication* application_ = nullptr;  // null when nothing could be registered
  bool unique_ = false;                    // registered as the unique instance (it owns the id unless a second launch)
  GtkWindow* window_ = nullptr;
  std::function<void(const std::string&)> open_file_;
};

}  // namespace klarvo::shell
