#pragma once
// The window's close button asks the page before anything closes: the page
// may hold an unsaved result or a running job, and asks the user. It closes
// the window itself through the bridge when the answer allows. A page that
// cannot answer (not loaded, crashed, hung) does not keep the window open.
// GUI thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace klarvo::shell {

void ask_page_before_closing(GtkWindow* window, WebKitWebView* view);

}  // namespace klarvo::shell
