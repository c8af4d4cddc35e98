#pragma once
// "klarvo-audio process": every input goes through the window's own steps
// (inspection, the processing job into a working directory, the save
// routine), up to --jobs of them at once.

#include "cli/process_options.hpp"

namespace klarvo::cli {

// Exit status: 0 when every file was done, 1 when any failed, 130 after
// SIGINT, SIGTERM, SIGHUP or SIGQUIT (running jobs cancelled, files not yet
// started skipped).
int run_batch(const ProcessOptions& options);

}  // namespace klarvo::cli
