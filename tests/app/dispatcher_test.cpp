/*
 * Tests dispatch_command against a TestHost, a real worker pool and the job, analysis and preview
 * state. ffmpeg is replaced through KLARVO_FFMPEG, either by generated shell scripts or by the
 * delivered binary. Each test calls commands by name, waits on the RecordingReply answers, and
 * checks the failure texts, JSON member order, progress and events, and whether ffmpeg child
 * processes are still alive. TearDown stops the remaining work before checking that every handled
 * call was answered exactly once. The Records tests check the JSON encoding of results on their
 * own.
 */
#include "app/dispatcher.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

#include <gtest/gtest.h>

#include "app/records.hpp"
#include "core/child_process.hpp"
#include "core/presets.hpp"
#include "core/suggestion.hpp"
#include "fixtures.hpp"
#include "recording_reply.hpp"
#include "test_host.hpp"

namespace klarvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RecordingReply;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestHost;
using testing::write_file;
using testing::write_script;

// A probe's standard error as the fake sends it: a two-minute, 44.1 kHz stereo MP3, enough for
// inspection to read a duration and a codec.
const std::string probe_description =
    "printf '%s\\n' '  Duration: 00:02:00.00, start: 0.000000, bitrate: 128 kb/s'"
    " '  Stream #0:0: Audio: mp3, 44100 Hz, stereo, fltp, 128 kb/s' >&2";

// The names come in the object's own order. The expected lists are not alphabetical, so these
// checks hold the code to the order in which it writes members.
std::vector<std::string> member_names(const Json& record) {
  std::vector<std::string> names;
  for (const auto& [name, value] : record.items()) names.push_back(name);
  return names;
}

class Dispatcher : public ::testing::Test {
 protected:
  // One dispatched command: whether dispatch_command took it, and the reply that records every
  // answer it receives.
  struct Call {
    bool handled;
    std::shared_ptr<RecordingReply> reply;
  };

  // Every call is remembered, so that TearDown can count its answers even when the test never
  // waited for them.
  Call call(const std::string& name, const Json& args) {
    auto reply = std::make_shared<RecordingReply>();
    const bool handled = dispatch_command(app, name, args, reply);
    calls_.push_back({handled, reply});
    return {handled, reply};
  }

  // Every handled call got exactly one answer once all work is done; an
  // unhandled one got none (the shell answers those).
  void TearDown() override {
    analyses.drop_all();  // so that a test that failed half-way cannot hang here
    previews.drop_all();
    // Resetting the pool waits for the remaining work, so the counts below are checked only when
    // no late answer can still arrive.
    pool.reset();
    for (const auto& c : calls_) EXPECT_EQ(c.reply->count(), c.handled ? 1u : 0u);
  }

  // Calls a command and waits for its one answer: the failure text, or "" on success.
  std::string failure(const std::string& name, const Json& args) {
    auto answer = call(name, args).reply->wait();
    if (!answer) return "no answer";
    // The answer is a variant: index 0 holds the JSON of a success, index 1 the failure text.
    return answer->index() == 1 ? std::get<1>(*answer) : "";
  }

  Json success(const std::string& name, const Json& args) {
    auto answer = call(name, args).reply->wait();
    if (!answer) ADD_FAILURE() << "no answer";
    else if (answer->index() == 1)
      ADD_FAILURE() << std::get<1>(*answer);
    else
      return std::get<0>(*answer);
    // A recognisable placeholder after a recorded failure, so that the test goes on and its later
    // checks fail visibly.
    return Json("failed");
  }

  // The job reports its first progress once ffmpeg runs.
  bool wait_for_first_event() {
    // Polls every 5 ms, for up to 2000 rounds, which is about 10 s.
    for (int i = 0; i < 2000 && host.progress().empty(); ++i) std::this_thread::sleep_for(5ms);
    return !host.progress().empty();
  }

  // Answers probes (three arguments) with a two-minute MP3 description, runs
  // decode for the analysis's decoding runs (raw floats on a pipe), and body
  // for processing runs, with $out set to the last argument.
  void fake_ffmpeg(const std::string& body, const std::string& decode = "exit 1") {
    // The spaces around $* let the pattern find " -f f32le " even at either end of the arguments.
    // A decoding run runs decode first and falls through if decode does not exit. A run with
    // exactly three arguments is a probe. The empty for loop leaves the last argument in $out
    // before body runs.
    write_script(fake, "case \" $* \" in *\" -f f32le \"*)\n" + decode + "\n;; esac\nif [ $# -eq 3 ]; then\n" +
                           probe_description + "\nexit 0\nfi\nfor out; do :; done\n" + body);
    // Emplacing again destroys the earlier ScopedEnv first, so a later call switches the fake for
    // the rest of the test.
    override_.emplace("KLARVO_FFMPEG", fake.c_str());
  }

  // A decoding run that notes its process id and never ends by itself.
  std::string endless_decode() const { return "echo $$ >> '" + (temp / "decoders").string() + "'\nexec sleep 60"; }

  // The process ids endless_decode noted, once there are that many.
  std::vector<pid_t> decoders(std::size_t count) {
    // The whole file is read again each round because decoders append to it as they start. After
    // about 10 s the function returns what it has, even if that is fewer than count.
    std::vector<pid_t> pids;
    for (int i = 0; i < 2000; ++i) {
      pids.clear();
      std::istringstream lines(testing::read_file(temp / "decoders"));
      for (pid_t pid; lines >> pid;) pids.push_back(pid);
      if (pids.size() >= count) break;
      std::this_thread::sleep_for(5ms);
    }
    return pids;
  }

  static bool gone(pid_t pid) {
    for (int i = 0; i < 1000; ++i) {
      // Signal 0 sends nothing. kill fails once no such process exists, and the function gives up
      // after about 5 s.
      if (::kill(pid, 0) != 0) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  fs::path fake_input() {
    // The content is not audio. The fake scripts never read it, so only the file's existence
    // matters.
    const fs::path input = temp / "in.mp3";
    write_file(input, "not really audio");
    return input;
  }

  // Members are destroyed in reverse: the pool (waiting for all work) goes
  // before the environment and the directories the work uses.
  TempDir temp;
  // Members are initialised in declaration order, so cache and fake can be built from temp, and
  // app can bind to the state declared before it.
  fs::path cache = temp / "cache";
  fs::path fake = temp / "fake-ffmpeg";
  std::optional<ScopedEnv> override_;
  TestHost host{cache};
  JobState jobs;
  AnalysisState analyses;
  PreviewState previews;
  // The pool sits in an optional so that TearDown can destroy it early, before the answers are
  // counted.
  std::optional<WorkerPool> pool{std::in_place};
  AppContext app{host, jobs, *pool, analyses, previews};
  std::vector<Call> calls_;
};

TEST_F(Dispatcher, OtherNamesAreNotHandled) {
  // Names must match exactly. A different letter case, a trailing space, the empty name and close
  // spellings are all left unhandled for the shell.
  for (const std::string name : {"Process_File", "Inspect_File", "inspect_file ", "cancel", "", "saveOutput",
                                 "analyze_result", "Cancel_Analysis"}) {
    EXPECT_FALSE(call(name, Json::object()).handled) << name;
  }
  EXPECT_EQ(unknown_command_text("Process_File"), "Command Process_File not found");
}

TEST_F(Dispatcher, BadArgumentsAreAnsweredBeforeAnyWork) {
  struct Case {
    std::string command;
    Json args;
    std::string expected;
  };
  // Each expected text names the argument and then the reason. Keys are case-sensitive, so "Path"
  // counts as missing, and null arguments count as an object without members.
  const std::string path_prefix = "invalid args `path` for command `inspect_file`: ";
  const std::vector<Case> cases = {
      {"inspect_file", Json::object(), path_prefix + "command inspect_file missing required key path"},
      {"inspect_file", Json(nullptr), path_prefix + "command inspect_file missing required key path"},
      {"inspect_file", {{"Path", "/a.mp3"}}, path_prefix + "command inspect_file missing required key path"},
      {"inspect_file", {{"path", 5}}, path_prefix + "invalid type: integer `5`, expected a string"},
      {"inspect_file", {{"path", nullptr}}, path_prefix + "invalid type: null, expected a string"},
      {"inspect_file", {{"path", Json::array({"a"})}}, path_prefix + "invalid type: sequence, expected a string"},
      {"process_file",
       {{"preset", "gentle"}},
       "invalid args `path` for command `process_file`: command process_file missing required key path"},
      {"process_file",
       {{"path", "/a.mp3"}, {"preset", true}},
       "invalid args `preset` for command `process_file`: invalid type: boolean `true`, expected a string"},
      {"save_output",
       {{"source", "/a"}},
       "invalid args `destination` for command `save_output`: command save_output missing required key "
       "destination"},
      {"save_output",
       {{"source", 1.5}, {"destination", "/b"}},
       "invalid args `source` for command `save_output`: invalid type: floating point `1.5`, expected a string"},
      {"save_output",
       {{"source", "/a"}, {"destination", "/b"}, {"format", "ogg"}},
       "invalid args `format` for command `save_output`: unknown format ogg"},
      {"save_output",
       {{"source", "/a"}, {"destination", "/b"}, {"format", 2}},
       "invalid args `format` for command `save_output`: invalid type: integer `2`, expected a string"},
      {"save_output",
       {{"source", "/a"}, {"destination", "/b"}, {"ceiling", "+3"}},
       "invalid args `ceiling` for command `save_output`: +3"},
      {"save_output",
       {{"source", "/a"}, {"destination", "/b"}, {"format", "flac"}, {"preset", "gentle"}},
       "invalid args `input` for command `save_output`: command save_output missing required key input"},
      {"save_output",
       {{"source", "/a"}, {"destination", "/b"}, {"ceiling", "-1"}, {"input", "/a.mp3"}},
       "invalid args `preset` for command `save_output`: command save_output missing required key preset"},
      {"analyse_result",
       {{"output", "/b.mp3"}},
       "invalid args `input` for command `analyse_result`: command analyse_result missing required key input"},
      {"analyse_result",
       {{"input", "/a.mp3"}, {"output", false}},
       "invalid args `output` for command `analyse_result`: invalid type: boolean `false`, expected a string"},
      {"preview_stretch",
       {{"path", "/a.mp3"}, {"fromSeconds", "12"}},
       "invalid args `fromSeconds` for command `preview_stretch`: invalid type: string \"12\", expected a number"},
      {"render_preview",
       {{"path", "/a.mp3"}, {"preset", 3}},
       "invalid args `preset` for command `render_preview`: invalid type: integer `3`, expected a string"},
      {"render_preview",
       {{"path", "/a.mp3"}, {"preset", "gentle"}, {"seconds", Json::array()}},
       "invalid args `seconds` for command `render_preview`: invalid type: sequence, expected a number"},
      {"render_preview", {{"path", "/a.mp3"}, {"preset", "Gentle"}}, "invalid_preset"},
  };
  // The dumped arguments identify which case failed.
  for (const auto& c : cases) EXPECT_EQ(failure(c.command, c.args), c.expected) << c.args.dump();
  EXPECT_FALSE(fs::exists(cache));  // not even the working directory was made
}

TEST_F(Dispatcher, BusyIsTestedOnlyAfterBothArguments) {
  const fs::path go = temp / "go";
  // The fake processing run waits until the go file exists, which keeps the first job busy while
  // the later calls are tried.
  fake_ffmpeg("while [ ! -e '" + go.string() + "' ]; do sleep 0.02; done\nprintf x > \"$out\"");
  const fs::path input = fake_input();
  auto first = call("process_file", {{"path", input.string()}, {"preset", "total"}});
  ASSERT_TRUE(first.handled);
  ASSERT_TRUE(wait_for_first_event());

  // Arguments are checked before busyness: a second process_file without a preset gets the
  // argument error, not "busy".
  EXPECT_EQ(failure("process_file", {{"path", input.string()}}),
            "invalid args `preset` for command `process_file`: command process_file missing required key preset");
  EXPECT_EQ(failure("process_file", {{"path", input.string()}, {"preset", "total"}}), "busy");
  // A save in another format renders again: a job, so it waits its turn too.
  EXPECT_EQ(failure("save_output", {{"source", input.string()},
                                    {"destination", (temp / "x.flac").string()},
                                    {"input", input.string()},
                                    {"preset", "total"},
                                    {"format", "flac"}}),
            "busy");
  EXPECT_FALSE(fs::exists(temp / "x.flac"));
  // An inspection still gets a thread of its own while the job runs.
  const Json info = success("inspect_file", {{"path", input.string()}});
  // The inspection reads its answer from the probe description, so the codec is mp3.
  EXPECT_EQ(info["codec"], "mp3");

  // Creating go lets the first job's fake finish, and the job still answers with a success.
  write_file(go, "");
  auto answer = first.reply->wait();
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->index(), 0u) << std::get<1>(*answer);
  EXPECT_EQ(member_names(std::get<0>(*answer)), (std::vector<std::string>{"outputPath", "suggestedName", "sizeBytes"}));
}

TEST_F(Dispatcher, CancelAnswersNullRightAwayAndIgnoresMembers) {
  auto result = call("cancel_processing", {{"force", true}, {"path", 3}});
  EXPECT_TRUE(result.handled);
  // The count is already 1 without any wait: the cancel is answered inside dispatch_command
  // itself.
  ASSERT_EQ(result.reply->count(), 1u);  // answered before dispatch returned
  EXPECT_EQ(std::get<0>(*result.reply->wait()), Json(nullptr));
  // The stray members force and path do not stop the cancel being recorded.
  EXPECT_TRUE(jobs.cancel_requested.load());
}

TEST_F(Dispatcher, CancelledJobAnswersExactlyCancelled) {
  // The fake writes a partial output and then sleeps, so only the cancel can end the job.
  fake_ffmpeg("printf partial > \"$out\"\nexec sleep 30");
  auto job = call("process_file", {{"path", fake_input().string()}, {"preset", "rescue"}});
  ASSERT_TRUE(wait_for_first_event());
  EXPECT_TRUE(call("cancel_processing", Json::object()).handled);
  auto answer = job.reply->wait();
  ASSERT_TRUE(answer);
  // The text is exactly "cancelled", with no newline or detail after it.
  EXPECT_EQ(std::get<1>(*answer), "cancelled");
}

// The page's cancel can follow its process_file before any worker took the
// job up, or while it still inspects the file: it still stops that job, and
// its ffmpeg never starts. The fake's inspection waits for the cancel to have
// been sent, so a worker quicker than the test cannot reach ffmpeg first.
// The original's measurement, which starts beside the job, decodes nothing.
TEST_F(Dispatcher, ACancelRightAfterTheCallStopsTheJob) {
  const fs::path ran = temp / "ran";
  const fs::path cancel_sent = temp / "cancel-sent";
  write_script(fake,
               "case \" $* \" in *\" -f f32le \"*) exit 1;; esac\n"
               "if [ $# -eq 3 ]; then\n"
               "  while [ ! -e '" +
                   cancel_sent.string() + "' ]; do sleep 0.01; done\n  " + probe_description +
                   "\n  exit 0\nfi\nfor out; do :; done\n: > '" + ran.string() + "'\nprintf x > \"$out\"");
  override_.emplace("KLARVO_FFMPEG", fake.c_str());
  const fs::path input = fake_input();
  // Ten rounds give the race between the worker and the cancel several chances. Removing
  // cancel_sent makes each round's probe wait again.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    fs::remove(cancel_sent);
    auto job = call("process_file", {{"path", input.string()}, {"preset", "gentle"}});
    // The cancel goes out while the probe is still held back, so the job must notice it before its
    // processing run. The ran file would prove that run had started.
    call("cancel_processing", Json::object());
    write_file(cancel_sent, "");
    auto answer = job.reply->wait();
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->index(), 1u) << "the job ran to its end";
    EXPECT_EQ(std::get<1>(*answer), "cancelled");
    EXPECT_FALSE(fs::exists(ran));
  }
  // No round reported any progress, and no job is left marked as running.
  EXPECT_TRUE(host.progress().empty());
  EXPECT_FALSE(jobs.running.load());
}

TEST_F(Dispatcher, FailuresAreErrorStrings) {
  fake_ffmpeg("exit 1");
  // A failure is a code, a newline and a detail. The failing fake prints nothing, so the detail is
  // empty.
  EXPECT_EQ(failure("process_file", {{"path", fake_input().string()}, {"preset", "strong"}}), "ffmpeg_failed\n");
  // The preset is checked before the file: a missing file with an unknown preset still answers
  // invalid_preset.
  EXPECT_EQ(failure("process_file", {{"path", "/nowhere/x.mp3"}, {"preset", "Gentle"}}), "invalid_preset");
  EXPECT_EQ(failure("inspect_file", {{"path", "/nowhere/x.wav"}}), "unsupported");
  EXPECT_EQ(failure("save_output", {{"source", fake_input().string()}, {"destination", (temp / "c").string()}}),
            "not_found");
  EXPECT_FALSE(jobs.running.load());
}

TEST_F(Dispatcher, InspectProcessAndSaveWithTheDeliveredFfmpeg) {
  // Here the delivered ffmpeg does the real work, on two seconds of generated audio.
  override_.emplace("KLARVO_FFMPEG", testing::delivered_ffmpeg().c_str());
  const fs::path input = temp / "Song.MP3";
  testing::make_audio(input, 2);

  // The extra member is ignored. The answer's members come out in the listed order.
  const Json info = success("inspect_file", {{"path", input.string()}, {"extra", 1}});
  EXPECT_EQ(member_names(info), (std::vector<std::string>{"path", "name", "extension", "sizeBytes", "durationSeconds",
                                                          "codec", "sampleRate", "channels", "bitRate"}));
  EXPECT_EQ(info["path"], input.string());
  EXPECT_EQ(info["name"], "Song.MP3");
  // The extension is lower case and has no dot, although the name ends in .MP3.
  EXPECT_EQ(info["extension"], "mp3");
  EXPECT_EQ(info["sizeBytes"], fs::file_size(input));
  EXPECT_NEAR(info["durationSeconds"].get<double>(), 2.0, 0.1);
  EXPECT_EQ(info["codec"], "mp3");
  EXPECT_EQ(info["sampleRate"], "44100 Hz");

  const Json result = success("process_file", {{"path", input.string()}, {"preset", "balanced"}});
  EXPECT_EQ(member_names(result), (std::vector<std::string>{"outputPath", "suggestedName", "sizeBytes"}));
  // The suggested name keeps the original's stem, adds " - fixed" and uses the lower-case
  // extension: Song.MP3 becomes "Song - fixed.mp3".
  EXPECT_EQ(result["suggestedName"], "Song - fixed.mp3");
  const fs::path output = result["outputPath"].get<std::string>();
  EXPECT_EQ(result["sizeBytes"], fs::file_size(output));

  const fs::path destination = temp / "Song - fixed.mp3";
  // Without a format or a ceiling, save_output copies the source byte for byte and answers null.
  // The stray member is ignored.
  EXPECT_EQ(
      success("save_output", {{"destination", destination.string()}, {"source", output.string()}, {"unused", "x"}}),
      Json(nullptr));
  EXPECT_EQ(testing::read_file(destination), testing::read_file(output));

  // With a format and a ceiling the result is rendered again as a job (its
  // progress goes out as events) and written where the user chose.
  const auto reported_before = host.progress().size();
  const fs::path flac = temp / "Song - fixed.flac";
  EXPECT_EQ(success("save_output", {{"source", output.string()},
                                    {"destination", flac.string()},
                                    {"input", input.string()},
                                    {"preset", "balanced"},
                                    {"format", "flac"},
                                    {"ceiling", "-1"}}),
            Json(nullptr));
  // The saved file is given to ffmpeg with -i only. ffmpeg then prints its stream description on
  // standard error, which is read back to look for the flac codec.
  Command probe{testing::delivered_ffmpeg(), {"-hide_banner", "-i", flac.string()}, Stdio::null_device, Stdio::pipe};
  auto child = ChildProcess::spawn(probe);
  ASSERT_TRUE(child);
  UniqueFd description = child->take_stderr();
  const std::string text = read_all(description.get());
  (void)child->wait();
  EXPECT_NE(text.find("Audio: flac"), std::string::npos) << text;
  // The ceiling of -1 holds: the reference measurement's true peak is at most -1 dBTP.
  EXPECT_LE(testing::ebur128_reference(flac, temp.path()).true_peak_dbtp, -1.0);
  const auto percents = host.progress();
  ASSERT_GT(percents.size(), reported_before) << "the render reports its progress";
  // The last progress report is 100.
  EXPECT_EQ(percents.back(), 100u);
  EXPECT_FALSE(app.jobs.running.load());
}

TEST_F(Dispatcher, AnalyseResultAfterARealJobUsesTheOriginalsMeasurementFromTheJob) {
  // A stand-in that notes every run's arguments and then is the delivered ffmpeg.
  const fs::path runs = temp / "runs";
  // The wrapper appends each run's arguments to runs and then becomes the delivered ffmpeg, so the
  // decodes can be counted afterwards.
  write_script(fake, "printf '%s\\n' \"$*\" >> '" + runs.string() + "'\nexec '" + testing::delivered_ffmpeg().string() +
                         "' \"$@\"");
  override_.emplace("KLARVO_FFMPEG", fake.c_str());
  const fs::path input = temp / "Song.mp3";
  testing::make_audio(input, 3);

  const Json result = success("process_file", {{"path", input.string()}, {"preset", "strong"}});
  const std::string output = result["outputPath"];
  const Json analysis = success("analyse_result", {{"input", input.string()}, {"output", output}});

  EXPECT_EQ(member_names(analysis), (std::vector<std::string>{"input", "output", "bands", "spectrum"}));
  for (const char* side : {"input", "output"}) {
    EXPECT_EQ(member_names(analysis[side]), (std::vector<std::string>{"loudnessLufs", "truePeakDbtp"}));
    ASSERT_TRUE(analysis[side]["loudnessLufs"].is_number()) << analysis.dump();
    EXPECT_GT(analysis[side]["loudnessLufs"].get<double>(), -40);
    EXPECT_LT(analysis[side]["truePeakDbtp"].get<double>(), 3);
  }
  // Seven fixed bands from 20 Hz to 20 kHz. Each change is a float rounded to two decimals, so the
  // rounding check leaves it unchanged.
  ASSERT_EQ(analysis["bands"].size(), 7u);
  const std::vector<std::pair<int, int>> bands = {{20, 250},     {250, 2000},    {2000, 4000},  {4000, 8000},
                                                  {8000, 12000}, {12000, 16000}, {16000, 20000}};
  for (std::size_t i = 0; i < bands.size(); ++i) {
    const Json& band = analysis["bands"][i];
    EXPECT_EQ(member_names(band), (std::vector<std::string>{"fromHz", "toHz", "changeDb"}));
    EXPECT_EQ(band["fromHz"], bands[i].first);
    EXPECT_EQ(band["toHz"], bands[i].second);
    ASSERT_TRUE(band["changeDb"].is_number_float()) << band.dump();
    const double change = band["changeDb"];
    EXPECT_DOUBLE_EQ(change, std::round(change * 100) / 100);
  }
  // The fifth band, 8000 to 12000 Hz, must fall by more than 1 dB under the strong preset.
  EXPECT_LT(analysis["bands"][4]["changeDb"].get<double>(), -1) << "the strong preset tames 8–12 kHz";
  const Json& spectrum = analysis["spectrum"];
  EXPECT_EQ(member_names(spectrum), (std::vector<std::string>{"frequenciesHz", "inputDb", "outputDb"}));
  for (const char* list : {"frequenciesHz", "inputDb", "outputDb"}) {
    // Each spectrum list has 121 points, from 20 Hz up to 20000 Hz.
    ASSERT_EQ(spectrum[list].size(), 121u) << list;
    for (const Json& value : spectrum[list]) EXPECT_TRUE(value.is_number()) << list;  // 44.1 kHz: all below 22 kHz
  }
  EXPECT_EQ(spectrum["frequenciesHz"].front(), 20.0);
  EXPECT_EQ(spectrum["frequenciesHz"].back(), 20000.0);

  // The original was decoded once, beside the job, and then the output; the
  // same call again measures only the output again.
  EXPECT_EQ(success("analyse_result", {{"input", input.string()}, {"output", output}}), analysis);
  std::vector<std::string> decoded;
  std::istringstream lines(testing::read_file(runs));
  for (std::string line; std::getline(lines, line);)
    if (line.find(" -f f32le ") != std::string::npos) decoded.push_back(line.substr(line.find(" -i ") + 4));
  const std::string input_decode = input.string() + " -map", output_decode = output + " -map";
  // Exactly three decodes: the original's once, during the job, then the output's for each of the
  // two calls.
  ASSERT_EQ(decoded.size(), 3u) << testing::read_file(runs);
  EXPECT_TRUE(decoded[0].starts_with(input_decode)) << decoded[0];
  EXPECT_TRUE(decoded[1].starts_with(output_decode)) << decoded[1];
  EXPECT_TRUE(decoded[2].starts_with(output_decode)) << decoded[2];
}

TEST_F(Dispatcher, AFailedAnalysisLeavesTheResultUsable) {
  // Processing works, but every decode fails with the given message, so the job succeeds and only
  // the analysis fails.
  fake_ffmpeg("printf processed > \"$out\"", "echo 'Invalid data found when processing input' >&2\nexit 1");
  const fs::path input = fake_input();
  const Json result = success("process_file", {{"path", input.string()}, {"preset", "gentle"}});
  ASSERT_TRUE(result.contains("outputPath"));
  EXPECT_EQ(failure("analyse_result", {{"input", input.string()}, {"output", result["outputPath"]}}),
            "analysis_failed\nInvalid data found when processing input");
  EXPECT_EQ(failure("analyse_result", {{"input", input.string()}, {"output", (temp / "none.mp3").string()}}),
            "analysis_failed\n" + (temp / "none.mp3").string() + ": No such file or directory (os error 2)");
  // The result file is still intact after both failed analyses.
  EXPECT_EQ(testing::read_file(result["outputPath"].get<std::string>()), "processed");
}

TEST_F(Dispatcher, NewerCallsDropRunningAnalysesAndKillTheirDecoders) {
  fake_ffmpeg("printf processed > \"$out\"", endless_decode());
  const fs::path input = fake_input();
  const Json result = success("process_file", {{"path", input.string()}, {"preset", "gentle"}});
  const Json args = {{"input", input.string()}, {"output", result["outputPath"]}};
  // The job started the original's decode beside itself, and with this fake that decode never
  // ends.
  const std::vector<pid_t> ahead = decoders(1);  // the original's, begun with the job
  ASSERT_EQ(ahead.size(), 1u);

  // A second call drops the first; a new job drops the second; cancel_analysis drops everything.
  auto first = call("analyse_result", args);
  // Waiting for a second pid proves that the first call's decoder has started before the second
  // call drops it.
  ASSERT_EQ(decoders(2).size(), 2u);
  auto second = call("analyse_result", args);
  auto dropped = first.reply->wait(10s);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(std::get<1>(*dropped), "cancelled");
  const std::vector<pid_t> started = decoders(3);
  ASSERT_EQ(started.size(), 3u);
  // started[1] is the first call's decoder and started[2] the second's.
  EXPECT_TRUE(gone(started[1])) << "the first call's decoder still runs";

  // Starting a new job drops the second analysis just as a newer analysis call did.
  auto job = call("process_file", {{"path", input.string()}, {"preset", "gentle"}});
  auto dropped_by_job = second.reply->wait(10s);
  ASSERT_TRUE(dropped_by_job);
  EXPECT_EQ(std::get<1>(*dropped_by_job), "cancelled");
  EXPECT_TRUE(gone(started[2]));
  ASSERT_TRUE(job.reply->wait(10s));
  // Once the new job has answered, the old original's decoder has been killed as well.
  EXPECT_TRUE(gone(ahead[0])) << "a newer result keeps no older original's measurement";

  // The fourth pid is the new job's original decoder. cancel_analysis, called with a stray member,
  // must kill it.
  const std::vector<pid_t> newest = decoders(4);  // the new job's original
  ASSERT_EQ(newest.size(), 4u);
  EXPECT_TRUE(call("cancel_analysis", {{"extra", 1}}).handled);
  EXPECT_TRUE(gone(newest[3]));
}

// What a whole job took per second of audio is kept for its preset, for the
// next job's estimate of the time left; a job that fails keeps nothing.
TEST_F(Dispatcher, CompletedJobsKeepTheirPresetsRate) {
  const Json strong = {{"preset", "strong"}};
  // Before any job has completed, the rate is null. A missing preset is an argument error.
  EXPECT_EQ(success("processing_rate", strong), Json(nullptr));
  EXPECT_EQ(failure("processing_rate", Json::object()),
            "invalid args `preset` for command `processing_rate`: command processing_rate missing required key preset");

  fake_ffmpeg("exit 1");
  const fs::path input = fake_input();
  EXPECT_EQ(failure("process_file", {{"path", input.string()}, {"preset", "strong"}}), "ffmpeg_failed\n");
  // A failed job records no rate.
  EXPECT_EQ(success("processing_rate", strong), Json(nullptr));

  fake_ffmpeg("printf x > \"$out\"");
  const auto before = std::chrono::steady_clock::now();
  success("process_file", {{"path", input.string()}, {"preset", "strong"}});
  // took bounds the job from above: rate times the fake's 120 seconds of audio cannot exceed the
  // whole call's time. With took at 0.3 s, the rate must be at most 0.0025.
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
  const Json rate = success("processing_rate", strong);
  ASSERT_TRUE(rate.is_number()) << rate.dump();
  // The fake describes a two-minute file; the job lies within the call.
  EXPECT_GT(rate.get<double>(), 0);
  EXPECT_LE(rate.get<double>() * 120, took);
  // Rates are kept per preset, so gentle still has none.
  EXPECT_EQ(success("processing_rate", {{"preset", "gentle"}}), Json(nullptr));
}

TEST_F(Dispatcher, AJobThatMakesNothingDropsTheOriginalsMeasurement) {
  // The run fails once the original's decoder runs.
  fake_ffmpeg("while [ ! -s '" + (temp / "decoders").string() + "' ]; do sleep 0.01; done\nexit 1", endless_decode());
  const fs::path input = fake_input();
  EXPECT_EQ(failure("process_file", {{"path", input.string()}, {"preset", "gentle"}}), "ffmpeg_failed\n");
  const std::vector<pid_t> ahead = decoders(1);
  ASSERT_EQ(ahead.size(), 1u);
  // The failed job took that decoder down with it.
  EXPECT_TRUE(gone(ahead[0]));
}

// Records: durationSeconds becomes null for infinity and for NaN, while the other members keep
// their defaults of empty strings and 0.
TEST(Records, FileInfoDurationIsNullWhenNotFinite) {
  FileInfo info;
  info.path = "/m/a.mp3";
  info.duration_seconds = std::numeric_limits<double>::infinity();
  EXPECT_EQ(file_info_json(info).dump(),
            R"({"path":"/m/a.mp3","name":"","extension":"","sizeBytes":0,"durationSeconds":null,)"
            R"("codec":"","sampleRate":"","channels":"","bitRate":""})");
  info.duration_seconds = std::nan("");
  EXPECT_TRUE(file_info_json(info)["durationSeconds"].is_null());
  info.duration_seconds = 205.12;
  EXPECT_EQ(file_info_json(info)["durationSeconds"], 205.12);
  // process_result_json writes the output path, the suggested name and the size, in that member
  // order.
  EXPECT_EQ(process_result_json({"/j/output-1.mp3", "a - fixed.mp3", 42}).dump(),
            R"({"outputPath":"/j/output-1.mp3","suggestedName":"a - fixed.mp3","sizeBytes":42})");
}

TEST(Records, AnalysisNumbersAreRoundedAndWhatIsMissingIsNull) {
  ResultAnalysis analysis;
  // Values are rounded to two decimals: -13.14999 becomes -13.15, -0.3049 becomes -0.3, and -0.004
  // becomes 0.0 rather than -0.0. NaN and nullopt become null.
  analysis.input = {-13.14999, -0.3049};
  analysis.output = {std::nullopt, std::nullopt};  // silence
  analysis.bands = {{{20, 250}, -0.004}, {{250, 2000}, std::nan("")}, {{16000, 20000}, std::nullopt}};
  // The spectrum holds frequencies, input levels and output levels. 1002.3744 becomes 1002.37 and
  // -14.0051 becomes -14.01. Where a list is missing a point, null is written.
  analysis.spectrum = {{20, 1002.3744}, {-14.0051, std::nullopt}, {-150, std::nullopt}};
  // The summary leaves the spectrum out, and analysis_json adds it.
  EXPECT_EQ(analysis_summary_json(analysis).dump(),
            R"({"input":{"loudnessLufs":-13.15,"truePeakDbtp":-0.3},)"
            R"("output":{"loudnessLufs":null,"truePeakDbtp":null},)"
            R"("bands":[{"fromHz":20,"toHz":250,"changeDb":0.0},{"fromHz":250,"toHz":2000,"changeDb":null},)"
            R"({"fromHz":16000,"toHz":20000,"changeDb":null}]})");
  EXPECT_EQ(analysis_json(analysis)["spectrum"].dump(),
            R"({"frequenciesHz":[20.0,1002.37],"inputDb":[-14.01,null],"outputDb":[-150.0,null]})");
}

// The window's previews with the delivered ffmpeg: the original's stretch
// and each preset's, every one playable and measured; the suggestion comes
// with the last of the seven, and dropping the previews removes their files.
TEST_F(Dispatcher, PreviewsOfEveryPresetEndInASuggestionAndGoWhenDropped) {
  override_.emplace("KLARVO_FFMPEG", testing::delivered_ffmpeg().c_str());
  const fs::path input = temp / "Song.mp3";
  testing::make_audio(input, 4);

  // A null fromSeconds asks for the harshest stretch. The 4-second file is shorter than a preview,
  // so the whole file, from 0, is the stretch.
  const Json stretch = success("preview_stretch", {{"path", input.string()}, {"fromSeconds", nullptr}});
  EXPECT_EQ(stretch["harshest"], true);
  EXPECT_EQ(stretch["fromSeconds"], 0.0);  // a file shorter than a preview is previewed whole
  EXPECT_NEAR(stretch["seconds"].get<double>(), 4.0, 0.1);
  // An explicit start of 3 is not marked harshest, and it is still moved back to 0 because the
  // short file is previewed whole.
  const Json placed = success("preview_stretch", {{"path", input.string()}, {"fromSeconds", 3}});
  EXPECT_EQ(placed["harshest"], false);
  EXPECT_EQ(placed["fromSeconds"], 0.0);

  // The first entry, null, renders the original's stretch without processing. Then comes one entry
  // per preset in the catalogue.
  std::vector<Json> presets = {nullptr};
  for (const Preset& preset : preset_catalogue()) presets.push_back(std::string(preset.key));
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < presets.size(); ++i) {
    SCOPED_TRACE(presets[i].dump());
    // ahead is true from the third render on. requestId counts from 1 and comes back in the
    // preview-started event.
    const Json answer = success("render_preview", {{"path", input.string()},
                                                   {"preset", presets[i]},
                                                   {"fromSeconds", stretch["fromSeconds"]},
                                                   {"seconds", stretch["seconds"]},
                                                   {"ahead", i > 1},
                                                   {"requestId", i + 1}});
    EXPECT_EQ(member_names(answer), (std::vector<std::string>{"preset", "outputPath", "stretch"}));
    EXPECT_EQ(answer["preset"], presets[i]);
    const fs::path file = answer["outputPath"].get<std::string>();
    EXPECT_EQ(file.extension(), ".wav");
    // The page learnt the file while it was being written, and it is complete now.
    const auto events = host.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().event, "preview-started");
    EXPECT_EQ(Json::parse(events.back().payload), (Json{{"requestId", i + 1}, {"outputPath", file.string()}}));
    // Once the render has answered, no file is left growing, and the finished file is among the
    // admitted ones.
    EXPECT_TRUE(host.growing().empty());
    EXPECT_TRUE(file.filename().string().starts_with("stretch-")) << file;
    EXPECT_GT(fs::file_size(file), 0u);
    const auto admitted = host.admitted();
    EXPECT_NE(std::find(admitted.begin(), admitted.end(), file.string()), admitted.end());
    files.push_back(file);

    const Json measured = success("measure_preview", {{"path", input.string()},
                                                      {"preset", presets[i]},
                                                      {"fromSeconds", stretch["fromSeconds"]},
                                                      {"seconds", stretch["seconds"]},
                                                      {"outputPath", file.string()}});
    EXPECT_EQ(member_names(measured), (std::vector<std::string>{"loudnessLufs", "excessDb", "suggestion"}));
    EXPECT_TRUE(measured["loudnessLufs"].is_number());
    // Only the last measurement carries a suggestion, naming a catalogue preset and the harshness
    // target.
    if (i + 1 < presets.size()) {
      EXPECT_TRUE(measured["suggestion"].is_null());
    } else {
      const Json& suggestion = measured["suggestion"];
      ASSERT_TRUE(suggestion.is_object()) << measured.dump();
      EXPECT_NE(find_preset(suggestion["preset"].get<std::string>()), nullptr);
      EXPECT_EQ(suggestion["targetDb"], harshness_target_db);
    }
  }

  // Only the previews' own files are measured, and only while they are kept.
  EXPECT_EQ(failure("measure_preview", {{"path", input.string()}, {"outputPath", input.string()}}), "cancelled");
  // cancel_previews answers null and deletes every preview file. Measuring one of them afterwards
  // also answers cancelled.
  EXPECT_EQ(success("cancel_previews", Json::object()), Json(nullptr));
  for (const auto& file : files) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_EQ(failure("measure_preview", {{"path", input.string()}, {"outputPath", files.front().string()}}),
            "cancelled");
}

// Dropping the previews kills a running render: it answers "cancelled" and
// leaves no file; a process_file that starts drops them the same way.
TEST_F(Dispatcher, DroppedPreviewsStopTheirFfmpegAndLeaveNothing) {
  // A render writes its samples to a pipe, as a decoder does: some, then no more.
  const std::string endless_render =
      "echo $$ >> '" + (temp / "decoders").string() + "'\nhead -c 64 /dev/zero\nexec sleep 60";
  // Renders take the -f f32le branch: they note their pid, write 64 bytes to the pipe and then
  // sleep. Every processing run fails.
  fake_ffmpeg("exit 1", endless_render);
  const fs::path input = fake_input();
  // Each stopper gets its own round. The decoders file is cleared so that each round waits for its
  // own render.
  for (const std::string stopper : {"cancel_previews", "process_file"}) {
    SCOPED_TRACE(stopper);
    fs::remove(temp / "decoders");
    auto render = call("render_preview", {{"path", input.string()}, {"preset", "deep"}, {"fromSeconds", 30}});
    const auto running = decoders(1);
    ASSERT_EQ(running.size(), 1u);
    // Polls for up to about 5 s until the host has been told of the growing preview file.
    for (int i = 0; i < 1000 && host.growing().empty(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(host.growing().size(), 1u) << "the page was not let in while the stretch renders";
    if (stopper == "process_file") {
      // The replacement fake probes normally and then fails every processing run, so process_file
      // answers ffmpeg_failed yet still drops the previews.
      write_script(fake, "case \" $* \" in *\" -f f32le \"*) exit 1;; esac\nif [ $# -eq 3 ]; then\n" +
                             probe_description + "\nexit 0\nfi\nexit 1");
      EXPECT_EQ(failure("process_file", {{"path", input.string()}, {"preset", "gentle"}}), "ffmpeg_failed\n");
    } else {
      call(stopper, Json::object());
    }
    auto answer = render.reply->wait();
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->index(), 1u);
    EXPECT_EQ(std::get<1>(*answer), "cancelled");
    EXPECT_TRUE(gone(running.front()));
    // The render's partial file is removed from the jobs directory.
    EXPECT_TRUE(fs::is_empty(cache / "jobs")) << "a preview file was left behind";
    EXPECT_TRUE(host.growing().empty()) << "the page would wait for the dropped file for ever";
    // The endless render is put back for the next round.
    fake_ffmpeg("exit 1", endless_render);
  }
}

}  // namespace
}  // namespace klarvo
