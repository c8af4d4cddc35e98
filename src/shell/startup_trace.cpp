/*
 * Prints start-up milestones to standard error when KLARVO_STARTUP_TRACE is set, as milliseconds
 * since the process began. mark stamps a milestone with the boot-time clock, and print_at
 * subtracts the process start, read once from /proc. Both watch overloads connect signal handlers
 * that call mark. Once the page has loaded, a script is run in it, and the timeline it returns is
 * shifted from the wall clock to boot time before being printed.
 */
#include "shell/startup_trace.hpp"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "shell/owned.hpp"

namespace klarvo::shell::startup_trace {
namespace {

// Milliseconds on the given clock as a double. For example, 12 s and 500000 ns give 12000.5.
double clock_ms(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The process's start on the boot-time clock, from field 22 of /proc/self/stat.
double process_start_ms() {
  std::ifstream file("/proc/self/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The command name inside the parentheses may itself hold spaces or ")", so fields are counted
  // from the last ")". The two characters skipped are that ")" and the space after it.
  const auto after_name = stat.rfind(')');
  if (after_name == std::string::npos) return 0;
  std::istringstream fields(stat.substr(after_name + 2));
  std::string field;
  // The first field after the name is number 3. The empty loop reads up to number 22, so field is
  // left holding the start time, in clock ticks since boot.
  for (int index = 3; index <= 22 && fields >> field; ++index) {
  }
  // Ticks are turned into milliseconds. At 100 ticks per second, 4520 ticks give 45200 ms, which
  // is why the start is only known in 10 ms steps.
  return std::strtod(field.c_str(), nullptr) * 1e3 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void print_at(double boot_ms, std::string_view milestone) {
  // The start is read once, on the first print, and every later milestone is measured from it.
  static const double start = process_start_ms();
  // The milestone is printed with an explicit length because a string_view need not end in a null
  // character.
  std::fprintf(stderr, "klarvo-startup: %7.1f ms %.*s\n", boot_ms - start, static_cast<int>(milestone.size()),
               milestone.data());
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer) {
  mark("window mapped");
  // FALSE lets any other map-event handlers run as well.
  return FALSE;
}

void on_first_draw(GtkWidget* window, cairo_t*, gpointer) {
  mark("window first drawn");
  // Only the first draw is a milestone, so the handler disconnects itself. The match also needs
  // the user data it was connected with, which was nullptr.
  g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(on_first_draw), nullptr);
}

void on_web_process_launch(WebKitWebContext*, gpointer) { mark("web process launched"); }

// The page's own timeline gives its moments in wall-clock milliseconds,
// as pairs of a name and a time; they are moved to the boot-time clock by
// the two clocks' present difference.
void on_page_timeline(GObject* view, GAsyncResult* result, gpointer) {
  const auto value =
      take(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
  if (!value || !jsc_value_is_array(value.get())) return;
  // Adding this difference, taken when the answer arrives, moves a wall-clock moment onto the
  // boot-time clock that print_at subtracts the process start from.
  const double wall_to_boot = clock_ms(CLOCK_BOOTTIME) - clock_ms(CLOCK_REALTIME);
  const auto length_value = take(jsc_value_object_get_property(value.get(), "length"));
  const int length = jsc_value_to_int32(length_value.get());
  // The array alternates names and times, so it is walked two entries at a time. A trailing name
  // without a time is skipped; for example, a length of 5 prints two moments.
  for (int index = 0; index + 1 < length; index += 2) {
    const auto name = take(jsc_value_object_get_property_at_index(value.get(), index));
    const auto time = take(jsc_value_object_get_property_at_index(value.get(), index + 1));
    const auto text = take(jsc_value_to_string(name.get()));
    print_at(jsc_value_to_double(time.get()) + wall_to_boot, std::string("page: ") + text.get());
  }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      mark("page load started");
      break;
    case WEBKIT_LOAD_REDIRECTED:
      // A redirect is not printed as a milestone.
      break;
    case WEBKIT_LOAD_COMMITTED:
      mark("page committed");
      break;
    case WEBKIT_LOAD_FINISHED: {
      // Only when the load has finished is the page asked for its timeline. The script first waits
      // for the first contentful paint, which the buffered observer reports even if it happened
      // before observing began. It pushes only positive times, which is why navigation start is
      // given 0.001. Resource names keep only the part after their last slash.
      mark("page loaded");
      constexpr const char* page_timeline = R"(
        const paint = await new Promise((resolve) => {
          new PerformanceObserver((list, observer) => {
            const entry = list.getEntriesByName('first-contentful-paint')[0];
            if (!entry) return;
            observer.disconnect();
            resolve(entry.startTime);
          }).observe({ type: 'paint', buffered: true });
        });
        const moments = [];
        const at = (name, time) => { if (time > 0) moments.push(name, performance.timeOrigin + time); };
        const navigation = performance.getEntriesByType('navigation')[0];
        at('navigation start', 0.001);
        if (navigation) {
          at('document received', navigation.responseEnd);
          at('document parsed', navigation.domInteractive);
          at('content loaded', navigation.domContentLoadedEventEnd);
        }
        for (const entry of performance.getEntriesByType('mark')) at(entry.name, entry.startTime);
        for (const entry of performance.getEntriesByType('resource'))
          at(entry.name.replace(/^.*\//, '') + ' received', entry.responseEnd);
        at('first contentful paint', paint);
        return moments;)";
      // The script runs as the body of an async function, so its await and its return work. -1
      // means the script's length is taken from its null terminator. The returned array comes back
      // in on_page_timeline.
      webkit_web_view_call_async_javascript_function(view, page_timeline, -1, nullptr, nullptr, nullptr, nullptr,
                                                     on_page_timeline, nullptr);
      break;
    }
  }
}

}  // namespace

bool enabled() {
  // The variable is read once, on the first call, so setting it later in the process has no
  // effect. An empty value counts as unset.
  static const bool on = [] {
    const char* value = std::getenv("KLARVO_STARTUP_TRACE");
    return value != nullptr && value[0] != '\0';
  }();
  return on;
}

void mark(std::string_view milestone) {
  // The clock is read only when tracing is on, so mark costs only the check otherwise.
  if (enabled()) print_at(clock_ms(CLOCK_BOOTTIME), milestone);
}

void watch(WebKitWebContext* context) {
  // Nothing is connected unless tracing is on.
  if (!enabled()) return;
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(on_web_process_launch), nullptr);
}

void watch(GtkWidget* window, WebKitWebView* view) {
  // Nothing is connected unless tracing is on, so an untraced window carries none of these
  // handlers.
  if (!enabled()) return;
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
  g_signal_connect(window, "draw", G_CALLBACK(on_first_draw), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

}  // namespace klarvo::shell::startup_trace
