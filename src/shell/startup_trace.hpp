#pragma once
// An opt-in timeline of the window's start: with KLARVO_STARTUP_TRACE set in
// the environment, each milestone is written to standard error as
//   klarvo-startup: <ms since the process started> <milestone>
// Without it nothing is written. The process start comes from /proc (10 ms
// steps); every milestone is read from the same boot-time clock.

#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace klarvo::shell::startup_trace {

bool enabled();

void mark(std::string_view milestone);

// Marks each web process launch. Call before the context's first view.
void watch(WebKitWebContext* context);

// Marks the window's mapping and first drawing, the page's load stages and,
// from the page's own timeline, its parsing, its files and its first
// contentful paint. GUI thread.
void watch(GtkWidget* window, WebKitWebView* view);

}  // namespace klarvo::shell::startup_trace
