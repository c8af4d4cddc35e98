#pragma once
// The window's chrome: its icon, its title and its close button. GUI thread
// only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace klarvo::shell {

// The application's icon, from the program's resources.
void set_window_icon(GtkWindow* window);

// The window's title follows the page's: the page puts the percentage of a
// running job into it.
void follow_page_title(GtkWindow* window, WebKitWebView* view);

// The window's close button asks the page before anything closes: the page
// may hold an unsaved result or a running job, and asks the user. It closes
// the window itself through the bridge when the answer allows. A page that
// cannot answer (not loaded, crashed, hung) does not keep the window open.
void ask_page_before_closing(GtkWindow* window, WebKitWebView* view);

}  // namespace klarvo::shell
