#include "lib.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtk/gtk.h>

#include "app/dispatcher.hpp"
#include "app/worker_pool.hpp"
#include "core/identity.hpp"
#include "core/processing_job.hpp"
#include "core/working_files.hpp"
#include "shell/closing.hpp"
#include "shell/desktop_notifier.hpp"
#include "shell/gtk_host.hpp"
#include "shell/main_window.hpp"
#include "shell/media_server.hpp"
#include "shell/page_file_opener.hpp"
#include "shell/page_origin.hpp"
#include "shell/single_instance.hpp"
#include "shell/startup_environment.hpp"
#include "shell/startup_trace.hpp"

namespace klarvo {
namespace {

constexpr int startup_failure_status = 101;

// How long, after the window has closed, an inspection or a cancelled job
// may take to end before the process ends without it.
constexpr std::chrono::seconds exit_grace{3};

int startup_failed(const std::string& reason) {
  std::fprintf(stderr, "Klarvo Audio konnte nicht gestartet werden: %s\n", reason.c_str());
  return startup_failure_status;
}

}  // namespace

int run_application(int argc, char** argv) {
  shell::startup_trace::mark("window program entered");
  shell::settle_missing_session_bus();
  shell::raise_descriptor_limit();
  const shell::LaunchRequest request = shell::read_launch_request(argc, argv);
  shell::WindowOptions options;
  options.automation = request.automation;

  // The window's class (WM_CLASS) is the application id, as the desktop
  // entry's StartupWMClass says.
  g_set_prgname(std::string(identity::identifier).c_str());
  gdk_set_program_class(std::string(identity::identifier).c_str());
  g_set_application_name(std::string(identity::product_name).c_str());
  // GTK is given no arguments: the command line is not the toolkit's.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = gdk_get_display_arg_name();
    return startup_failed(display ? std::string("cannot open display ") + display
                                  : std::string("no display to open (DISPLAY is not set)"));
  }
  shell::startup_trace::mark("toolkit ready");
  // A second launch hands its file to the running window and ends here,
  // before it could touch the running one's working directory.
  shell::SingleInstance instance(!request.automation);
  if (instance.is_second_launch()) {
    instance.hand_over(request.files);
    return 0;
  }
  shell::startup_trace::mark("instance registered");
  shell::register_resources();
  shell::DesktopNotifier notifier(instance.application());
  options.notify = [&notifier](const std::string& title, const std::string& body) { notifier.notify(title, body); };

  JobState jobs;
  AnalysisState analyses;
  PreviewState previews;
  auto media = shell::MediaServer::start();
  if (!media) return startup_failed(media.error());
  shell::startup_trace::mark("media server listening");
  shell::GtkHost host(**media);
  WorkerPool pool;  // its work uses the objects above until it ends
  AppContext app{host, jobs, pool, analyses, previews};
  shell::Closing closing(app, instance);

  // The previous run's outputs go before the page can call any command:
  // page calls are only delivered by the main loop, which starts below.
  clear_jobs_dir(host);
  shell::startup_trace::mark("working directory cleared");
  GtkWidget* window = shell::open_main_window(options, **media, host, app);
  notifier.attach(GTK_WINDOW(window));
  closing.watch(window);
  shell::PageFileOpener opener(WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window))));
  instance.serve(GTK_WINDOW(window), [&opener](const std::string& path) { opener.open(path); });
  if (!request.files.empty()) opener.open(request.files.front());

  shell::startup_trace::mark("window built");
  gtk_main();

  // Closing has cancelled the job; a save in progress finishes. Work left
  // behind after the grace (a probe that hangs) still uses the objects above,
  // so the process ends here without destroying them.
  if (!pool.wait_for_exit(exit_grace)) std::_Exit(0);
  return 0;
}

}  // namespace klarvo
