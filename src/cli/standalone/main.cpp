// The command line without the window, for machines and tests where GTK is
// not built. Not installed: the installed program is klarvo-audio itself.
#include <cstdio>

#include "cli/command_line.hpp"

int main(int argc, char** argv) {
  if (auto status = klarvo::cli::run_command_line(argc, argv)) return *status;
  std::fprintf(stderr,
               "klarvo-audio: this build has no window; give a command.\n"
               "Try 'klarvo-audio --help' for more information.\n");
  return 2;
}
