/*
 * Builds the single main window: a WebKit context with its own storage locations and page scheme,
 * a bridge on the user content manager, a view with locked-down settings, and a GTK window around
 * it. Signal handlers keep navigation on the page's origin, cut the context menu down to copying,
 * reload after a crash and, under automation, hand WebDriver the existing view. The context and
 * the bridge are held for the whole run through keep_for_run. The other objects are held by Owned
 * locals that the view and window outlive.
 */
#include "shell/main_window.hpp"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "core/identity.hpp"
#include "shell/drop_target.hpp"
#include "shell/owned.hpp"
#include "shell/page_origin.hpp"
#include "shell/startup_environment.hpp"
#include "shell/startup_trace.hpp"
#include "shell/window_chrome.hpp"

namespace klarvo::shell {
namespace {

constexpr int default_width = 1200;
constexpr int default_height = 780;
constexpr int minimum_width = 960;
constexpr int minimum_height = 640;
constexpr GdkRGBA background{21 / 255.0, 22 / 255.0, 26 / 255.0, 1.0};  // #15161a, the page's --bg

// Page storage (the language choice) persists under the user's data
// directory; WebKit's caches go to the application cache directory.
Owned<WebKitWebsiteDataManager> make_data_manager(const Host& host) {
  // An empty string marks a directory that could not be determined; it is passed to WebKit as
  // nullptr rather than as an empty path.
  std::string data_dir;
  std::string cache_dir;
  if (auto dir = app_data_dir()) data_dir = (*dir / "webkit").string();
  if (auto dir = host.app_cache_dir()) cache_dir = (*dir / "webkit").string();
  return take(webkit_website_data_manager_new("base-data-directory", data_dir.empty() ? nullptr : data_dir.c_str(),
                                              "base-cache-directory", cache_dir.empty() ? nullptr : cache_dir.c_str(),
                                              nullptr));
}

// Every navigation must stay on the page's origin; new windows are refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Response decisions go unhandled here; returning FALSE leaves them to WebKit's default
  // handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  // Only navigation actions to a page URI are used. New-window actions and navigations anywhere
  // else are ignored.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_uri(webkit_uri_request_get_uri(request)))
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The page lets a context menu through only on its selectable texts; there
// only copying is offered (reloading or navigating would lose its state).
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // A copy: removing an item changes the menu's own list.
  const auto items = take(g_list_copy(webkit_context_menu_get_items(menu)));
  for (GList* item = items.get(); item != nullptr; item = item->next) {
    auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
    const auto action = webkit_context_menu_item_get_stock_action(entry);
    // Copy and Select All are kept; every other stock action, such as reload or back, is removed.
    const bool keep = action == WEBKIT_CONTEXT_MENU_ACTION_COPY || action == WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL;
    if (!keep) webkit_context_menu_remove(menu, entry);
  }
  return webkit_context_menu_get_n_items(menu) == 0;  // TRUE: show nothing
}

// A crashed web process would leave an empty window; the page is loaded
// anew, but not again within seconds, so a page that keeps crashing stops.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  // Terminations requested through WebKit's API are not crashes and trigger no reload.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // One timestamp for the whole process, where zero means no reload yet. For example, a crash 3 s
  // after the last reload is left alone, while one 12 s after it reloads.
  static gint64 last_reload = 0;
  const gint64 now = g_get_monotonic_time();
  if (last_reload != 0 && now - last_reload < 10 * G_USEC_PER_SEC) return;
  last_reload = now;
  webkit_web_view_load_uri(view, page_start_url);
}

// Hands WebDriver the already built view instead of a new one, so the session drives the main
// window.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer view) { return WEBKIT_WEB_VIEW(view); }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  const auto info = take(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), std::string(identity::package_name).c_str());
  unsigned major = 0, minor = 0, micro = 0;
  // The version is read as major.minor.micro, and parts sscanf cannot read stay 0; for example,
  // "2.1" gives 2.1.0.
  std::sscanf(std::string(identity::version).c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info.get(), major, minor, micro);
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), view);
}

}  // namespace

GtkWidget* open_main_window(const WindowOptions& options, MediaServer& media, GtkHost& host, AppContext& app) {
  // GTK's dark theme variant is preferred for the window's own drawing.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

  // keep_for_run holds the context for the run and returns its raw pointer. The data manager's
  // Owned holder lets go once the context holds it.
  WebKitWebContext* context =
      keep_for_run(take(webkit_web_context_new_with_website_data_manager(make_data_manager(host).get())));
  startup_trace::watch(context);
  // The document-viewer cache model gives WebKit its smallest caches.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_page_scheme(context, media.origin());

  const auto content = take(webkit_user_content_manager_new());
  // The bridge is built on the same content manager the view is created with, and lives for the
  // whole run.
  Bridge* bridge = keep_for_run(std::make_unique<Bridge>(content.get(), app, media.url_base(), options.notify));

  // Developer tools, swipe navigation, script-opened windows, console echo and file-URL access are
  // turned off. Media may play without a user gesture.
  const auto settings = take(webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "enable-back-forward-navigation-gestures", FALSE,
      "javascript-can-open-windows-automatically", FALSE, "enable-write-console-messages-to-stdout", FALSE,
      "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
      "media-playback-requires-user-gesture", FALSE, nullptr));
  // WebKitWebDriver's screenshots never complete while WebKit draws in
  // software (WebKitGTK 2.50), so a driven window keeps WebKit's default.
  if (!options.automation)
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     hardware_acceleration_policy(has_gpu_render_node()));
  // Autoplay is allowed alongside the gesture setting above, so page code can start playback.
  const auto policies = take(webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));

  // Floating until the window takes it.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content.get(), "settings", settings.get(),
      "website-policies", policies.get(), "is-controlled-by-automation", options.automation, nullptr));

  // The same colour as the window CSS below, so the view shows no light area before the page
  // paints.
  webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), std::string(identity::product_name).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), default_width, default_height);
  GdkGeometry minimum{};
  minimum.min_width = minimum_width;
  minimum.min_height = minimum_height;
  // The user cannot shrink the window below 960×640.
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &minimum, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  set_window_icon(GTK_WINDOW(window));
  // Paints the window area before the page does.
  const auto css = take(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), "window { background-color: #15161a; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // window.close() from the page, or a WebDriver session ending.
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);

  ask_page_before_closing(GTK_WINDOW(window), view);
  follow_page_title(GTK_WINDOW(window), view);

  // From here on, the host delivers events to this view.
  host.attach_view(view);
  bridge->attach(GTK_WINDOW(window), view);
  attach_drop_target(GTK_WIDGET(view), host);

  if (options.automation) {
    // Automation is enabled only when the command line asked for it, and each session then adopts
    // this view through on_automation_started.
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
  }

  startup_trace::watch(window, view);
  // Loading starts before the window is shown, so the page is already under way when the window
  // first appears.
  webkit_web_view_load_uri(view, page_start_url);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  return window;
}

}  // namespace klarvo::shell
