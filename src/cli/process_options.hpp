#pragma once
// The options of "klarvo-audio process", read GNU style: options and files in
// any order, "--name value" or "--name=value", "--" ends the options.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/export_format.hpp"
#include "core/result.hpp"
#include "core/stretch.hpp"

namespace klarvo::cli {

struct ProcessOptions {
  std::string preset = "balanced";
  std::optional<std::string> output;      // --output: the one input's destination
  std::optional<std::string> output_dir;  // --output-dir: where all results go
  std::size_t jobs = 0;                   // files at once; 0 = one per core
  bool force = false;                     // replace existing outputs
  bool json = false;                      // one JSON object per file on stdout
  bool help = false;
  // --from and --seconds: only that stretch of each input, rendered as it
  // sounds in a whole run (core/stretch.hpp).
  std::optional<double> from_seconds;
  std::optional<double> stretch_seconds;
  // --format and --ceiling: what the results are written as.
  ExportOptions export_options;
  std::vector<std::string> inputs;
};

// The stretch --from and --seconds ask for (from 0, to the end of a file of
// that duration when not given); none without either option.
std::optional<Stretch> requested_stretch(const ProcessOptions& options, double duration_seconds);

// Error: a usage message (exit status 2). The preset key is checked here too.
Result<ProcessOptions> read_process_options(const std::vector<std::string>& args);

}  // namespace klarvo::cli
