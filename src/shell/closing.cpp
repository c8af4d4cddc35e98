/*
 * Funnels window destruction and SIGTERM, SIGHUP and SIGINT, which GLib delivers from the main
 * loop, into close(), which runs once: it marks the page closed, cancels processing, analysis and
 * previews with replies nobody reads, releases the instance name, destroys the window if it
 * remains and quits the main loop.
 */
#include "shell/closing.hpp"

#include <signal.h>

#include <iterator>
#include <memory>
#include <utility>

#include <glib-unix.h>

#include "shell/gui_thread.hpp"

namespace klarvo::shell {
namespace {

// Answers nobody: the page that asked is gone.
class DiscardedReply : public ReplyChannel {
 public:
  void succeed(Json) override {}
  void fail(std::string) override {}
};

constexpr int termination_signals[] = {SIGTERM, SIGHUP, SIGINT};

}  // namespace

Closing::Closing(AppContext& app, SingleInstance& instance) : app_(app), instance_(instance) {
  // GLib notes the signal in its handler and runs on_signal from the main loop.
  for (std::size_t i = 0; i < std::size(termination_signals); ++i)
    signal_sources_[i] = g_unix_signal_add(termination_signals[i], on_signal, this);
}

Closing::~Closing() {
  for (guint source : signal_sources_)
    if (source != 0) g_source_remove(source);
  if (window_ != nullptr) g_signal_handlers_disconnect_by_data(window_, this);
}

void Closing::watch(GtkWidget* window) {
  window_ = window;
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), this);
}

void Closing::close() {
  if (closed_) return;
  closed_ = true;
  mark_page_closed();
  dispatch_command(app_, "cancel_processing", Json::object(), std::make_shared<DiscardedReply>());
  dispatch_command(app_, "cancel_analysis", Json::object(), std::make_shared<DiscardedReply>());
  dispatch_command(app_, "cancel_previews", Json::object(), std::make_shared<DiscardedReply>());
  instance_.release();
  // window_ is cleared before the destroy, so the destroy handler it triggers finds closed_
  // already set and returns at once instead of closing twice.
  if (window_ != nullptr) gtk_widget_destroy(std::exchange(window_, nullptr));
  gtk_main_quit();
}

gboolean Closing::on_signal(gpointer self) {
  static_cast<Closing*>(self)->close();
  // The source stays installed: a later signal finds closed_ set and does nothing.
  return G_SOURCE_CONTINUE;
}

void Closing::on_window_destroyed(GtkWidget*, gpointer self) {
  auto& closing = *static_cast<Closing*>(self);
  closing.window_ = nullptr;
  closing.close();
}

}  // namespace klarvo::shell
