#include "shell/gui_thread.hpp"

#include <unistd.h>

#include <atomic>

#include <glib.h>

#include "shell/owned.hpp"

namespace klarvo::shell {
namespace {

std::atomic<bool> closed{false};

using Work = std::function<void()>;

gboolean run_queued(gpointer data) {
  if (!page_closed()) (*static_cast<Work*>(data))();
  return G_SOURCE_REMOVE;
}

}  // namespace

// The first thread's id is the process id.
bool on_gui_thread() { return ::gettid() == ::getpid(); }

void run_on_gui(Work work) {
  if (on_gui_thread()) {
    if (!page_closed()) work();
    return;
  }
  // Queued even when this thread could take the default context: once the
  // main loop has ended it could, and would then run GUI work itself.
  const auto source = take(g_idle_source_new());
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(source.get(), run_queued, new Work(std::move(work)), delete_as<Work>);
  g_source_attach(source.get(), g_main_context_default());
}

void mark_page_closed() { closed.store(true); }

bool page_closed() { return closed.load(); }

}  // namespace klarvo::shell
