/*
 * Dispatches the command line. run_command_line reads the first argument and hands the rest to
 * process, suggest, presets or graph, or prints the help or the version. It answers nullopt when
 * there is no argument or the argument names no command, and the caller then opens the window.
 * Each handler returns the exit status. A usage error is printed to standard error with a pointer
 * to the matching help and returns 2. process parses its options and leaves the work to run_batch.
 */
#include "cli/command_line.hpp"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/batch.hpp"
#include "cli/process_options.hpp"
#include "cli/suggest_command.hpp"
#include "cli/texts.hpp"
#include "core/identity.hpp"
#include "core/presets.hpp"

namespace klarvo::cli {

namespace {

// Kept apart from 1 (a file failed) and 130 (interrupted), which run_batch returns.
constexpr int exit_usage = 2;

constexpr std::string_view general_help = R"(Usage: klarvo-audio [FILE]
  or:  klarvo-audio COMMAND [OPTION]... [ARGUMENT]...
Tame harsh, over-bright highs and hiss in MP3 and M4A files.

Without a command, the window opens (with FILE, if one is given). When it
is open already, FILE goes to the open window instead.

Commands:
  process FILE...   fix one or more files (see 'klarvo-audio process --help')
  suggest FILE...   suggest a preset for each file (see 'klarvo-audio suggest --help')
  presets           list the intensity presets
  graph PRESET      print the ffmpeg filter graph of a preset

Options:
  -h, --help        show this help and exit
      --version     show the version and exit

Exit status: 0 when every file was done, 1 when any failed, 2 for a usage
error, 130 when interrupted.
)";

constexpr std::string_view process_help = R"(Usage: klarvo-audio process [OPTION]... FILE...
Fix MP3 and M4A files. Each result keeps its input's format (unless --format
says otherwise), tags and cover picture and is written as "<name> - fixed.<ext>" beside its input, unless
--output-dir or --output says otherwise. Inputs are never replaced, and
existing files only with --force. Then input and result are measured:
loudness and true peak of both, and the change in seven frequency bands.

Options:
  -p, --preset=KEY        intensity preset (default: balanced; see
                          'klarvo-audio presets')
  -o, --output=FILE       write the result of a single input to FILE
  -d, --output-dir=DIR    write all results into DIR (created when missing)
  -j, --jobs=N            process up to N files at once (default: one per core);
                          files at once share the cores
  -f, --force             replace existing output files
      --json              print one JSON object per file on standard output,
                          with the measurements as "analysis"
      --from=SECONDS      process only the stretch from here (default: 0) ...
      --seconds=N         ... this long (default: to the end); it sounds
                          exactly as that stretch of a whole run, and is
                          measured against the original's same stretch
      --format=FORMAT     same (default: the input's MP3 or M4A), flac
                          (lossless, 24-bit) or wav (24-bit); the output's
                          extension follows
      --ceiling=DBTP      keep the result's true peak at or under DBTP
                          (e.g. -1, streaming-safe), measured on the written
                          file; a look-ahead limiter on the oversampled
                          signal, not a gain cut
  -h, --help              show this help and exit

Ctrl-C cancels the running files, skips the rest and leaves nothing behind.

Examples:
  klarvo-audio process song.mp3
  klarvo-audio process --preset strong --output-dir fixed/ songs/*.mp3
  klarvo-audio process --json --jobs 2 *.m4a > results.jsonl
  klarvo-audio process --format flac --ceiling -1 song.mp3
)";

// With a command the pointer names that command's help, as in "Try 'klarvo-audio process --help'".
// With an empty command it names the general help.
int usage_error(const std::string& message, std::string_view command) {
  std::fprintf(stderr, "klarvo-audio: %s\n", message.c_str());
  std::fprintf(stderr, "Try 'klarvo-audio %s--help' for more information.\n",
               command.empty() ? "" : (std::string(command) + " ").c_str());
  return exit_usage;
}

// fwrite sends the text as it is, with no format processing, and the 0 lets callers return this as
// the exit status.
int print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

int show_version() {
  std::printf("%s %s\n%s: tames harsh highs and hiss in MP3 and M4A files with ffmpeg.\n",
              std::string(identity::package_name).c_str(), std::string(identity::version).c_str(),
              std::string(identity::product_name).c_str());
  return 0;
}

int list_presets(const std::vector<std::string>& args) {
  if (!args.empty()) {
    if (args.front() == "--help" || args.front() == "-h")
      return print("Usage: klarvo-audio presets\nList the intensity presets: key, name, description.\n");
    return usage_error("presets takes no arguments", "");
  }
  // The widest label is found first, so every row pads its label to the same width. Keys are
  // padded to eight characters.
  std::size_t label_width = 0;
  for (const auto& preset : preset_catalogue())
    label_width = std::max(label_width, preset_texts(preset.key)->label.size());
  for (const auto& preset : preset_catalogue()) {
    const auto texts = *preset_texts(preset.key);
    std::printf("%-8s  %-*s  %s\n", std::string(texts.key).c_str(), static_cast<int>(label_width),
                std::string(texts.label).c_str(), std::string(texts.description).c_str());
  }
  return 0;
}

int print_graph(const std::vector<std::string>& args) {
  // Help is recognised only as the sole argument: "graph balanced --help" fails the count check
  // below instead.
  if (args.size() == 1 && (args.front() == "--help" || args.front() == "-h"))
    return print("Usage: klarvo-audio graph PRESET\nPrint the ffmpeg filter graph of a preset.\n");
  if (args.size() != 1) return usage_error("graph takes exactly one preset key", "");
  const Preset* preset = find_preset(args.front());
  // An unknown key is a usage error (exit 2), not a failure (exit 1).
  if (!preset) return usage_error("unknown preset '" + args.front() + "'", "");
  std::printf("%s\n", build_filter_graph(*preset).c_str());
  return 0;
}

int process(const std::vector<std::string>& args) {
  auto options = read_process_options(args);
  // Option errors come back as text, shown with a pointer to the process help.
  if (!options) return usage_error(options.error(), "process");
  // Help is printed only when the options parsed, and then nothing is processed.
  if (options->help) return print(process_help);
  return run_batch(*options);
}

}  // namespace

std::optional<int> run_command_line(int argc, char** argv) {
  // Without arguments nothing is run here: the caller opens the window.
  if (argc < 2) return std::nullopt;
  const std::string_view command = argv[1];
  // argv[1] is the command. Everything after it goes to the handler as its arguments.
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "process") return process(args);
  if (command == "suggest") return run_suggest(args);
  if (command == "presets") return list_presets(args);
  if (command == "graph") return print_graph(args);
  if (command == "--help" || command == "-h") return print(general_help);
  if (command == "--version") return show_version();
  // Any other first argument, such as a file path, is no error here: nullopt returns it to the
  // caller as the window's FILE.
  return std::nullopt;
}

}  // namespace klarvo::cli
