/*
 * Tests processing one audio file with ffmpeg: the pieces (the argument list, the suggested output
 * name, the progress percent, the failure text) and then whole runs of process_file with either
 * the delivered ffmpeg or a shell script put in its place through KLARVO_FFMPEG. A job refuses an
 * unknown preset or an unsupported input before creating cache/jobs, probes the input with a
 * three-argument call, writes its output there under a fresh output-<number> name, reports
 * percents to the host, and returns the output path, size and suggested name. JobState is shared
 * by process_file and cancel_processing: running marks a job in progress, and child holds the
 * running process under child_mutex; both must be clear whenever a job ends.
 */
#include "core/processing_job.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/child_process.hpp"
#include "core/error.hpp"
#include "core/presets.hpp"
#include "fixtures.hpp"
#include "test_host.hpp"

namespace klarvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::make_audio;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestHost;
using testing::write_file;
using testing::write_script;

// ---- pieces of the job -------------------------------------------------------

TEST(ProcessingArguments, FollowTheContainerOfTheInput) {
  FileInfo mp3;
  mp3.path = "/music/Song.MP3";
  mp3.extension = "mp3";
  // Shared front of every argument list; -vn drops video because this input has no attached
  // pictures.
  const std::vector<std::string> head = {"-y",    "-hide_banner",  "-i",    "/music/Song.MP3",
                                         "-vn",   "-map_metadata", "0",     "-filter_complex",
                                         "GRAPH", "-map",          "[outa]"};
  auto expected_mp3 = head;
  // MP3 output: libmp3lame at VBR quality 2; progress is written as key=value lines to stdout, and
  // periodic stats are turned off.
  expected_mp3.insert(expected_mp3.end(),
                      {"-c:a", "libmp3lame", "-q:a", "2", "-progress", "pipe:1", "-nostats", "/jobs/output-1.mp3"});
  EXPECT_EQ(processing_arguments(mp3, "GRAPH", "/jobs/output-1.mp3"), expected_mp3);

  FileInfo m4a = mp3;
  m4a.extension = "m4a";
  auto expected_m4a = head;
  // M4A output: AAC at 256k with +faststart; the output path is always last.
  expected_m4a.insert(expected_m4a.end(), {"-c:a", "aac", "-b:a", "256k", "-movflags", "+faststart", "-progress",
                                           "pipe:1", "-nostats", "/jobs/output-1.m4a"});
  EXPECT_EQ(processing_arguments(m4a, "GRAPH", "/jobs/output-1.m4a"), expected_m4a);

  // A thread count is a global option, before the input.
  auto threaded = expected_mp3;
  // Index 2 is after -y and -hide_banner, before -i.
  threaded.insert(threaded.begin() + 2, {"-filter_complex_threads", "1"});
  EXPECT_EQ(processing_arguments(mp3, "GRAPH", "/jobs/output-1.mp3", 1), threaded);
}

TEST(ProcessingArguments, CoverPicturesAreCopiedInsteadOfDroppingAllVideo) {
  FileInfo input;
  input.path = "/music/Song.mp3";
  input.extension = "mp3";
  // Stream indexes 1 and 3 are pictures: each gets its own -map 0:N, video is copied, and -vn is
  // left out.
  input.attached_pictures = {1, 3};
  EXPECT_EQ(processing_arguments(input, "GRAPH", "/jobs/output-1.mp3"),
            (std::vector<std::string>{"-y",
                                      "-hide_banner",
                                      "-i",
                                      "/music/Song.mp3",
                                      "-map_metadata",
                                      "0",
                                      "-filter_complex",
                                      "GRAPH",
                                      "-map",
                                      "[outa]",
                                      "-map",
                                      "0:1",
                                      "-map",
                                      "0:3",
                                      "-c:v",
                                      "copy",
                                      "-c:a",
                                      "libmp3lame",
                                      "-q:a",
                                      "2",
                                      "-progress",
                                      "pipe:1",
                                      "-nostats",
                                      "/jobs/output-1.mp3"}));
}

TEST(SuggestedName, IsTheStemThenFixedThenTheExtension) {
  struct Case {
    std::string path, extension, expected;
  };
  // The extension argument, not the path's, decides the output extension; trailing slashes and "."
  // parts are ignored; a name that is only a dot-name stays whole; an invalid byte is replaced
  // while valid multibyte text is kept; a path with no usable name gives "audio".
  const std::vector<Case> cases = {
      {"/music/Song.MP3", "mp3", "Song - fixed.mp3"},
      {"live.set.m4a", "m4a", "live.set - fixed.m4a"},
      {"/music/Track.M4A", "m4a", "Track - fixed.m4a"},
      {"/music/.mp3", "mp3", ".mp3 - fixed.mp3"},
      {"/music/a/Song.mp3/", "mp3", "Song - fixed.mp3"},
      {"/music/a/Song.mp3/./", "mp3", "Song - fixed.mp3"},
      {"/music/Lied \xC3\xBC\xFF.mp3", "mp3", "Lied \xC3\xBC\xEF\xBF\xBD - fixed.mp3"},
      {"/", "mp3", "audio - fixed.mp3"},
      {"/music/..", "mp3", "audio - fixed.mp3"},
      {".", "mp3", "audio - fixed.mp3"},
  };
  for (const auto& c : cases) EXPECT_EQ(suggested_name(c.path, c.extension), c.expected) << c.path;
}

TEST(ProgressPercent, ScalesClampsAndRoundsHalvesAway) {
  struct Case {
    double seconds, duration;
    std::uint32_t expected;
  };
  // The cases fit round(1 + 98 · seconds / duration), halves away from zero, clamped to 1..99: 30
  // of 120 gives 1 + 24.5 = 25.5, so 26; 90 gives 74.5, so 75; NaN gives 0.
  const std::vector<Case> cases = {
      {60, 120, 50}, {0, 120, 1},   {-5, 120, 1}, {500, 120, 99},   {120, 120, 99},
      {30, 120, 26}, {90, 120, 75}, {1, 120, 2},  {119.9, 120, 99}, {std::nan(""), 120, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(progress_percent(c.seconds, c.duration), c.expected) << c.seconds << "/" << c.duration;
}

TEST(FfmpegFailure, KeepsTheLastEightTrimmedLines) {
  EXPECT_EQ(wire_text(ffmpeg_failure("")), "ffmpeg_failed\n");
  EXPECT_EQ(wire_text(ffmpeg_failure(" \r\n\t\n")), "ffmpeg_failed\n");
  EXPECT_EQ(wire_text(ffmpeg_failure("\n  first\r\nsecond\r\n\n")), "ffmpeg_failed\nfirst\nsecond");
  std::string twenty;
  for (int i = 1; i <= 20; ++i) twenty += "line " + std::to_string(i) + "\r\n";
  std::string expected = "ffmpeg_failed\n";
  for (int i = 13; i <= 20; ++i) expected += "line " + std::to_string(i) + (i < 20 ? "\n" : "");
  EXPECT_EQ(wire_text(ffmpeg_failure(twenty)), expected);
}

// ---- whole jobs --------------------------------------------------------------

const std::string probe_description =
    "printf '%s\\n' \"Input #0, mp3, from '$3':\""
    " '  Duration: 00:02:00.00, start: 0.000000, bitrate: 128 kb/s'"
    " '  Stream #0:0: Audio: mp3, 44100 Hz, stereo, fltp, 128 kb/s' >&2";

class ProcessingJob : public ::testing::Test {
 protected:
  // A stand-in for ffmpeg: answers the probe (three arguments) with a
  // two-minute MP3 description, and runs body otherwise with $out set to the
  // last argument.
  void fake_ffmpeg(const std::string& body, const std::string& probe = probe_description) {
    // The probe call has exactly three arguments and is answered on stderr; for any other call the
    // empty loop leaves $out holding the last argument, the output path.
    write_script(fake, "if [ $# -eq 3 ]; then\n" + probe + "\nexit 0\nfi\nfor out; do :; done\n" + body);
    use_program(fake);
  }
  // emplace destroys any earlier override first, so the variable is restored and then set anew.
  void use_program(const fs::path& program) { override_.emplace("KLARVO_FFMPEG", program.c_str()); }

  fs::path fake_input() {
    const fs::path input = temp / "in.mp3";
    write_file(input, "not really audio");
    return input;
  }

  ErrorOr<ProcessResult> process(const fs::path& input, const std::string& preset = "balanced") {
    return process_file(host, jobs, input.string(), preset);
  }

  std::future<ErrorOr<ProcessResult>> process_async(const fs::path& input) {
    // Runs on its own thread so a test can cancel or start a second job meanwhile; it captures
    // this, so the future must finish before the fixture is destroyed.
    return std::async(std::launch::async, [this, input] { return process(input); });
  }

  std::vector<std::uint32_t> percents() const {
    EXPECT_TRUE(host.events().empty()) << "progress is reported, not sent as an event";
    return host.progress();
  }

  bool sent_hundred() const {
    const auto values = percents();
    return std::find(values.begin(), values.end(), 100u) != values.end();
  }

  // Waits until the job has sent a percent of at least minimum.
  bool wait_for_percent(std::uint32_t minimum, std::chrono::milliseconds limit = 20s) {
    // Polls every 5 ms because the percents arrive from the job's thread; gives up after limit, 20
    // s by default.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto values = percents();
      if (!values.empty() && values.back() >= minimum) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  std::vector<fs::path> jobs_dir_entries() const {
    std::vector<fs::path> entries;
    std::error_code ignored;
    // The error_code overload yields no entries when cache/jobs does not exist, instead of
    // throwing.
    for (const auto& entry : fs::directory_iterator(cache / "jobs", ignored)) entries.push_back(entry.path());
    return entries;
  }

  // The job leaves nothing behind in its shared record.
  void expect_idle() {
    EXPECT_FALSE(jobs.running.load());
    // child is read under child_mutex, the lock that guards it.
    std::lock_guard lock(jobs.child_mutex);
    EXPECT_FALSE(jobs.child.has_value());
  }

  TempDir temp;
  fs::path cache = temp / "cache";
  fs::path fake = temp / "fake-ffmpeg";
  TestHost host{cache};
  JobState jobs;
  std::optional<ScopedEnv> override_;
};

// What ffmpeg itself says about a file: its container and audio codec lines.
std::string describe(const fs::path& file) {
  // Given only an input, ffmpeg prints the description on stderr; the exit status is ignored.
  Command probe{testing::delivered_ffmpeg(), {"-hide_banner", "-i", file.string()}, Stdio::null_device, Stdio::pipe};
  auto child = ChildProcess::spawn(probe);
  // On a failed spawn the error text is returned, so the caller's find fails and prints it.
  if (!child) return child.error();
  UniqueFd err = child->take_stderr();
  std::string text = read_all(err.get());
  (void)child->wait();
  return text;
}

TEST_F(ProcessingJob, RealMp3RunKeepsTheContainerAndReportsRisingProgress) {
  use_program(testing::delivered_ffmpeg());
  const fs::path input = temp / "Song.mp3";
  make_audio(input, 3);
  auto result = process(input, "strong");
  ASSERT_TRUE(result) << result.error();

  const fs::path output = result->output_path;
  EXPECT_EQ(output.parent_path(), cache / "jobs");
  // output- followed by at least 13 digits, with no leading zero, then the input's own extension.
  EXPECT_TRUE(std::regex_match(output.filename().string(), std::regex(R"(output-[1-9]\d{12,}\.mp3)"))) << output;
  EXPECT_EQ(result->suggested_name, "Song - fixed.mp3");
  EXPECT_EQ(result->size_bytes, fs::file_size(output));
  EXPECT_GT(result->size_bytes, 0u);
  const std::string description = describe(output);
  EXPECT_NE(description.find("Input #0, mp3,"), std::string::npos) << description;
  EXPECT_NE(description.find("Audio: mp3"), std::string::npos) << description;

  const auto values = percents();
  ASSERT_GE(values.size(), 2u);
  EXPECT_LE(values.size(), 100u);
  // Starts at 1 and ends at 100, strictly rising, so no value is sent twice; at most 100 values.
  EXPECT_EQ(values.front(), 1u);
  EXPECT_EQ(values.back(), 100u);
  for (std::size_t i = 1; i < values.size(); ++i) EXPECT_LT(values[i - 1], values[i]);
  // The host saw the input path and then the output path, in that order.
  EXPECT_EQ(host.admitted(), (std::vector<std::string>{input.string(), output.string()}));
  expect_idle();
}

TEST_F(ProcessingJob, RealM4aRunWithUpperCaseExtension) {
  use_program(testing::delivered_ffmpeg());
  const fs::path generated = temp / "generated.m4a";
  make_audio(generated, 2.5);
  const fs::path input = temp / "Track.M4A";
  // The link's name carries the upper-case extension; the suggestion and the output use lower
  // case.
  fs::create_symlink(generated, input);
  auto result = process(input, "gentle");
  ASSERT_TRUE(result) << result.error();

  const fs::path output = result->output_path;
  EXPECT_TRUE(std::regex_match(output.filename().string(), std::regex(R"(output-\d+\.m4a)"))) << output;
  EXPECT_EQ(result->suggested_name, "Track - fixed.m4a");
  const std::string description = describe(output);
  EXPECT_NE(description.find("Input #0, mov,mp4,m4a"), std::string::npos) << description;
  EXPECT_NE(description.find("Audio: aac"), std::string::npos) << description;
  // +faststart puts the index (moov) before the media data (mdat).
  const std::string bytes = read_file(output);
  ASSERT_NE(bytes.find("mdat"), std::string::npos);
  EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
  EXPECT_EQ(percents().back(), 100u);
}

TEST_F(ProcessingJob, CoverPictureAndTagsAreKept) {
  use_program(testing::delivered_ffmpeg());
  // An MP3 with an ID3v2 APIC frame; an M4A with a covr atom, made from such
  // an MP3 by the delivered ffmpeg; and an MP3 without a picture.
  const std::string png = testing::tiny_png(), jpeg = testing::tiny_jpeg();
  make_audio(temp / "png.mp3", 2);
  testing::tag_mp3_with_cover(temp / "png.mp3", "With a PNG", png, "image/png");
  make_audio(temp / "jpeg-source.mp3", 2);
  testing::tag_mp3_with_cover(temp / "jpeg-source.mp3", "With a JPEG", jpeg, "image/jpeg");
  // Converting the JPEG-tagged MP3 with -f ipod, video copied, gives an M4A that keeps the cover.
  testing::run_ffmpeg({"-i", (temp / "jpeg-source.mp3").string(), "-map", "0", "-c:v", "copy", "-c:a", "aac", "-f",
                       "ipod", (temp / "jpeg.m4a").string()});
  make_audio(temp / "plain.mp3", 2);
  testing::tag_mp3_with_cover(temp / "plain.mp3", "No picture", "", "image/png");
  struct Case {
    std::string input, title, picture, format;
  };
  const std::vector<Case> cases = {
      {"png.mp3", "With a PNG", png, "png"},
      {"jpeg.m4a", "With a JPEG", jpeg, "mjpeg"},
      {"plain.mp3", "No picture", "", ""},
  };
  for (const auto& c : cases) {
    const std::string before = describe(temp / c.input);
    // Precondition: the input shows an attached picture exactly when the case has one.
    ASSERT_EQ(before.find("(attached pic)") != std::string::npos, !c.picture.empty()) << before;
    auto result = process(temp / c.input, "gentle");
    ASSERT_TRUE(result) << c.input << ": " << result.error();

    const std::string after = describe(result->output_path);
    EXPECT_TRUE(std::regex_search(after, std::regex("title +: " + c.title))) << after;
    EXPECT_NE(after.find("Audio: " + std::string(c.input.ends_with("mp3") ? "mp3" : "aac")), std::string::npos);
    if (c.picture.empty()) {
      EXPECT_EQ(after.find("Video:"), std::string::npos) << after;
      continue;
    }
    // The picture itself, byte for byte, as the one picture stream.
    EXPECT_NE(after.find("Video: " + c.format + ", none, 90k tbr, 90k tbn (attached pic)"), std::string::npos) << after;
    // No stream numbered 2 or higher: the output holds only the audio and the one picture.
    EXPECT_EQ(std::regex_search(after, std::regex("Stream #0:[2-9]")), false) << after;
    // The picture's bytes appear unchanged in the output, so it was copied, not re-encoded.
    EXPECT_NE(read_file(result->output_path).find(c.picture), std::string::npos) << c.input;
  }
}

TEST_F(ProcessingJob, UnknownPresetIsRefusedBeforeTheFileIsTouched) {
  // The input does not exist, yet every error is invalid_preset, so the preset is checked first.
  for (const std::string preset : {"Gentle", "", "gentle ", "medium"}) {
    auto result = process(temp / "missing.mp3", preset);
    ASSERT_FALSE(result);
    EXPECT_EQ(wire_text(result.error()), "invalid_preset");
  }
  EXPECT_TRUE(host.progress().empty());
  EXPECT_FALSE(fs::exists(cache / "jobs"));
  expect_idle();
}

TEST_F(ProcessingJob, InspectionRefusalsArePassedOnUnchanged) {
  auto missing = process(temp / "missing.mp3");
  ASSERT_FALSE(missing);
  EXPECT_EQ(wire_text(missing.error()), "not_found");
  // x.wav is not created either, yet the answer is unsupported, not not_found.
  auto unsupported = process(temp / "x.wav");
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(wire_text(unsupported.error()), "unsupported");
  EXPECT_FALSE(fs::exists(cache / "jobs"));
  expect_idle();
}

TEST_F(ProcessingJob, FakeRunsDecideByExitCodeAndOutputSize) {
  struct Case {
    std::string name, body, expected_error;
    std::vector<std::uint32_t> expected_percents;
  };
  std::string twenty_lines;
  for (int i = 1; i <= 20; ++i) twenty_lines += "echo 'error line " + std::to_string(i) + "' >&2\n";
  std::string last_eight = "ffmpeg_failed\n";
  for (int i = 13; i <= 20; ++i) last_eight += "error line " + std::to_string(i) + (i < 20 ? "\n" : "");

  // A run succeeds only with exit 0 and a non-empty output: an empty file, exit 1, no file or kill
  // -9 each fail. Repeated 60 s lines send 50 once and the later 30 s is not sent; after a
  // non-UTF-8 line progress reading stops, so 60 s never becomes 50.
  const std::vector<Case> cases = {
      {"empty output", "echo 'muxing failed' >&2\n: > \"$out\"\nexit 0", "ffmpeg_failed\nmuxing failed", {1}},
      {"exit 1, silent", "printf data > \"$out\"\nexit 1", "ffmpeg_failed\n", {1}},
      {"twenty lines", twenty_lines + "exit 1", last_eight, {1}},
      {"no output", "exit 0", "ffmpeg_failed\n", {1}},
      {"killed", "printf data > \"$out\"\nkill -9 $$", "ffmpeg_failed\n", {1}},
      {"repeated out_time",
       "for i in 1 2 3; do printf 'out_time_us=60000000\\nout_time=00:01:00.000000\\r\\nprogress=continue\\n'; done\n"
       "printf 'out_time=00:00:30.000000\\n'\nprintf 'processed' > \"$out\"",
       "",
       {1, 50, 100}},
      {"not ffmpeg at all", "printf 'a file' > \"$out\"", "", {1, 100}},
      {"progress stops at a non-UTF-8 line",
       "printf 'out_time=00:00:30.000000\\n\\377\\nout_time=00:01:00.000000\\n'\nprintf x > \"$out\"",
       "",
       {1, 26, 100}},
  };
  const fs::path input = fake_input();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost fresh{cache};
    fake_ffmpeg(c.body);
    // A fresh host per case starts its percents empty, while the one jobs record shows it is left
    // idle between runs.
    auto result = process_file(fresh, jobs, input.string(), "deep");
    if (c.expected_error.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_TRUE(fs::exists(result->output_path));
      EXPECT_EQ(result->suggested_name, "in - fixed.mp3");
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(wire_text(result.error()), c.expected_error);
      // A failed run deletes its output, leaving cache/jobs empty.
      EXPECT_TRUE(jobs_dir_entries().empty());
    }
    EXPECT_EQ(fresh.progress(), c.expected_percents);
    expect_idle();
  }
}

// The graph runs at a rate it is made for: inputs below 32 kHz are resampled
// before it and back to their own rate after it; every other input gets the
// graph exactly as built, and an input whose rate the probe did not name runs
// at 48 kHz.
TEST_F(ProcessingJob, TheGraphRunsAtARateItIsMadeFor) {
  const std::string built = build_filter_graph(*find_preset("balanced"));
  // Cuts the five characters of "[0:a]" and the six of "[outa]", leaving the chains in between.
  const std::string body = built.substr(5, built.size() - 5 - 6);  // without "[0:a]" and "[outa]"
  struct Case {
    std::string probe_part, expected_graph;
  };
  // 32000 Hz and above get the graph unchanged; lower rates of the 44100 family (22050, 11025,
  // 7350) go up to 44100, others to 48000, and back down after; without a named rate it goes to
  // 48000 with no return step.
  const std::vector<Case> cases = {
      {"44100 Hz, stereo", built},
      {"32000 Hz, mono", built},
      {"96000 Hz, stereo", built},
      {"24000 Hz, stereo", "[0:a]aresample=48000," + body + ",aresample=24000[outa]"},
      {"22050 Hz, mono", "[0:a]aresample=44100," + body + ",aresample=22050[outa]"},
      {"16000 Hz, stereo", "[0:a]aresample=48000," + body + ",aresample=16000[outa]"},
      {"11025 Hz, mono", "[0:a]aresample=44100," + body + ",aresample=11025[outa]"},
      {"8000 Hz, mono", "[0:a]aresample=48000," + body + ",aresample=8000[outa]"},
      {"7350 Hz, mono", "[0:a]aresample=44100," + body + ",aresample=7350[outa]"},
      {"31999 Hz, stereo", "[0:a]aresample=48000," + body + ",aresample=31999[outa]"},
      {"stereo, fltp", "[0:a]aresample=48000," + body + "[outa]"},
  };
  const fs::path input = fake_input();
  const fs::path recorded = temp / "arguments";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.probe_part);
    // The script writes each argument on its own line, and the expected text is built the same
    // way, so the graph is compared whole.
    fake_ffmpeg("printf '%s\\n' \"$@\" > '" + recorded.string() + "'\nprintf x > \"$out\"",
                "echo '  Stream #0:0: Audio: mp3, " + c.probe_part + "' >&2");
    auto result = process(input);
    ASSERT_TRUE(result) << result.error();
    FileInfo info;
    info.path = input.string();
    info.extension = "mp3";
    std::string expected;
    for (const auto& argument : processing_arguments(info, c.expected_graph, result->output_path))
      expected += argument + "\n";
    EXPECT_EQ(read_file(recorded), expected);
  }
}

TEST_F(ProcessingJob, WithoutADurationOnlyOneAndHundredAreSent) {
  // The probe names no Duration, so the 30 s line gives no percent between 1 and 100.
  fake_ffmpeg("printf 'out_time=00:00:30.000000\\n'\nprintf x > \"$out\"",
              "echo '  Stream #0:0: Audio: mp3, 44100 Hz, stereo' >&2");
  auto result = process(fake_input());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(percents(), (std::vector<std::uint32_t>{1, 100}));
}

TEST_F(ProcessingJob, ProgramThatCannotBeStartedForTheRunIsFfmpegMissing) {
  // The probe succeeds, then the program takes away its own execute bits.
  fake_ffmpeg("exit 0", probe_description + "\nchmod a-x \"$0\"");
  auto result = process(fake_input());
  ASSERT_FALSE(result);
  EXPECT_EQ(wire_text(result.error()), "ffmpeg_missing\n" + os_error_text(EACCES));
  EXPECT_TRUE(jobs_dir_entries().empty());
  EXPECT_TRUE(host.progress().empty());
  expect_idle();
}

TEST_F(ProcessingJob, SecondJobIsBusyAndTheFirstGoesOn) {
  const fs::path go = temp / "go";
  fake_ffmpeg("printf 'out_time=00:00:30.000000\\n'\nwhile [ ! -e '" + go.string() +
              "' ]; do sleep 0.02; done\nprintf 'out_time=00:01:00.000000\\n'\nprintf x > \"$out\"");
  const fs::path input = fake_input();
  auto first = process_async(input);
  // 26 means 30 s of 120 was read, so the first job is inside its run.
  ASSERT_TRUE(wait_for_percent(26));

  // Same jobs record while the first runs: refused as busy, and the first job's running flag stays
  // set.
  auto second = process(input);
  ASSERT_FALSE(second);
  EXPECT_EQ(wire_text(second.error()), "busy");
  EXPECT_TRUE(jobs.running.load());

  write_file(go, "");
  auto result = first.get();
  ASSERT_TRUE(result) << result.error();
  // 1 at the start, 26 at 30 s, 50 at 60 s, 100 at the end.
  EXPECT_EQ(percents(), (std::vector<std::uint32_t>{1, 26, 50, 100}));
  expect_idle();
}

TEST_F(ProcessingJob, CancelKillsTheRunAndDeletesTheOutput) {
  const fs::path pid_file = temp / "pid";
  fake_ffmpeg("echo $$ > '" + pid_file.string() +
              "'\nprintf partial > \"$out\"\nprintf 'out_time=00:00:12.000000\\n'\nexec sleep 30");
  auto job = process_async(fake_input());
  // 12 s of 120: 1 + 9.8 = 10.8, sent as 11.
  ASSERT_TRUE(wait_for_percent(11));
  ASSERT_EQ(jobs_dir_entries().size(), 1u);

  cancel_processing(jobs);
  ASSERT_EQ(job.wait_for(10s), std::future_status::ready);
  auto result = job.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(wire_text(result.error()), "cancelled");
  EXPECT_TRUE(jobs_dir_entries().empty());
  EXPECT_EQ(percents(), (std::vector<std::uint32_t>{1, 11}));
  const pid_t pid = std::stoi(read_file(pid_file));
  // Signal 0 only checks the pid; failure means the process is gone, reaped rather than left as a
  // zombie.
  EXPECT_EQ(::kill(pid, 0), -1);  // killed and reaped
  expect_idle();
}

// A cancel while the job still inspects: ffmpeg's run never starts at all.
TEST_F(ProcessingJob, CancelDuringPreparationStopsTheJobBeforeFfmpegStarts) {
  const fs::path probing = temp / "probing";
  const fs::path ran = temp / "ran";
  fake_ffmpeg(": > '" + ran.string() + "'\nprintf x > \"$out\"",
              probe_description + "\n: > '" + probing.string() + "'\nsleep 0.3");
  auto job = process_async(fake_input());
  // Waits at most about 10 s for the probe to begin.
  for (int i = 0; i < 5000 && !fs::exists(probing); ++i) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(fs::exists(probing));
  cancel_processing(jobs);
  auto result = job.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(wire_text(result.error()), "cancelled");
  EXPECT_FALSE(fs::exists(ran)) << "ffmpeg ran after the cancel";
  EXPECT_TRUE(jobs_dir_entries().empty());
  EXPECT_TRUE(host.progress().empty());
  expect_idle();
}

// Output names already held by other jobs (here: every name of the coming
// second, taken by the probe just before the job reads the clock) are never
// written; the job takes the next free number and owns it alone.
TEST_F(ProcessingJob, AJobNeverWritesAnOutputNameAnotherJobHolds) {
  const fs::path jobs_path = cache / "jobs";
  // During the probe the script creates 2000 files, output-<now+i>.mp3 for the next 2000
  // millisecond counts from date +%s%3N.
  fake_ffmpeg("printf mine > \"$out\"", probe_description + "\nmkdir -p '" + jobs_path.string() +
                                            "'\nnow=$(date +%s%3N)\n"
                                            "for i in $(seq 0 1999); do printf theirs > '" +
                                            jobs_path.string() + "'/output-$((now + i)).mp3; done");
  auto result = process(fake_input());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(result->output_path), "mine");
  const auto entries = jobs_dir_entries();
  // The 2000 planted files plus the job's own, none of them overwritten.
  EXPECT_EQ(entries.size(), 2001u);
  std::size_t theirs = 0;
  for (const auto& entry : entries) {
    if (entry == fs::path(result->output_path)) continue;
    EXPECT_EQ(read_file(entry), "theirs") << entry;
    ++theirs;
  }
  EXPECT_EQ(theirs, 2000u);
  EXPECT_TRUE(
      std::regex_match(fs::path(result->output_path).filename().string(), std::regex(R"(output-[1-9]\d{12,}\.mp3)")));
}

TEST_F(ProcessingJob, CancelWithoutAJobThenANormalJob) {
  // A cancel with no job running must leave nothing that stops the next job.
  cancel_processing(jobs);
  fake_ffmpeg("printf x > \"$out\"");
  auto result = process(fake_input());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(percents(), (std::vector<std::uint32_t>{1, 100}));
}

TEST_F(ProcessingJob, CancelStopsTheRealFfmpeg) {
  use_program(testing::delivered_ffmpeg());
  const fs::path input = temp / "long.mp3";
  // 40 seconds of audio, so the run is still going when the cancel arrives.
  make_audio(input, 40);
  auto job = process_async(input);
  ASSERT_TRUE(wait_for_percent(1));
  // Gives ffmpeg time to get into its run after the first percent.
  std::this_thread::sleep_for(100ms);
  cancel_processing(jobs);
  ASSERT_EQ(job.wait_for(20s), std::future_status::ready);
  auto result = job.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(wire_text(result.error()), "cancelled");
  EXPECT_TRUE(jobs_dir_entries().empty());
  // 100 is never sent for a cancelled run.
  EXPECT_FALSE(sent_hundred());
  expect_idle();
}

}  // namespace
}  // namespace klarvo
