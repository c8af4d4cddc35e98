// The informational commands and usage errors of the real program.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/texts.hpp"
#include "core/presets.hpp"
#include "fixtures.hpp"
#include "run_program.hpp"

namespace klarvo {
namespace {

namespace fs = std::filesystem;
using testing::ProgramRun;
using testing::TempDir;

// Path of the built command-line program, fixed at build time by the KLARVO_CLI_PROGRAM
// definition; every test here runs it as a child process rather than calling its code.
const fs::path cli_program = KLARVO_CLI_PROGRAM;

// Each call gets a fresh TempDir for the run's captured streams, removed again when the function
// returns, and no environment changes; the window program can be passed instead of the command
// line.
ProgramRun run_cli(const std::vector<std::string>& args, const fs::path& program = cli_program) {
  TempDir scratch;
  return testing::run_program(program, args, {}, scratch.path());
}

TEST(CommandLine, GraphPrintsTheFilterGraphOfEveryPreset) {
  for (const auto& preset : preset_catalogue()) {
    // The output must equal build_filter_graph for the same preset plus one newline, so the
    // program prints exactly the graph the library builds.
    const ProgramRun run = run_cli({"graph", std::string(preset.key)});
    EXPECT_EQ(run.status, 0) << preset.key;
    EXPECT_EQ(run.out, build_filter_graph(preset) + "\n") << preset.key;
    EXPECT_EQ(run.err, "");
  }
}

// The English catalogue of the page, the source of every text shown here.
nlohmann::json english_catalogue() {
  // Reads ui/texts.json from the source tree and keeps only its "en" object; at() throws when that
  // key is missing, which fails whichever test called it.
  const std::string texts = testing::read_file(fs::path(KLARVO_SOURCE_DIR) / "ui" / "texts.json");
  return nlohmann::json::parse(texts).at("en");
}

TEST(CommandLine, PresetsShowsTheEnglishCatalogueTexts) {
  const nlohmann::json catalogue = english_catalogue();
  const ProgramRun run = run_cli({"presets"});
  EXPECT_EQ(run.status, 0);

  // Offset where the next expected line starts; each preset consumes one line, so a missing, extra
  // or reordered line makes a check below fail.
  std::size_t line_start = 0;
  for (const auto& preset : preset_catalogue()) {
    const auto texts = cli::preset_texts(preset.key);
    ASSERT_TRUE(texts) << preset.key;
    // The page's entry for this key must match the program's compiled texts word for word.
    const nlohmann::json& page_entry = catalogue.at("presets").at(std::string(preset.key));
    EXPECT_EQ(page_entry.at("label").get<std::string>(), texts->label);
    EXPECT_EQ(page_entry.at("description").get<std::string>(), texts->description);

    // One line per preset, in catalogue order: key, label, description.
    const auto line_end = run.out.find('\n', line_start);
    // Fewer lines than presets leaves no newline to find, and the assertion stops here instead of
    // reading past the end.
    ASSERT_NE(line_end, std::string::npos);
    const std::string line = run.out.substr(line_start, line_end - line_start);
    EXPECT_TRUE(line.starts_with(std::string(preset.key) + " ")) << line;
    // The label is looked for with a space on each side, so it must stand whole between the key
    // and the description.
    EXPECT_NE(line.find(" " + std::string(texts->label) + " "), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(" " + std::string(texts->description))) << line;
    line_start = line_end + 1;
  }
  // After the last preset the offset must sit exactly at the end of the output: an extra line, or
  // text without a final newline, fails.
  EXPECT_EQ(line_start, run.out.size());
}

TEST(CommandLine, ErrorTextsAreThoseOfTheEnglishCatalogue) {
  const nlohmann::json errors = english_catalogue().at("errors");
  for (const char* code : {"unsupported", "too_large", "not_found", "no_audio", "ffmpeg_missing", "ffmpeg_failed",
                           "invalid_preset", "busy", "save_failed", "io_failed"}) {
    EXPECT_EQ(errors.at(code).get<std::string>(), cli::error_text(code)) << code;
  }
  // A code absent from the table falls back to the catalogue's "unknown" text.
  EXPECT_EQ(errors.at("unknown").get<std::string>(), cli::error_text("no_such_code"));
}

TEST(CommandLine, VersionAndHelp) {
  const ProgramRun version = run_cli({"--version"});
  EXPECT_EQ(version.status, 0);
  // Only the first line is fixed; anything printed after it is not checked.
  EXPECT_TRUE(version.out.starts_with("klarvo-audio 1.0.0\n")) << version.out;

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}}) {
    const ProgramRun help = run_cli(args);
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: klarvo-audio")) << help.out;
    EXPECT_NE(help.out.find("process"), std::string::npos);
  }
  const ProgramRun process_help = run_cli({"process", "--help"});
  EXPECT_EQ(process_help.status, 0);
  for (const char* option : {"--output-dir", "--format=FORMAT", "--ceiling=DBTP"})
    EXPECT_NE(process_help.out.find(option), std::string::npos) << option;
}

// Every case is a usage error: exit status 2, standard error starting with "klarvo-audio: " and
// the message, nothing on standard output, and no file created. The message is matched as a
// prefix, so text after it, like the rest of the ceiling message, is not checked.
TEST(CommandLine, UsageErrorsExitWithTwoAndTouchNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The cases cover values given separately and with "=", preset keys and formats matched by exact
  // case ("Gentle" and "FLAC" are refused), and zero or negative numbers refused.
  const std::vector<Case> cases = {
      {{"process"}, "no input file given"},
      {{"process", "--preset", "loud", "a.mp3"}, "unknown preset 'loud'"},
      {{"process", "--preset=Gentle", "a.mp3"}, "unknown preset 'Gentle'"},
      {{"process", "--preset"}, "option '--preset' needs a value"},
      {{"process", "--frobnicate", "a.mp3"}, "unknown option '--frobnicate'"},
      {{"process", "--jobs", "0", "a.mp3"}, "invalid number of jobs '0'"},
      {{"process", "-j", "two", "a.mp3"}, "invalid number of jobs 'two'"},
      {{"process", "--jobs=-3", "a.mp3"}, "invalid number of jobs '-3'"},
      {{"process", "--from", "ten", "a.mp3"}, "invalid number of seconds 'ten' for --from"},
      {{"process", "--seconds=0", "a.mp3"}, "invalid number of seconds '0' for --seconds"},
      {{"process", "--output", "o.mp3", "a.mp3", "b.mp3"}, "--output names the result of a single input"},
      {{"process", "--force=yes", "a.mp3"}, "option '--force' takes no value"},
      {{"process", "--format", "ogg", "a.mp3"}, "unknown format 'ogg' (choose one of: same, flac, wav)"},
      {{"process", "--format=FLAC", "a.mp3"}, "unknown format 'FLAC'"},
      {{"process", "--format"}, "option '--format' needs a value"},
      {{"process", "--ceiling", "1", "a.mp3"}, "invalid true-peak ceiling '1' (a number of dBTP from -20 to 0"},
      {{"process", "--ceiling=-1dB", "a.mp3"}, "invalid true-peak ceiling '-1dB'"},
      {{"process", "--ceiling", "loud", "a.mp3"}, "invalid true-peak ceiling 'loud'"},
      {{"graph"}, "graph takes exactly one preset key"},
      {{"graph", "Balanced"}, "unknown preset 'Balanced'"},
      {{"presets", "all"}, "presets takes no arguments"},
  };
  for (const Case& c : cases) {
    // A fresh directory per case, so the entry count below sees only what this one run made.
    TempDir scratch;
    const ProgramRun run = testing::run_program(cli_program, c.args, {}, scratch.path());
    EXPECT_EQ(run.status, 2) << c.args.back();
    EXPECT_TRUE(run.err.starts_with("klarvo-audio: " + c.message)) << run.err;
    EXPECT_EQ(run.out, "");
    // Only the captured output streams are there.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 2);
  }
}

#ifdef KLARVO_WINDOW_PROGRAM
// The installed program answers the commands before any window is made, so
// they work without a display too.
TEST(CommandLine, TheWindowProgramAnswersTheSameCommands) {
  // Each command must succeed under the window program and print exactly what the command-line
  // program prints for the same arguments.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--version"}, {"graph", "balanced"}, {"presets"}}) {
    const ProgramRun window = run_cli(args, KLARVO_WINDOW_PROGRAM);
    const ProgramRun standalone = run_cli(args);
    EXPECT_EQ(window.status, 0) << args.front() << window.err;
    EXPECT_EQ(window.out, standalone.out) << args.front();
  }
}
#endif

}  // namespace
}  // namespace klarvo
