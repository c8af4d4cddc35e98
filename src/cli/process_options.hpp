#pragma once
// The options of "klarvo-audio process", read GNU style: options and files in
// any order, "--name value" or "--name=value", "--" ends the options.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace klarvo::cli {

struct ProcessOptions {
  std::string preset = "balanced";
  std::optional<std::string> output;      // --output: the one input's destination
  std::optional<std::string> output_dir;  // --output-dir: where all results go
  std::size_t jobs = 0;                   // files at once; 0 = one per core
  bool force = false;                     // replace existing outputs
  bool json = false;                      // one JSON object per file on stdout
  bool help = false;
  std::vector<std::string> inputs;
};

// Error: a usage message (exit status 2). The preset key is checked here too.
Result<ProcessOptions> read_process_options(const std::vector<std::string>& args);

}  // namespace klarvo::cli
