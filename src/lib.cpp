#include "lib.hpp"

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "app/dispatcher.hpp"
#include "app/worker_pool.hpp"
#include "core/identity.hpp"
#include "core/processing_job.hpp"
#include "core/working_files.hpp"
#include "shell/gtk_host.hpp"
#include "shell/main_window.hpp"
#include "shell/media_server.hpp"
#include "shell/resources.hpp"

namespace klarvo {
namespace {

constexpr int startup_failure_status = 101;

int startup_failed(const std::string& reason) {
  std::fprintf(stderr, "Klarvo Audio konnte nicht gestartet werden: %s\n", reason.c_str());
  return startup_failure_status;
}

bool automation_requested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") return true;
  return false;
}

// Answers nobody: used to stop a running job when the window has closed.
class DiscardedReply : public ReplyChannel {
 public:
  void succeed(Json) override {}
  void fail(std::string) override {}
};

}  // namespace

int run_application(int argc, char** argv) {
  shell::WindowOptions options;
  options.automation = automation_requested(argc, argv);

  g_set_prgname(std::string(identity::package_name).c_str());
  g_set_application_name(std::string(identity::product_name).c_str());
  // GTK is given no arguments: the command line is not the toolkit's.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = gdk_get_display_arg_name();
    return startup_failed(display ? std::string("cannot open display ") + display
                                  : std::string("no display to open (DISPLAY is not set)"));
  }
  shell::register_resources();

  JobState jobs;
  auto media = shell::MediaServer::start();
  if (!media) return startup_failed(media.error());
  shell::GtkHost host(**media);
  WorkerPool pool;  // declared last: its work uses the others until it ends
  AppContext app{host, jobs, pool};

  // The previous run's outputs go before the page can call any command:
  // page calls are only delivered by the main loop, which starts below.
  clear_jobs_dir(host);
  shell::open_main_window(options, **media, host, app);

  gtk_main();

  // A job still running would keep the pool (and so the exit) waiting.
  dispatch_command(app, "cancel_processing", Json::object(), std::make_shared<DiscardedReply>());
  return 0;
}

}  // namespace klarvo
