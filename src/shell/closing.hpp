#pragma once
// The one place that decides what closing the application means. The window
// going away (its close button, window.close() from a WebDriver session) and
// the termination signals SIGTERM, SIGHUP and SIGINT all end here: nothing
// more reaches the page, the job and any analysis are cancelled, the
// single-instance name is given up and the main loop ends. GUI thread only.

#include <gtk/gtk.h>

#include "app/dispatcher.hpp"
#include "shell/single_instance.hpp"

namespace klarvo::shell {

class Closing {
 public:
  // Starts watching the termination signals.
  Closing(AppContext& app, SingleInstance& instance);
  ~Closing();
  Closing(const Closing&) = delete;
  Closing& operator=(const Closing&) = delete;

  // The window whose destruction closes the application.
  void watch(GtkWidget* window);

  // Closes the application: once, whatever asks first. The window is
  // destroyed if it still exists; gtk_main returns afterwards.
  void close();

 private:
  static gboolean on_signal(gpointer self);
  static void on_window_destroyed(GtkWidget*, gpointer self);

  AppContext& app_;
  SingleInstance& instance_;
  GtkWidget* window_ = nullptr;  // weak: cleared when destroyed
  bool closed_ = false;
  guint signal_sources_[3] = {};
};

}  // namespace klarvo::shell
