/*
 * Runs the suggest command. It reads the words after "suggest" into SuggestOptions, then for each
 * input inspects the media and asks the core for a preset suggestion, printing either text lines
 * or one JSON object per file. One Workspace directory and one JobHost serve every file in turn. A
 * single StopSignal, set by the InterruptWatch, cuts short whatever core work is running when an
 * interrupt arrives. A failed file is reported and the loop moves on; an interrupt ends the loop,
 * and the run returns 130 instead of the per-file status.
 */
#include "cli/suggest_command.hpp"

#include <cstdio>

#include "cli/interrupt_watch.hpp"
#include "cli/job_host.hpp"
#include "cli/option_reader.hpp"
#include "cli/outcome.hpp"
#include "cli/suggest_report.hpp"
#include "cli/workspace.hpp"
#include "core/app_dirs.hpp"
#include "core/inspect.hpp"
#include "core/suggestion.hpp"

namespace klarvo::cli {

namespace {

// The fixed statuses the header lists: 2 for a usage error and 130 once an interrupt was seen. The
// loop in run_suggest produces 0 and 1.
constexpr int exit_usage = 2;
constexpr int exit_interrupted = 130;

constexpr std::string_view suggest_help = R"(Usage: klarvo-audio suggest [OPTION]... FILE...
Suggest a preset for each MP3 or M4A file: the gentlest one that brings the
harshness of the song's harshest stretch (about 10 s, found by measuring
the whole song) down to the target. The harshness is how many dB the
8-12 kHz band sits above the trend of the song's own 250 Hz-4 kHz spectrum;
it is measured on the original's stretch and on each preset's processed
stretch, rendered exactly as it sounds in a whole run. Nothing is written
beside the inputs.

Options:
      --from=SECONDS     measure the stretch starting here instead
      --seconds=N        the length of that stretch (default: 10)
      --json             print one JSON object per file on standard output
  -h, --help             show this help and exit

Ctrl-C cancels and leaves nothing behind.
)";

// Only --from and --seconds take a value; the others are flags, and -h is the one short form.
constexpr OptionName known_options[] = {
    {"json", 0, false}, {"help", 'h', false}, {"from", 0, true}, {"seconds", 0, true}};

struct SuggestOptions {
  bool json = false;
  bool help = false;
  std::optional<double> from_seconds;
  // Used only together with --from. Without --from, suggest_one passes no stretch and the core
  // picks the harshest one itself, so --seconds alone changes nothing.
  double seconds = preview_stretch_seconds;
  std::vector<std::string> inputs;
};

Result<SuggestOptions> read_suggest_options(const std::vector<std::string>& args) {
  SuggestOptions options;
  auto inputs =
      read_options(args, known_options, [&options](const OptionName& option, const std::string& value) -> Status {
        if (option.long_name == "json") options.json = true;
        if (option.long_name == "help") options.help = true;
        // Both options share read_seconds, but only --seconds refuses zero: --from=0 is a valid
        // start at the beginning, while a stretch of zero length is not.
        if (option.long_name == "from" || option.long_name == "seconds") {
          const auto seconds = read_seconds(value);
          if (!seconds || (option.long_name == "seconds" && *seconds == 0))
            return fail("invalid number of seconds '" + value + "' for --" + std::string(option.long_name));
          if (option.long_name == "from") options.from_seconds = *seconds;
          else
            options.seconds = *seconds;
        }
        return {};
      });
  if (!inputs) return fail(inputs.error());
  options.inputs = std::move(*inputs);
  // --help needs no files, so "suggest --help" succeeds with none; in every other case an empty
  // list is a usage error.
  if (!options.help && options.inputs.empty()) return fail("no input file given");
  return options;
}

// Inspects the file first, so that suggest_for_input gets its media description. A stretch is
// built only when --from was given: for example, --from=30 --seconds=5 gives Stretch{30, 5}.
// Otherwise nullopt leaves the choice of stretch to the core.
ErrorOr<SuggestionReport> suggest_one(Host& host, const SuggestOptions& options, const std::string& input,
                                      StopSignal& stop) {
  auto info = inspect_media(host, input);
  if (!info) return fail(info.error());
  std::optional<Stretch> stretch;
  if (options.from_seconds) stretch = Stretch{*options.from_seconds, options.seconds};
  return suggest_for_input(host, *info, stretch, stop);
}

// Shapes a failure like a failed process outcome. With --json it is a JSON line on stdout, so
// scripts get one object per file whether it succeeded or not; without --json it is a text line on
// stderr.
void report_failure(const SuggestOptions& options, const std::string& input, const Error& error) {
  FileOutcome outcome;
  outcome.input = input;
  outcome.error = error;
  if (options.json) std::printf("%s\n", json_line(outcome_json(outcome)).c_str());
  else
    std::fprintf(stderr, "%s\n", outcome_line(outcome).c_str());
}

}  // namespace

int run_suggest(const std::vector<std::string>& args) {
  auto options = read_suggest_options(args);
  if (!options) {
    std::fprintf(stderr, "klarvo-audio: %s\nTry 'klarvo-audio suggest --help' for more information.\n",
                 options.error().c_str());
    return exit_usage;
  }
  if (options->help) {
    std::fwrite(suggest_help.data(), 1, suggest_help.size(), stdout);
    return 0;
  }
  StopSignal stop;
  // The watch turns an interrupt into stop.stop(), which the core work holding this signal sees
  // while it runs.
  InterruptWatch watch([&stop] { stop.stop(); });
  // One working area serves the whole run. If it could not be made, the host carries that error
  // and each file fails on its own, as workspace.hpp describes.
  const Workspace workspace;
  JobHost host(workspace.directory(), default_resource_dir(), nullptr);
  int status = 0;
  for (const std::string& input : options->inputs) {
    // Checked before each file, so no new file starts after an interrupt.
    if (watch.interrupted()) break;
    ErrorOr<SuggestionReport> report;
    // An exception from the core becomes an io_failed report for this file only, so one bad file
    // does not end the batch.
    try {
      report = suggest_one(host, *options, input, stop);
    } catch (const std::exception& failure) {
      report = fail(ErrorCode::io_failed, failure.what());
    }
    // Checked again after the work, so a file cut short by the stop signal gets no report at all,
    // neither a suggestion nor a failure line.
    if (watch.interrupted()) break;
    if (!report) {
      report_failure(*options, input, report.error());
      status = 1;
      continue;
    }
    if (options->json) std::printf("%s\n", json_line(suggestion_json(input, *report)).c_str());
    else
      std::printf("%s\n", suggestion_lines(input, *report).c_str());
    // Flushed per file, so a reader at the other end of a pipe sees each result as soon as it is
    // ready rather than when the batch ends.
    std::fflush(stdout);
  }
  // An interrupt overrides the per-file status: two files done, one of them failed, then Ctrl-C
  // still gives 130.
  if (!watch.interrupted()) return status;
  std::fputs("klarvo-audio: interrupted; no suggestion for the unfinished files\n", stderr);
  return exit_interrupted;
}

}  // namespace klarvo::cli
