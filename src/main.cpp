#include "cli/command_line.hpp"
#include "lib.hpp"

// A command (process, presets, graph, --help, --version) runs without the
// window; anything else starts the window as before.
int main(int argc, char** argv) {
  if (auto status = klarvo::cli::run_command_line(argc, argv)) return *status;
  return klarvo::run_application(argc, argv);
}
