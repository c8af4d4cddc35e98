// Every valid input gives sound output: "klarvo-audio process" over the
// shapes real MP3 and M4A files come in (sample rates, channels, encoders,
// odd signals, damage, big tags), each output decoded and checked for what
// a listener's ears and speakers rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/graph_rate.hpp"
#include "core/inspect.hpp"
#include "fixtures.hpp"
#include "input_fixtures.hpp"
#include "run_program.hpp"

namespace klarvo {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::Encoding;
using testing::Signal;

// The program the package installs when it is built, else the command line alone.
#ifdef KLARVO_WINDOW_PROGRAM
const fs::path program = KLARVO_WINDOW_PROGRAM;
#else
const fs::path program = KLARVO_CLI_PROGRAM;
#endif

const std::vector<std::string> all_presets = {"gentle", "balanced", "strong", "deep", "rescue", "total"};
const std::vector<std::string> one_preset = {"balanced"};
const std::vector<std::string> mildest_and_strongest = {"gentle", "total"};

enum class Damage { none, garbage_before_audio, cut_inside_a_frame, cover_of_10_mb };

struct Input {
  std::string name;  // the file name; its extension picks the container
  Encoding encoding;
  int rate;
  int channels;
  const std::vector<std::string>& presets = one_preset;
  Signal signal = Signal::music;
  double seconds = 1.0;
  Damage damage = Damage::none;
  // The limiter holds the graph's own output at 0.96 (-0.35 dBFS). A
  // full-scale square is the one signal whose peaks the encoder pushes above
  // that again (measured: MP3 at 44.1 kHz -0.02 dBFS, M4A at 48 kHz
  // -0.18 dBFS, MP3 at 8 kHz +0.31 dBFS), at every rate, so it has a limit
  // of its own.
  double peak_limit_db = -0.2;
};

constexpr double square_peak_limit_db = 0.5;

// Every rate MP3 has (MPEG-2.5, MPEG-2 and MPEG-1 layer III), constant and
// variable bit rates, M4A from 8 to 96 kHz, 5.1, ALAC; then the signals,
// damage and tags that have tripped players before.
const std::vector<Input> inputs = {
    {"mp3-8000-mono-cbr.mp3", Encoding::mp3_cbr, 8000, 1, all_presets},
    {"mp3-11025-stereo-vbr.mp3", Encoding::mp3_vbr, 11025, 2, all_presets},
    {"mp3-12000-mono-vbr.mp3", Encoding::mp3_vbr, 12000, 1, all_presets},
    {"mp3-16000-stereo-cbr.mp3", Encoding::mp3_cbr, 16000, 2, all_presets},
    {"mp3-22050-mono-cbr.mp3", Encoding::mp3_cbr, 22050, 1, all_presets},
    {"mp3-24000-stereo-vbr.mp3", Encoding::mp3_vbr, 24000, 2, all_presets},
    {"mp3-32000-mono-vbr.mp3", Encoding::mp3_vbr, 32000, 1, all_presets},
    {"mp3-44100-stereo-cbr.mp3", Encoding::mp3_cbr, 44100, 2, all_presets},
    {"mp3-48000-stereo-vbr.mp3", Encoding::mp3_vbr, 48000, 2, all_presets},
    {"aac-8000-mono.m4a", Encoding::aac, 8000, 1, all_presets},
    {"aac-22050-stereo.m4a", Encoding::aac, 22050, 2, all_presets},
    {"aac-88200-stereo.m4a", Encoding::aac, 88200, 2, all_presets},
    {"aac-96000-stereo.m4a", Encoding::aac, 96000, 2, all_presets},
    {"aac-48000-5.1.m4a", Encoding::aac, 48000, 6},
    {"alac-44100-stereo.m4a", Encoding::alac, 44100, 2},
    {"alac-16000-mono.m4a", Encoding::alac, 16000, 1},
    {"silence.mp3", Encoding::mp3_vbr, 44100, 2, one_preset, Signal::silence},
    {"silence.m4a", Encoding::aac, 44100, 2, one_preset, Signal::silence},
    {"square.mp3", Encoding::mp3_cbr, 44100, 2, mildest_and_strongest, Signal::full_scale_square, 1.0, Damage::none,
     square_peak_limit_db},
    {"square.m4a", Encoding::aac, 48000, 2, mildest_and_strongest, Signal::full_scale_square, 1.0, Damage::none,
     square_peak_limit_db},
    {"square-8000.mp3", Encoding::mp3_cbr, 8000, 1, mildest_and_strongest, Signal::full_scale_square, 1.0, Damage::none,
     square_peak_limit_db},
    {"dc-offset.mp3", Encoding::mp3_vbr, 44100, 2, one_preset, Signal::dc_offset},
    {"short.mp3", Encoding::mp3_vbr, 44100, 2, one_preset, Signal::music, 0.08},
    {"short.m4a", Encoding::aac, 44100, 2, one_preset, Signal::music, 0.08},
    {"garbage-first.mp3", Encoding::mp3_cbr, 44100, 2, one_preset, Signal::music, 1.0, Damage::garbage_before_audio},
    {"cut.mp3", Encoding::mp3_vbr, 44100, 2, one_preset, Signal::music, 1.0, Damage::cut_inside_a_frame},
    {"cover.mp3", Encoding::mp3_cbr, 44100, 2, one_preset, Signal::music, 1.0, Damage::cover_of_10_mb},
};

void make_input(const fs::path& file, const Input& input) {
  testing::write_encoded(file, testing::make_signal(input.signal, input.seconds, input.rate, input.channels),
                         input.encoding);
  switch (input.damage) {
    case Damage::none:
      break;
    case Damage::garbage_before_audio:
      testing::prepend_garbage(file, 3000);
      break;
    case Damage::cut_inside_a_frame:
      testing::cut_inside_a_frame(file);
      break;
    case Damage::cover_of_10_mb:
      testing::add_cover_tag(file, 10 * 1024 * 1024);
      break;
  }
}

int channel_count(const std::string& layout) {
  static const std::map<std::string, int> counts = {{"mono", 1}, {"stereo", 2}, {"5.1", 6}, {"5.1(side)", 6}};
  const auto found = counts.find(layout);
  return found == counts.end() ? 0 : found->second;
}

double decibels(double level) { return 20 * std::log10(level); }

// What the delivered ffmpeg makes of a file: its description, and its
// samples decoded as they would be played.
struct Heard {
  MediaDescription description;
  std::string decode_errors;
  bool decoded = false;
  double seconds = 0;
  std::size_t non_finite = 0;
  double peak = 0;
  double rms = 0;
};

Heard listen(const fs::path& file, const fs::path& scratch) {
  const fs::path ffmpeg = testing::delivered_ffmpeg();
  Heard heard;
  const testing::ProgramRun probe = testing::run_program(ffmpeg, {"-hide_banner", "-i", file.string()}, {}, scratch);
  heard.description = read_description(probe.err);
  const testing::ProgramRun decode = testing::run_program(
      ffmpeg, {"-v", "error", "-i", file.string(), "-f", "f32le", "-c:a", "pcm_f32le", "pipe:1"}, {}, scratch);
  heard.decode_errors = decode.err;
  const int channels = channel_count(heard.description.channels);
  const std::optional<int> rate = heard.description.sample_rate_hz;
  const std::size_t count = decode.out.size() / sizeof(float);
  heard.decoded = decode.status == 0 && count > 0 && channels > 0 && rate && count % channels == 0;
  if (!heard.decoded) return heard;
  std::vector<float> samples(count);
  std::memcpy(samples.data(), decode.out.data(), count * sizeof(float));
  double energy = 0;
  for (const float sample : samples) {
    if (!std::isfinite(sample)) {
      ++heard.non_finite;
      continue;
    }
    heard.peak = std::max(heard.peak, static_cast<double>(std::fabs(sample)));
    energy += static_cast<double>(sample) * sample;
  }
  heard.rms = std::sqrt(energy / static_cast<double>(count));
  heard.seconds = static_cast<double>(count / channels) / *rate;
  return heard;
}

// Runs one preset over its inputs in one batch, as a user would.
std::map<std::string, fs::path> process(const std::string& preset, const std::vector<fs::path>& files,
                                        const fs::path& work) {
  const fs::path out = work / ("out-" + preset);
  std::vector<std::string> args = {"process",  "--json", "--jobs",       "2",
                                   "--preset", preset,   "--output-dir", out.string()};
  for (const auto& file : files) args.push_back(file.string());
  const fs::path scratch = work / ("run-" + preset);
  fs::create_directories(scratch);
  testing::RunningProgram running(
      program, args,
      {{"KLARVO_FFMPEG", testing::delivered_ffmpeg().string()}, {"XDG_CACHE_HOME", (work / "cache").string()}},
      scratch);
  const auto run = running.wait(std::chrono::minutes(10));
  std::map<std::string, fs::path> outputs;
  if (!run) {
    ADD_FAILURE() << preset << ": the batch did not end";
    return outputs;
  }
  EXPECT_EQ(run->status, 0) << preset << ": " << run->err;
  std::istringstream lines(run->out);
  for (std::string line; std::getline(lines, line);) {
    const Json result = Json::parse(line);
    if (result["ok"] == true) outputs[result["input"]] = result["result"]["outputPath"].get<std::string>();
    else
      ADD_FAILURE() << preset << ": " << line;
  }
  return outputs;
}

TEST(InputMatrix, EveryValidInputGivesSoundOutput) {
  testing::TempDir work;
  fs::create_directories(work / "in");
  std::map<std::string, Heard> originals;
  std::map<std::string, std::vector<fs::path>> files_of_preset;
  for (const Input& input : inputs) {
    const fs::path file = work / "in" / input.name;
    make_input(file, input);
    const Heard original = listen(file, work.path());
    ASSERT_TRUE(original.decoded) << input.name << ": the fixture does not decode";
    ASSERT_EQ(channel_count(original.description.channels), input.channels) << input.name;
    ASSERT_EQ(original.description.sample_rate_hz, input.rate) << input.name;
    originals[input.name] = original;
    for (const auto& preset : input.presets) files_of_preset[preset].push_back(file);
  }

  for (const auto& preset : all_presets) {
    if (!files_of_preset.contains(preset)) continue;
    const auto outputs = process(preset, files_of_preset[preset], work.path());
    for (const Input& input : inputs) {
      if (std::find(input.presets.begin(), input.presets.end(), preset) == input.presets.end()) continue;
      SCOPED_TRACE(input.name + " with " + preset);
      const auto output = outputs.find((work / "in" / input.name).string());
      if (output == outputs.end()) {
        ADD_FAILURE() << "no output";
        continue;
      }
      const Heard& before = originals[input.name];
      const Heard after = listen(output->second, work.path());
      ASSERT_TRUE(after.decoded) << after.description.channels << "\n" << after.decode_errors;
      EXPECT_EQ(after.decode_errors, "");
      EXPECT_EQ(after.description.codec, input.name.ends_with(".m4a") ? "aac" : "mp3");
      EXPECT_EQ(after.description.sample_rate_hz, before.description.sample_rate_hz);
      EXPECT_EQ(after.description.channels, before.description.channels);
      EXPECT_EQ(after.non_finite, 0u);
      EXPECT_LE(decibels(after.peak), input.peak_limit_db);
      // Digital silence counts as -120 dBFS, so silence must stay silence.
      const double rms_before = std::max(decibels(before.rms), -120.0);
      EXPECT_LE(decibels(after.rms), rms_before + 1.0);
      if (input.signal == Signal::music) {
        EXPECT_GE(decibels(after.rms), rms_before - 3.0) << "the music is lost";
      }
      // ffmpeg's AAC decoder plays the padding of the last 1024-sample frame
      // too (the container holds the exact length), so an M4A may sound up
      // to one frame longer.
      const double padding = input.name.ends_with(".m4a") ? 1024.0 / input.rate : 0.0;
      EXPECT_NEAR(after.seconds, before.seconds + padding / 2, 0.05 + padding / 2);
    }
  }
}

}  // namespace
}  // namespace klarvo
