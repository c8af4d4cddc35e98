// "klarvo-audio suggest", run as a program on generated songs, and with a
// stand-in ffmpeg where it must be interrupted.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures.hpp"
#include "program_outputs.hpp"
#include "run_program.hpp"

namespace klarvo {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::TempDir;

// The tests expect each record's presets in exactly this order, gentlest first.
const std::vector<std::string> preset_order = {"gentle", "balanced", "strong", "deep", "rescue", "total"};

class SuggestCommand : public ::testing::Test {
 protected:
  // Every run writes into the same scratch files, so each call's output is complete only because
  // run_program reads it before returning.
  testing::ProgramRun suggest(const std::vector<std::string>& args) {
    std::vector<std::string> all{"suggest"};
    all.insert(all.end(), args.begin(), args.end());
    return testing::run_program(KLARVO_CLI_PROGRAM, all, environment(), scratch_.path());
  }

  testing::EnvChanges environment() const {
    // Points the program at ffmpeg_ and at a cache inside the test directory, where
    // working_leftovers looks for what a run left behind.
    return {{"KLARVO_FFMPEG", ffmpeg_.string()}, {"XDG_CACHE_HOME", (dir_ / "cache").string()}};
  }

  // Noise falling like a song's spectrum above 800 Hz, then through the filter.
  fs::path song(const std::string& name, const std::string& filter) {
    // ffmpeg picks the output format from the extension of name, so the same WAV source gives an
    // MP3 or an M4A.
    const fs::path wav = dir_ / (name + ".wav"), file = dir_ / name;
    testing::write_tones(wav, 6, 44100, 2, {}, 0.5);
    testing::run_ffmpeg({"-i", wav.string(), "-af", "lowpass=f=800:p=1," + filter, file.string()});
    return file;
  }

  std::vector<fs::path> working_leftovers() const {
    // An empty list means no file remains under the program's working directory in the cache.
    return testing::files_under(dir_ / "cache" / "com.klarvo.audio" / "cli");
  }

  static std::vector<std::string> keys(const Json& object) { return testing::json_keys(object); }

  TempDir dir_;
  TempDir scratch_;
  // The interrupt test replaces this before its run, so environment() then names the script.
  fs::path ffmpeg_ = testing::delivered_ffmpeg();
};

TEST_F(SuggestCommand, ADarkSongGetsGentleAndABrightOneAStrongerPresetAsJson) {
  // Three 6 kHz lowpasses on top of the 800 Hz slope leave little in the 8–12 kHz band. The bright
  // song instead gets an 18 dB shelf at 7 kHz.
  const fs::path dark = song("dark.mp3", "lowpass=f=6000,lowpass=f=6000,lowpass=f=6000");
  const fs::path bright = song("bright.m4a", "highshelf=f=7000:t=q:w=0.7:g=18");
  const testing::ProgramRun run = suggest({"--json", dark.string(), bright.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");

  std::istringstream lines(run.out);
  std::vector<Json> records;
  // With --json each input gives one JSON object on its own line, so every line is parsed
  // separately.
  for (std::string line; std::getline(lines, line);) records.push_back(Json::parse(line));
  ASSERT_EQ(records.size(), 2u) << run.out;
  for (const Json& record : records) {
    // ordered_json keeps members in output order, so this checks their order as well as their
    // names.
    EXPECT_EQ(keys(record),
              (std::vector<std::string>{"input", "ok", "suggestedPreset", "reason", "message", "stretch", "measure"}));
    EXPECT_EQ(record["ok"], true);
    // A song shorter than the stretch is measured whole.
    EXPECT_EQ(keys(record["stretch"]), (std::vector<std::string>{"fromSeconds", "seconds"}));
    // fromSeconds must be exactly 0, and seconds must be within 0.1 of 6.
    EXPECT_EQ(record["stretch"]["fromSeconds"], 0.0) << record.dump();
    EXPECT_NEAR(record["stretch"]["seconds"].get<double>(), 6, 0.1) << record.dump();
    const Json& measure = record["measure"];
    EXPECT_EQ(keys(measure), (std::vector<std::string>{"targetDb", "input", "presets"}));
    EXPECT_EQ(keys(measure["input"]),
              (std::vector<std::string>{"excessDb", "trebleDb", "trendAt1kHzDb", "trendSlopeDbPerOctave"}));
    // An assertion, so the index loops below never read past the array.
    ASSERT_EQ(measure["presets"].size(), preset_order.size());
    for (std::size_t i = 0; i < preset_order.size(); ++i) {
      EXPECT_EQ(measure["presets"][i]["preset"], preset_order[i]);
      EXPECT_TRUE(measure["presets"][i]["excessDb"].is_number()) << measure.dump();
    }
    // Every stronger preset leaves less of the band than the one before.
    for (std::size_t i = 1; i < preset_order.size(); ++i)
      EXPECT_LT(measure["presets"][i]["excessDb"].get<double>(), measure["presets"][i - 1]["excessDb"].get<double>())
          << measure.dump();
  }

  EXPECT_EQ(records[0]["input"], dark.string());
  // Records come in argument order, so the dark song is first.
  EXPECT_EQ(records[0]["suggestedPreset"], "gentle");
  EXPECT_EQ(records[0]["reason"], "little_to_tame");
  EXPECT_NE(records[0]["message"].get<std::string>().find("little to tame"), std::string::npos);

  const Json& harsh = records[1];
  // An excess above targetDb rules out gentle. find_if then takes the first preset in preset_order
  // at or below the target. If gentle and balanced are above and strong is below, strong is
  // expected.
  EXPECT_GT(harsh["measure"]["input"]["excessDb"].get<double>(), harsh["measure"]["targetDb"].get<double>());
  EXPECT_NE(harsh["suggestedPreset"], "gentle");
  // The suggestion is the gentlest preset that meets the target.
  const auto& presets = harsh["measure"]["presets"];
  const auto meets = std::find_if(presets.begin(), presets.end(), [&](const Json& preset) {
    return preset["excessDb"].get<double>() <= harsh["measure"]["targetDb"].get<double>();
  });
  ASSERT_NE(meets, presets.end()) << harsh.dump();
  EXPECT_EQ(harsh["suggestedPreset"], (*meets)["preset"]);
  // A successful run leaves nothing in the working directory.
  EXPECT_TRUE(working_leftovers().empty());
}

TEST_F(SuggestCommand, PlainOutputNamesThePresetTheReasonAndEveryMeasure) {
  const fs::path dark = song("dark.mp3", "lowpass=f=6000,lowpass=f=6000,lowpass=f=6000");
  // Starting at 1 s and measuring 3 s gives the "stretch 1.0–4.0 s" line checked below.
  const testing::ProgramRun run = suggest({"--from", "1", "--seconds", "3", dark.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  // The first line is "path: preset", and detail lines follow with two spaces of indent. The
  // dashes are en dashes and must match byte for byte.
  EXPECT_TRUE(run.out.starts_with(dark.string() + ": gentle\n  8–12 kHz sits ")) << run.out;
  EXPECT_NE(run.out.find("\n  stretch 1.0–4.0 s\n"), std::string::npos) << run.out;
  // Each name must open its own indented line followed by a space.
  for (const char* name : {"original", "gentle", "balanced", "strong", "deep", "rescue", "total"})
    EXPECT_NE(run.out.find(std::string("\n  ") + name + " "), std::string::npos) << name << "\n" << run.out;
}

TEST_F(SuggestCommand, FailuresAreReportedLikeProcessAndTheRestGoesOn) {
  const fs::path missing = dir_ / "missing.mp3";
  const testing::ProgramRun plain = suggest({missing.string()});
  // A failed file exits with 1, unlike the 2 of the usage errors below.
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.out, "");
  EXPECT_TRUE(plain.err.starts_with(missing.string() + ": failed: ")) << plain.err;

  const testing::ProgramRun json = suggest({"--json", missing.string()});
  EXPECT_EQ(json.status, 1);
  // A single input yields a single record, so the whole output parses as one JSON value.
  const Json record = Json::parse(json.out);
  // A failure record carries code and detail instead of a preset and measures.
  EXPECT_EQ(keys(record), (std::vector<std::string>{"input", "ok", "code", "detail", "message"}));
  EXPECT_EQ(record["ok"], false);
  EXPECT_EQ(record["code"], "not_found");
}

TEST_F(SuggestCommand, UsageErrorsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_part;
  };
  // Usage errors exit with 2. Help exits with 0, and its empty err_part is always found.
  const std::vector<Case> cases = {
      {{}, 2, "no input file given"},
      {{"--from", "-3", "a.mp3"}, 2, "invalid number of seconds '-3' for --from"},
      {{"--seconds", "0", "a.mp3"}, 2, "invalid number of seconds '0' for --seconds"},
      {{"--preset", "strong", "a.mp3"}, 2, "unknown option '--preset'"},
      {{"--help"}, 0, ""},
  };
  for (const auto& c : cases) {
    const testing::ProgramRun run = suggest(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    // find("") returns 0, so the help case checks only the status and stdout.
    EXPECT_NE(run.err.find(c.err_part), std::string::npos) << run.err;
    if (c.status == 0) {
      EXPECT_NE(run.out.find("--json"), std::string::npos) << run.out;
    }
  }
}

TEST_F(SuggestCommand, AnInterruptStopsTheMeasuringAndLeavesNothing) {
  const fs::path decoders = dir_ / "decoders";
  // A call with "-f f32le" appends its pid and arguments to the decoders file, then execs a 60 s
  // sleep under the same pid. Any other call prints a three-minute duration and an MP3 stream to
  // stderr and exits 1. Padding $* with spaces lets the pattern match at either end.
  testing::write_script(dir_ / "ffmpeg", R"(case " $* " in
  *" -f f32le "*) echo "$$ $*" >> ')" + decoders.string() +
                                             R"('; exec sleep 60 ;;
esac
echo "  Duration: 00:03:00.00, start: 0.000000, bitrate: 128 kb/s" >&2
echo "  Stream #0:0: Audio: mp3, 44100 Hz, stereo, fltp, 128 kb/s" >&2
exit 1)");
  ffmpeg_ = dir_ / "ffmpeg";
  // The script never reads these files, so their content does not matter.
  testing::write_file(dir_ / "a.mp3", "input");
  testing::write_file(dir_ / "b.mp3", "input");
  std::vector<std::string> args = {"suggest", (dir_ / "a.mp3").string(), (dir_ / "b.mp3").string()};
  testing::RunningProgram program(KLARVO_CLI_PROGRAM, args, environment(), scratch_.path());
  // Waits until a decoder has logged itself, so the interrupt lands while measuring is under way.
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(decoders); })) << "the measuring never started";
  program.signal(SIGINT);
  // 20 s is well under the decoders' 60 s sleep, so ending in time means the program stopped them
  // rather than outwaiting them.
  const auto run = program.wait(std::chrono::seconds(20));
  ASSERT_TRUE(run) << "the program did not stop";
  // 130 is 128 plus SIGINT's 2. The status rule gives it both for an exit code of 130 and for
  // death by SIGINT.
  EXPECT_EQ(run->status, 130);
  EXPECT_NE(run->err.find("interrupted"), std::string::npos) << run->err;
  // A long song is decoded in two halves at once; each line is one decoder.
  const std::string started = testing::read_file(decoders);
  // Files are measured one after another, so the interrupt must come before b.mp3 is reached.
  EXPECT_EQ(started.find("b.mp3"), std::string::npos) << "the second file was started:\n" << started;
  EXPECT_TRUE(working_leftovers().empty());
  std::istringstream lines(started);
  for (std::string line; std::getline(lines, line);) {
    // Each line starts with the $$ written by the script. Since exec kept the pid, this is the
    // sleeping process. Signal 0 only tests for existence, and ESRCH means there is no such
    // process.
    const pid_t pid = std::stoi(line);
    EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << "decoder " << pid << " still runs";
  }
}

}  // namespace
}  // namespace klarvo
