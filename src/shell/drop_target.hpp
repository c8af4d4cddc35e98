#pragma once
// Files dragged over the web view become the page's drag-enter, drag-leave
// and drag-drop events. WebKit's own drop handling is switched off, so the
// view never opens a dropped file.

#include <gtk/gtk.h>

#include "core/host.hpp"

namespace klarvo::shell {

// Lives as long as the widget.
void attach_drop_target(GtkWidget* view, Host& host);

}  // namespace klarvo::shell
