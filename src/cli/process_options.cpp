/*
 * Reads the words of the process sub-command into ProcessOptions. read_options walks the words and
 * calls apply for each known option, which checks the value and stores it. The collected inputs
 * are then checked against the rules that involve several options together. requested_stretch
 * later turns --from and --seconds into the part of a file to process, once its duration is known.
 */
#include "cli/process_options.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

#include "cli/option_reader.hpp"
#include "core/presets.hpp"

namespace klarvo::cli {

namespace {

// Upper limit on --jobs; larger requests are clamped to this.
constexpr std::size_t max_jobs = 256;

std::string preset_keys() {
  std::string keys;
  for (const auto& preset : preset_catalogue()) {
    if (!keys.empty()) keys += ", ";
    keys += preset.key;
  }
  return keys;
}

std::optional<std::size_t> read_jobs(std::string_view text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Requires a whole number with no trailing text; 0 and a leading minus are rejected.
  if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

constexpr OptionName known_options[] = {
    {"preset", 'p', true}, {"output", 'o', true}, {"output-dir", 'd', true}, {"jobs", 'j', true},
    {"force", 'f', false}, {"json", 0, false},    {"help", 'h', false},      {"from", 0, true},
    {"seconds", 0, true},  {"format", 0, true},   {"ceiling", 0, true},
};

Status apply(ProcessOptions& options, const OptionName& option, const std::string& value) {
  const std::string_view name = option.long_name;
  if (name == "preset") {
    if (!find_preset(value)) return fail("unknown preset '" + value + "' (choose one of: " + preset_keys() + ")");
    options.preset = value;
  } else if (name == "output") {
    options.output = value;
  } else if (name == "output-dir") {
    options.output_dir = value;
  } else if (name == "jobs") {
    const auto jobs = read_jobs(value);
    if (!jobs) return fail("invalid number of jobs '" + value + "' (a whole number from 1 up)");
    // For example, --jobs 1000 becomes 256.
    options.jobs = std::min(*jobs, max_jobs);
  } else if (name == "force") {
    options.force = true;
  } else if (name == "json") {
    options.json = true;
  } else if (name == "help") {
    options.help = true;
  } else if (name == "format") {
    const auto format = export_format_from_word(value);
    if (!format) return fail("unknown format '" + value + "' (choose one of: same, flac, wav)");
    options.export_options.format = *format;
  } else if (name == "ceiling") {
    const auto ceiling = read_ceiling(value);
    if (!ceiling)
      return fail("invalid true-peak ceiling '" + value + "' (a number of dBTP from " +
                  format_number(lowest_ceiling_dbtp) + " to " + format_number(highest_ceiling_dbtp) + ", e.g. -1)");
    options.export_options.ceiling_dbtp = *ceiling;
  } else if (name == "from" || name == "seconds") {
    const auto seconds = read_seconds(value);
    // --seconds must be greater than 0, while --from may be 0.
    if (!seconds || (name == "seconds" && *seconds == 0))
      return fail("invalid number of seconds '" + value + "' for --" + std::string(name));
    (name == "from" ? options.from_seconds : options.stretch_seconds) = *seconds;
  }
  return {};
}

}  // namespace

Result<ProcessOptions> read_process_options(const std::vector<std::string>& args) {
  ProcessOptions options;
  auto inputs = read_options(args, known_options, [&options](const OptionName& option, const std::string& value) {
    return apply(options, option, value);
  });
  if (!inputs) return fail(inputs.error());
  options.inputs = std::move(*inputs);
  // With --help, the input and conflict checks are skipped, so "process --help" needs no file.
  if (options.help) return options;
  if (options.inputs.empty()) return fail("no input file given");
  // The output and count rules are checked only after every option has been read, so their order
  // on the command line does not matter.
  if (options.output && options.output_dir) return fail("--output and --output-dir cannot be used together");
  if (options.output && options.inputs.size() > 1)
    return fail("--output names the result of a single input; use --output-dir for several");
  return options;
}

std::optional<Stretch> requested_stretch(const ProcessOptions& options, double duration_seconds) {
  // Without either option there is no stretch, and the whole file is processed.
  if (!options.from_seconds && !options.stretch_seconds) return std::nullopt;
  const double from = options.from_seconds.value_or(0);
  // The default length runs to the end. For example, a 180 s file with --from 30 gives 150 s; a
  // start past the end gives 0, and so does a non-finite duration.
  const double to_end = std::isfinite(duration_seconds) ? std::max(0.0, duration_seconds - from) : 0;
  return Stretch{from, options.stretch_seconds.value_or(to_end)};
}

}  // namespace klarvo::cli
