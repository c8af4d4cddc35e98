// "klarvo-audio process", run as a program: real jobs with the delivered
// ffmpeg, and a fake ffmpeg script where the outcome must be forced.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures.hpp"
#include "program_outputs.hpp"
#include "run_program.hpp"

// The POSIX process environment, passed to posix_spawn below so /bin/true starts with this test's
// environment.
extern char** environ;

namespace klarvo {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::ProgramRun;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Answers the probe like ffmpeg does for an MP3; a processing run (the one
// with "-progress") writes "fixed" to its last argument, or with a marker
// directory writes a partial file, leaves a marker and sleeps.
std::string fake_ffmpeg(const std::string& marker_dir = "") {
  // The script matches its arguments padded with spaces, so " -progress " only matches a whole
  // argument. Any other call is answered as a probe: the Duration and Stream lines go to standard
  // error and the script exits 1. On a processing run the empty for loop leaves $output holding
  // the last argument, and one out_time line reports five seconds done.
  std::string script = R"(case " $* " in
  *" -progress "*) ;;
  *) echo "  Duration: 00:00:10.00, start: 0.000000, bitrate: 128 kb/s" >&2
     echo "  Stream #0:0: Audio: mp3, 44100 Hz, stereo, fltp, 128 kb/s" >&2
     exit 1 ;;
esac
for output; do :; done
echo out_time=00:00:05.000000
)";
  // Plain mode: the result file holds "fixed", and each processing run appends a line to "<script
  // path>.runs", so a test can see whether processing ran at all and how often.
  if (marker_dir.empty()) return script + "printf fixed > \"$output\"\necho run >> \"$0.runs\"\n";
  // Marker mode: write "partial", create "started-<pid>" in the marker directory with the shell's
  // pid, then exec sleep so that same pid stays alive for 60 seconds. Tests count the markers to
  // know how many runs started, and use the pids to check the runs were killed.
  return script + "printf partial > \"$output\"\n: > '" + marker_dir + "/started-'$$\nexec sleep 60\n";
}

// dir_ holds the inputs, the fake ffmpeg and the cache; scratch_ is handed to each run as its
// scratch directory. Every run gets KLARVO_FFMPEG set to ffmpeg_ and XDG_CACHE_HOME set to
// dir_/cache, so the program's working areas land where working_leftovers looks.
class ProcessCommand : public ::testing::Test {
 protected:
  // Runs started after this call use the script at dir_/ffmpeg, since environment() reads ffmpeg_
  // at each start; the script's "$0.runs" and "$0.threads" files then land beside it in dir_.
  void use_fake_ffmpeg(const std::string& body) {
    testing::write_script(dir_ / "ffmpeg", body);
    ffmpeg_ = dir_ / "ffmpeg";
  }

  ProgramRun process(const std::vector<std::string>& args) {
    return testing::run_program(KLARVO_CLI_PROGRAM, prepend_process(args), environment(), scratch_.path());
  }

  std::unique_ptr<testing::RunningProgram> start(const std::vector<std::string>& args,
                                                 const fs::path& program = KLARVO_CLI_PROGRAM) {
    // Returns at once with the program still running, for tests that signal it mid-batch; the
    // caller owns the handle.
    return std::make_unique<testing::RunningProgram>(program, prepend_process(args), environment(), scratch_.path());
  }

  // What the runs left in the private working area (nothing, once they end).
  std::vector<fs::path> working_leftovers() const {
    return testing::files_under(dir_ / "cache" / "com.klarvo.audio" / "cli");
  }

  std::vector<std::string> names_in(const fs::path& directory) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
    // Sorted, so comparisons do not depend on the order the directory lists its entries.
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::vector<Json> json_lines(const std::string& text) {
    std::vector<Json> lines;
    std::istringstream in(text);
    // One JSON object per output line; a line that is not JSON makes parse throw, which fails the
    // test.
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
  }

  // Json is ordered_json, which keeps keys in the order parsed, so the tests below check the field
  // order the program writes.
  static std::vector<std::string> keys(const Json& object) { return testing::json_keys(object); }

  TempDir dir_;
  TempDir scratch_;
  fs::path ffmpeg_ = testing::delivered_ffmpeg();

 private:
  static std::vector<std::string> prepend_process(const std::vector<std::string>& args) {
    std::vector<std::string> all{"process"};
    // Every argument list gets "process" first, so tests pass only options and files.
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  testing::EnvChanges environment() const {
    return {{"KLARVO_FFMPEG", ffmpeg_.string()}, {"XDG_CACHE_HOME", (dir_ / "cache").string()}};
  }
};

TEST_F(ProcessCommand, OneFileIsWrittenBesideItsInput) {
  const fs::path input = dir_ / "Song.MP3";
  testing::make_audio(input, 1.5);
  const auto input_bytes = read_file(input);

  const ProgramRun run = process({input.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  // The result name is the stem plus " - fixed", with the extension in lower case, written beside
  // the input: "Song.MP3" gives "Song - fixed.mp3".
  const fs::path output = dir_ / "Song - fixed.mp3";
  EXPECT_EQ(run.out, input.string() + ": done -> " + output.string() + "\n");
  EXPECT_EQ(run.err, "");
  ASSERT_TRUE(fs::exists(output));
  EXPECT_GT(fs::file_size(output), 1000u);
  // The input's bytes are unchanged, and the directory holds only the result, the input and the
  // cache directory.
  EXPECT_EQ(read_file(input), input_bytes);
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"Song - fixed.mp3", "Song.MP3", "cache"}));
  EXPECT_TRUE(working_leftovers().empty());
}

TEST_F(ProcessCommand, BatchWithABadInputFinishesTheOthersAndReportsJson) {
  testing::make_audio(dir_ / "a.mp3", 1.5);
  testing::make_audio(dir_ / "b.m4a", 1.5);
  write_file(dir_ / "bad.mp3", "this is not audio");
  const fs::path out = dir_ / "fixed";

  // Three inputs, two at a time, into an output directory that does not exist yet; the bad one
  // must fail without stopping the other two.
  const ProgramRun run = process({"--json", "--preset", "strong", "--jobs", "2", "--output-dir", out.string(),
                                  (dir_ / "a.mp3").string(), (dir_ / "bad.mp3").string(), (dir_ / "b.m4a").string()});
  // Status 1 because one input failed, although both others were written.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"a - fixed.mp3", "b - fixed.m4a"}));
  EXPECT_NE(run.err.find((dir_ / "bad.mp3").string() + ": failed: No usable audio was found in this file.\n"),
            std::string::npos)
      << run.err;

  const auto lines = json_lines(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  int done = 0;
  // Each line is recognised by its input path, not its position, so the order of lines is not
  // checked.
  for (const Json& line : lines) {
    const std::string input = line["input"];
    if (input.ends_with("bad.mp3")) {
      // The failure line is compared whole, key order included: code no_audio, an empty detail and
      // the English message.
      EXPECT_EQ(line, Json::parse(R"({"input":")" + input + R"(","ok":false,"code":"no_audio","detail":"",)" +
                                  R"("message":"No usable audio was found in this file."})"));
      continue;
    }
    ++done;
    EXPECT_EQ(keys(line), (std::vector<std::string>{"input", "ok", "file", "result", "analysis"}));
    EXPECT_EQ(line["ok"], true);
    EXPECT_EQ(keys(line["file"]), (std::vector<std::string>{"path", "name", "extension", "sizeBytes", "durationSeconds",
                                                            "codec", "sampleRate", "channels", "bitRate"}));
    EXPECT_EQ(line["file"]["path"], input);
    const Json& result = line["result"];
    EXPECT_EQ(keys(result),
              (std::vector<std::string>{"outputPath", "suggestedName", "sizeBytes", "format", "truePeakDbtp"}));
    // The format follows the input's container: an mp3 input gives mp3, an m4a input gives m4a.
    EXPECT_EQ(result["format"], input.ends_with(".mp3") ? "mp3" : "m4a");
    // Without a ceiling the output's true peak is the analysis's.
    EXPECT_EQ(result["truePeakDbtp"], line["analysis"]["output"]["truePeakDbtp"]);
    // suggestedName is a bare file name; joined to the output directory it must give outputPath,
    // and sizeBytes must equal the written file's size.
    const fs::path final_path = out / result["suggestedName"].get<std::string>();
    EXPECT_EQ(result["outputPath"], final_path.string());
    EXPECT_EQ(result["sizeBytes"], fs::file_size(final_path));

    // What the processing did, as numbers: loudness of both files and the
    // seven bands in order.
    const Json& analysis = line["analysis"];
    EXPECT_EQ(keys(analysis), (std::vector<std::string>{"input", "output", "bands"}));
    for (const char* side : {"input", "output"}) {
      EXPECT_EQ(keys(analysis[side]), (std::vector<std::string>{"loudnessLufs", "truePeakDbtp"}));
      EXPECT_TRUE(analysis[side]["loudnessLufs"].is_number()) << analysis.dump();
      EXPECT_TRUE(analysis[side]["truePeakDbtp"].is_number()) << analysis.dump();
    }
    // The seven band edges in Hz, in the order the analysis lists them.
    const std::vector<std::pair<int, int>> bands = {{20, 250},     {250, 2000},    {2000, 4000},  {4000, 8000},
                                                    {8000, 12000}, {12000, 16000}, {16000, 20000}};
    ASSERT_EQ(analysis["bands"].size(), bands.size()) << analysis.dump();
    for (std::size_t i = 0; i < bands.size(); ++i) {
      EXPECT_EQ(keys(analysis["bands"][i]), (std::vector<std::string>{"fromHz", "toHz", "changeDb"}));
      EXPECT_EQ(analysis["bands"][i]["fromHz"], bands[i].first);
      EXPECT_EQ(analysis["bands"][i]["toHz"], bands[i].second);
      EXPECT_TRUE(analysis["bands"][i]["changeDb"].is_number()) << analysis.dump();
    }
    // Index 4 is the 8000–12000 Hz band.
    EXPECT_LT(analysis["bands"][4]["changeDb"].get<double>(), 0) << "the strong preset tames 8–12 kHz";
  }
  EXPECT_EQ(done, 2);
  EXPECT_TRUE(working_leftovers().empty());
}

TEST_F(ProcessCommand, AnInterruptAlsoStopsTheAnalysis) {
  // Processing ends at once; decoding for the analysis never ends by itself.
  const fs::path decoders = dir_ / "decoders";
  // The fake's decoding runs (those with "-f f32le") append their pid to the decoders file and
  // sleep, processing writes "fixed" and exits 0, and any other call answers as a probe; so
  // processing finishes but the analysis hangs.
  use_fake_ffmpeg(R"(case " $* " in
  *" -f f32le "*) echo $$ >> ')" +
                  decoders.string() + R"('; exec sleep 60 ;;
  *" -progress "*) for output; do :; done; printf fixed > "$output"; exit 0 ;;
esac
echo "  Stream #0:0: Audio: mp3, 44100 Hz, stereo, fltp, 128 kb/s" >&2
exit 1)");
  write_file(dir_ / "a.mp3", "input");

  auto program = start({(dir_ / "a.mp3").string()});
  // The original's decoder and then the result's: the file is being analysed.
  const auto started = [&] {
    const std::string pids = read_file(decoders);
    // Counts the pids recorded so far, one per line.
    return std::count(pids.begin(), pids.end(), '\n');
  };
  // Two recorded pids mean the decoders of both the original and the result are running, so the
  // signal arrives during the analysis.
  ASSERT_TRUE(testing::eventually([&] { return started() == 2; })) << "the analysis never started";
  program->signal(SIGINT);
  const auto run = program->wait(std::chrono::seconds(20));
  ASSERT_TRUE(run) << "the program did not stop";
  EXPECT_EQ(run->status, 130);
  // Processing had finished, yet the interrupted analysis means no result file is kept.
  EXPECT_FALSE(fs::exists(dir_ / "a - fixed.mp3"));
  EXPECT_TRUE(working_leftovers().empty());
  std::istringstream pids(read_file(decoders));
  // kill with signal 0 only checks that the process exists; ESRCH means there is no such process.
  for (pid_t pid; pids >> pid;)
    EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << "decoder " << pid << " still runs";
}

TEST_F(ProcessCommand, AFailedAnalysisLeavesTheFileDone) {
  use_fake_ffmpeg(fake_ffmpeg());  // processes, but decodes nothing for the analysis
  write_file(dir_ / "a.mp3", "input bytes");
  // The fake's decoding runs lack "-progress", so they print only probe lines and exit 1, leaving
  // the analysis without samples; the line is still ok with analysis null, and the exit status is
  // 0.
  const ProgramRun run = process({"--json", (dir_ / "a.mp3").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const auto lines = json_lines(run.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["ok"], true);
  EXPECT_TRUE(lines[0]["analysis"].is_null()) << run.out;
  EXPECT_EQ(read_file(dir_ / "a - fixed.mp3"), "fixed");
  EXPECT_TRUE(working_leftovers().empty());
}

TEST_F(ProcessCommand, AnExistingOutputIsReplacedOnlyWithForce) {
  use_fake_ffmpeg(fake_ffmpeg());
  write_file(dir_ / "a.mp3", "input bytes");
  write_file(dir_ / "a - fixed.mp3", "keep me");

  // Without --force the existing result is refused with code "exists", the detail naming the file
  // in the way, and its bytes stay.
  const ProgramRun refused = process({"--json", (dir_ / "a.mp3").string()});
  EXPECT_EQ(refused.status, 1);
  const auto lines = json_lines(refused.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["code"], "exists");
  EXPECT_EQ(lines[0]["detail"], (dir_ / "a - fixed.mp3").string());
  EXPECT_EQ(read_file(dir_ / "a - fixed.mp3"), "keep me");

  // With --force the same run replaces it; ffmpeg and ffmpeg.runs in the listing below are the
  // fake script and its run log.
  const ProgramRun forced = process({"--force", (dir_ / "a.mp3").string()});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(read_file(dir_ / "a - fixed.mp3"), "fixed");
  EXPECT_EQ(read_file(dir_ / "a.mp3"), "input bytes");
  // No temporary copy or working file stays behind.
  EXPECT_EQ(names_in(dir_.path()),
            (std::vector<std::string>{"a - fixed.mp3", "a.mp3", "cache", "ffmpeg", "ffmpeg.runs"}));
  EXPECT_TRUE(working_leftovers().empty());
}

// --force replaces the way the window saves: a link keeps pointing where it
// did and its target gets the result; a pipe (or a device) is written into,
// never swapped for a regular file.
TEST_F(ProcessCommand, ForceWritesThroughLinksAndPipes) {
  use_fake_ffmpeg(fake_ffmpeg());
  write_file(dir_ / "a.mp3", "input bytes");
  write_file(dir_ / "target.mp3", "old");
  // A relative link: link.mp3 points at target.mp3 in the same directory.
  fs::create_symlink("target.mp3", dir_ / "link.mp3");
  const ProgramRun through_link =
      process({"--force", "--output", (dir_ / "link.mp3").string(), (dir_ / "a.mp3").string()});
  EXPECT_EQ(through_link.status, 0) << through_link.err;
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.mp3"));
  EXPECT_EQ(read_file(dir_ / "target.mp3"), "fixed");

  const fs::path pipe = dir_ / "pipe.mp3";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Opening a FIFO for writing blocks, or fails when non-blocking, until it has a reader;
  // O_NONBLOCK lets this read end open at once without waiting for a writer.
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // lets the writer in
  ASSERT_GE(reader, 0);
  const ProgramRun into_pipe = process({"--force", "--output", pipe.string(), (dir_ / "a.mp3").string()});
  EXPECT_EQ(into_pipe.status, 0) << into_pipe.err;
  EXPECT_EQ(testing::read_available(reader), "fixed");
  ::close(reader);
  // The path is still a FIFO afterwards, so the result went through it rather than into a regular
  // file put in its place.
  EXPECT_TRUE(fs::is_fifo(pipe));
}

TEST_F(ProcessCommand, AnInputIsNeverReplaced) {
  use_fake_ffmpeg(fake_ffmpeg());
  fs::create_directory(dir_ / "sub");
  write_file(dir_ / "a.mp3", "input bytes");
  fs::create_symlink(dir_ / "a.mp3", dir_ / "link.mp3");
  fs::create_hard_link(dir_ / "a.mp3", dir_ / "hard.mp3");

  // Five ways to name the input: directly, through "sub/..", through ".", by a symlink and by a
  // hard link; each must be refused even with --force.
  const std::vector<std::string> destinations = {(dir_ / "a.mp3").string(), (dir_ / "sub" / ".." / "a.mp3").string(),
                                                 (dir_ / "." / "a.mp3").string(), (dir_ / "link.mp3").string(),
                                                 (dir_ / "hard.mp3").string()};
  for (const auto& destination : destinations) {
    const ProgramRun run = process({"--force", "--json", "--output", destination, (dir_ / "a.mp3").string()});
    EXPECT_EQ(run.status, 1) << destination;
    const auto lines = json_lines(run.out);
    ASSERT_EQ(lines.size(), 1u) << destination;
    EXPECT_EQ(lines[0]["code"], "overwrites_input") << destination;
    // After each refusal the input keeps its bytes and the symlink still exists.
    EXPECT_EQ(read_file(dir_ / "a.mp3"), "input bytes");
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.mp3"));
  }

  // The input given through its link is protected the same way.
  const ProgramRun through_link =
      process({"--force", "--output", (dir_ / "a.mp3").string(), (dir_ / "link.mp3").string()});
  EXPECT_EQ(through_link.status, 1);
  EXPECT_EQ(read_file(dir_ / "a.mp3"), "input bytes");
}

// Files processed at once share the cores between their ffmpeg runs; a lone
// file leaves the filter threads to ffmpeg (one per core).
TEST_F(ProcessCommand, FilesAtOnceShareTheCoresBetweenTheirFilterGraphs) {
  // The wrapper records the argument after -filter_complex_threads, or "default" when there is
  // none, and appends it to ffmpeg.threads on each processing run; the plain fake script then runs
  // as usual.
  use_fake_ffmpeg(R"(threads=default previous=
for argument; do
  [ "$previous" = -filter_complex_threads ] && threads=$argument
  previous=$argument
done
case " $* " in *" -progress "*) echo "$threads" >> "$0.threads" ;; esac
)" + fake_ffmpeg());
  for (const char* name : {"a.mp3", "b.mp3"}) write_file(dir_ / name, "input");
  // hardware_concurrency may report 0, so at least one core is assumed.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());

  const ProgramRun pair = process({"--jobs", "2", (dir_ / "a.mp3").string(), (dir_ / "b.mp3").string()});
  EXPECT_EQ(pair.status, 0) << pair.err;
  // Each of two jobs gets half the cores, at least one: with 8 cores each gets "4", so the file
  // reads "4\n4\n"; with 1 core each gets "1".
  const std::string share = std::to_string(std::max(1u, cores / 2)) + "\n";
  EXPECT_EQ(read_file(dir_ / "ffmpeg.threads"), share + share);

  fs::remove(dir_ / "ffmpeg.threads");
  // --force because the pair run already wrote "a - fixed.mp3".
  const ProgramRun lone = process({"--force", (dir_ / "a.mp3").string()});
  EXPECT_EQ(lone.status, 0) << lone.err;
  EXPECT_EQ(read_file(dir_ / "ffmpeg.threads"), "default\n");
}

TEST_F(ProcessCommand, TwoInputsWithTheSameResultNameDoNotOverwriteEachOther) {
  use_fake_ffmpeg(fake_ffmpeg());
  for (const char* sub : {"one", "two"}) {
    fs::create_directory(dir_ / sub);
    write_file(dir_ / sub / "song.mp3", "input");
  }
  // One job at a time, both into "out", where both inputs would become "song - fixed.mp3". Even
  // with --force the second is refused as existing, so only one result is kept and the status is
  // 1.
  const ProgramRun run = process({"--force", "--jobs", "1", "--output-dir", (dir_ / "out").string(),
                                  (dir_ / "one" / "song.mp3").string(), (dir_ / "two" / "song.mp3").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(names_in(dir_ / "out"), std::vector<std::string>{"song - fixed.mp3"});
  EXPECT_NE(run.err.find((dir_ / "two" / "song.mp3").string() + ": failed: The output file already exists"),
            std::string::npos)
      << run.err;
}

// A run killed before it could clean up leaves its working area behind; the
// next run removes it once its process is gone, and leaves live ones alone.
TEST_F(ProcessCommand, WorkingAreasOfEndedRunsAreRemoved) {
  // Spawning /bin/true and reaping it gives a pid whose process has ended.
  pid_t ended = -1;
  char true_program[] = "/bin/true";
  char* argv[] = {true_program, nullptr};
  ASSERT_EQ(::posix_spawn(&ended, "/bin/true", nullptr, nullptr, argv, environ), 0);
  ::waitpid(ended, nullptr, 0);
  const fs::path area = dir_ / "cache" / "com.klarvo.audio" / "cli";
  // Working areas are named "run-<pid>-<suffix>"; one is given the ended pid, the other this
  // test's own pid, which is alive.
  const fs::path abandoned = area / ("run-" + std::to_string(ended) + "-AbCdEf");
  const fs::path live = area / ("run-" + std::to_string(::getpid()) + "-AbCdEf");
  for (const auto& run_dir : {abandoned, live}) {
    fs::create_directories(run_dir / "jobs");
    write_file(run_dir / "jobs" / "output-1.mp3", "left over");
  }

  // The input is missing, so the run fails with status 1, yet it still removes the ended run's
  // area and leaves the live one untouched.
  const ProgramRun run = process({(dir_ / "missing.mp3").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_TRUE(fs::exists(live / "jobs" / "output-1.mp3"));
  // Only the live area remains, so this run's own area is gone too.
  EXPECT_EQ(names_in(area), std::vector<std::string>{live.filename()});
}

// Refusals that do not depend on the result are found before ffmpeg runs.
TEST_F(ProcessCommand, RefusalsComeBeforeTheProcessingRun) {
  use_fake_ffmpeg(fake_ffmpeg());
  write_file(dir_ / "a.mp3", "input bytes");
  write_file(dir_ / "taken.mp3", "taken");
  fs::create_directory(dir_ / "folder.mp3");
  struct Case {
    fs::path output;
    bool force;
    std::string code;
  };
  // An existing file without --force, the input itself, a file in a missing directory, and a
  // directory as the output.
  const std::vector<Case> cases = {{dir_ / "taken.mp3", false, "exists"},
                                   {dir_ / "a.mp3", true, "overwrites_input"},
                                   {dir_ / "missing" / "x.mp3", true, "save_failed"},
                                   {dir_ / "folder.mp3", true, "save_failed"}};
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--json", "--output", c.output.string(), (dir_ / "a.mp3").string()};
    if (c.force) args.push_back("--force");
    const ProgramRun run = process(args);
    EXPECT_EQ(run.status, 1);
    const auto lines = json_lines(run.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["code"], c.code) << c.output;
  }
  // No ffmpeg.runs file means the fake's processing branch never ran in any case.
  EXPECT_FALSE(fs::exists(dir_ / "ffmpeg.runs"));
  EXPECT_EQ(read_file(dir_ / "taken.mp3"), "taken");
}

// Only the stretch, in the input's container, measured against the
// original's same stretch; a stretch after the end is no audio.
TEST_F(ProcessCommand, FromAndSecondsProcessOnlyThatStretch) {
  testing::make_audio(dir_ / "a.m4a", 8);
  // Eight seconds of audio, processed from 3 s for 2.5 s.
  const ProgramRun run = process({"--json", "--from", "3", "--seconds", "2.5", (dir_ / "a.m4a").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = json_lines(run.out);
  ASSERT_EQ(lines.size(), 1u);
  const fs::path output = dir_ / "a - fixed.m4a";
  EXPECT_EQ(lines[0]["result"]["outputPath"], output.string());
  EXPECT_TRUE(lines[0]["analysis"]["bands"][1]["changeDb"].is_number()) << run.out;
  EXPECT_LT(std::abs(lines[0]["analysis"]["bands"][1]["changeDb"].get<double>()), 1.0)
      << "the original's same stretch is compared, not the whole file: " << run.out;
  const ProgramRun probe = testing::run_program(ffmpeg_, {"-hide_banner", "-i", output.string()}, {}, scratch_.path());
  EXPECT_NE(probe.err.find("Audio: aac"), std::string::npos) << probe.err;
  // The written file is still AAC, and its duration starts with 00:00:02.5.
  EXPECT_NE(probe.err.find("Duration: 00:00:02.5"), std::string::npos) << probe.err;

  // Starting at 9 s is past the end of the 8-second input, so there is no audio; --force because
  // the first run's result exists.
  const ProgramRun after_end = process({"--json", "--force", "--from", "9", (dir_ / "a.m4a").string()});
  EXPECT_EQ(after_end.status, 1);
  EXPECT_EQ(json_lines(after_end.out).at(0)["code"], "no_audio") << after_end.out;
  EXPECT_TRUE(working_leftovers().empty());
}

TEST_F(ProcessCommand, FormatAndCeilingChooseTheWrittenFile) {
  testing::make_audio(dir_ / "a.mp3", 2);
  testing::make_audio(dir_ / "b.m4a", 2);
  struct Case {
    std::vector<std::string> options;
    std::string input;
    std::string output;
    std::string format;
    std::string stream;  // as ffmpeg names the written audio
    bool ceiling;
  };
  // FLAC from an MP3; WAV from an M4A, written as 24-bit PCM with a ceiling of -1; "same" keeps
  // MP3, with a ceiling of -1.5.
  const std::vector<Case> cases = {
      {{"--format", "flac"}, "a.mp3", "a - fixed.flac", "flac", "Audio: flac", false},
      {{"--format=wav", "--ceiling=-1"}, "b.m4a", "b - fixed.wav", "wav", "Audio: pcm_s24le", true},
      {{"--format", "same", "--ceiling", "-1.5"}, "a.mp3", "a - fixed.mp3", "mp3", "Audio: mp3", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--json", "--force", (dir_ / c.input).string()});
    const ProgramRun run = process(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto lines = json_lines(run.out);
    ASSERT_EQ(lines.size(), 1u);
    const Json& result = lines[0]["result"];
    EXPECT_EQ(result["outputPath"], (dir_ / c.output).string());
    EXPECT_EQ(result["format"], c.format);
    ASSERT_TRUE(result["truePeakDbtp"].is_number()) << run.out;
    if (c.ceiling) {
      // The reported true peak must not exceed each case's ceiling: -1.5 for the mp3 case, -1 for
      // the wav one.
      EXPECT_LE(result["truePeakDbtp"].get<double>(), c.format == "mp3" ? -1.5 : -1.0) << run.out;
    }
    const ProgramRun probe =
        testing::run_program(ffmpeg_, {"-hide_banner", "-i", (dir_ / c.output).string()}, {}, scratch_.path());
    EXPECT_NE(probe.err.find(c.stream), std::string::npos) << probe.err;
  }
  EXPECT_TRUE(working_leftovers().empty());
}

// The programs that answer "process": the installed one (the window's
// program, with its GTK and WebKit libraries) and the command line alone.
std::vector<fs::path> programs() {
  std::vector<fs::path> all{KLARVO_CLI_PROGRAM};
#ifdef KLARVO_WINDOW_PROGRAM
  // The window program goes first when it was built.
  all.insert(all.begin(), KLARVO_WINDOW_PROGRAM);
#endif
  return all;
}

// Gone, or only waiting to be reaped by whoever inherited it.
bool process_ended(pid_t pid) {
  // kill with signal 0 fails when the process is gone (ESRCH) or cannot be signalled; only the
  // first counts as ended.
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The command name sits in parentheses and may itself contain ')', so the last one is searched;
  // the state letter follows it, and Z marks a zombie: "1234 (sleep) Z ..." counts as ended.
  const auto after_name = stat.rfind(')');
  return after_name != std::string::npos && stat.compare(after_name, 3, ") Z") == 0;
}

// Ctrl-C, SIGTERM, SIGHUP or SIGQUIT in the middle of a batch: the running
// ffmpeg children are killed, the file not yet started is skipped, nothing
// is left behind, with either program.
TEST_F(ProcessCommand, AnInterruptCancelsTheBatchAndLeavesNothing) {
  for (const fs::path& program : programs()) {
    // Each program with each signal, in a fresh work directory with its own marker directory and
    // fake ffmpeg.
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      SCOPED_TRACE(program.filename().string() + " signal " + std::to_string(signal_number));
      TempDir work;
      const fs::path markers = work / "markers";
      fs::create_directory(markers);
      use_fake_ffmpeg(fake_ffmpeg(markers.string()));
      // Three inputs with two jobs: two ffmpeg runs start and sleep, and the third file waits for
      // a free job.
      std::vector<std::string> args = {"--jobs", "2", "--output-dir", (work / "out").string()};
      for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) {
        write_file(work / name, "input");
        args.push_back((work / name).string());
      }

      auto running = start(args, program);
      // Two markers mean both running jobs are asleep in ffmpeg, so the signal comes mid-batch.
      ASSERT_TRUE(testing::eventually([&] { return names_in(markers).size() == 2; })) << "ffmpeg never started";
      running->signal(signal_number);
      const auto run = running->wait(std::chrono::seconds(20));
      ASSERT_TRUE(run) << "the program did not stop";

      // Every one of the four signals ends the run with status 130.
      EXPECT_EQ(run->status, 130);
      EXPECT_NE(run->err.find("interrupted"), std::string::npos) << run->err;
      EXPECT_EQ(names_in(markers).size(), 2u);  // the third file never started
      // The output directory exists but holds neither partial file.
      EXPECT_TRUE(names_in(work / "out").empty());
      EXPECT_TRUE(working_leftovers().empty());
      for (const auto& marker : names_in(markers)) {
        // Marker names are "started-<pid>"; the pid is that of the sleeping ffmpeg, since the
        // script execs sleep.
        const pid_t pid = std::stoi(marker.substr(std::string("started-").size()));
        EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << "ffmpeg " << pid << " still runs";
      }
    }
  }
}

// A program killed outright (or crashed) cannot clean up, but its ffmpeg
// children end with it rather than running on as orphans.
TEST_F(ProcessCommand, FfmpegDiesWithAKilledProgram) {
  for (const fs::path& program : programs()) {
    SCOPED_TRACE(program.filename().string());
    TempDir work;
    const fs::path markers = work / "markers";
    fs::create_directory(markers);
    use_fake_ffmpeg(fake_ffmpeg(markers.string()));
    std::vector<std::string> args = {"--jobs", "2", "--output-dir", (work / "out").string()};
    for (const char* name : {"a.mp3", "b.mp3"}) {
      write_file(work / name, "input");
      args.push_back((work / name).string());
    }
    auto running = start(args, program);
    ASSERT_TRUE(testing::eventually([&] { return names_in(markers).size() == 2; })) << "ffmpeg never started";
    running->signal(SIGKILL);
    // Only the end of the program is waited for; its exit status is not checked.
    ASSERT_TRUE(running->wait(std::chrono::seconds(20)));
    for (const auto& marker : names_in(markers)) {
      const pid_t pid = std::stoi(marker.substr(std::string("started-").size()));
      // An ffmpeg child may linger as a zombie of whoever inherited it, which process_ended counts
      // as ended; up to 10 seconds are allowed.
      EXPECT_TRUE(testing::eventually([&] { return process_ended(pid); }, std::chrono::seconds(10)))
          << "ffmpeg " << pid << " outlived its program";
      // Kills any survivor, so a failing run leaves no sleep behind.
      if (!process_ended(pid)) ::kill(pid, SIGKILL);
    }
  }
}

// A relative path whose first part looks like a protocol name to ffmpeg
// ("track:" here) is still read as the file it names.
TEST_F(ProcessCommand, ARelativePathWithAColonIsReadAsAFile) {
  // The file is made in dir_ and passed by its relative name; the current directory is switched to
  // dir_ for the run and restored right after, so that name resolves to this file.
  testing::make_audio(dir_ / "track:01.mp3", 1.5);
  const fs::path previous = fs::current_path();
  fs::current_path(dir_.path());
  const ProgramRun run = process({"--json", "track:01.mp3"});
  fs::current_path(previous);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const auto lines = json_lines(run.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["file"]["codec"], "mp3");
  // The suggested name keeps the colon: "track:01" plus " - fixed.mp3".
  EXPECT_EQ(lines[0]["result"]["suggestedName"], "track:01 - fixed.mp3");
  EXPECT_GT(fs::file_size(dir_ / "track:01 - fixed.mp3"), 1000u);
}

}  // namespace
}  // namespace klarvo
