#pragma once
// "klarvo-audio suggest": per file, the suggested preset, the harshness of
// the original's and of each preset's processed stretch, and the stretch
// measured (core/suggestion.hpp).

#include <string>
#include <vector>

namespace klarvo::cli {

// The words after "suggest". Exit status as for process: 0 when every file
// got a suggestion, 1 when any failed, 2 for a usage error, 130 after SIGINT,
// SIGTERM, SIGHUP or SIGQUIT.
int run_suggest(const std::vector<std::string>& args);

}  // namespace klarvo::cli
