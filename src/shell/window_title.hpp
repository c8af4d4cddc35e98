#pragma once
// The window's title follows the page's: the page puts the percentage of a
// running job into it. GUI thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace klarvo::shell {

void follow_page_title(GtkWindow* window, WebKitWebView* view);

}  // namespace klarvo::shell
