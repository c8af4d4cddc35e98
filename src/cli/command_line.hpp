#pragma once
// The command line of klarvo-audio: process files without the window.

#include <optional>

namespace klarvo::cli {

// Runs the sub-command named by argv[1] (process, suggest, presets, graph, --help,
// -h, --version) and answers its exit status; none when argv[1] is none of
// them, so that the caller starts the window.
std::optional<int> run_command_line(int argc, char** argv);

}  // namespace klarvo::cli
