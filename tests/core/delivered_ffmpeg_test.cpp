// Runs every preset's graph through the delivered ffmpeg with the processing
// run's argument vector, written out here on purpose: if the build lacks a
// filter, an option or an encoder the graph or the vector needs, this fails.
// Also checks that threads and processor features leave the samples exactly
// as one thread makes them.

#include <algorithm>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/child_process.hpp"
#include "core/presets.hpp"
#include "fixtures.hpp"

namespace klarvo {
namespace {

namespace fs = std::filesystem;
using testing::delivered_ffmpeg;
using testing::make_audio;
using testing::TempDir;

struct Case {
  std::string_view preset;
  std::string_view extension;
};

std::vector<std::string> processing_args(const fs::path& input, const std::string& graph, std::string_view extension,
                                         const fs::path& output) {
  std::vector<std::string> args = {"-y", "-hide_banner",    "-i",  input.string(), "-vn",   "-map_metadata",
                                   "0",  "-filter_complex", graph, "-map",         "[outa]"};
  const std::vector<std::string> codec =
      extension == "m4a" ? std::vector<std::string>{"-c:a", "aac", "-b:a", "256k", "-movflags", "+faststart"}
                         : std::vector<std::string>{"-c:a", "libmp3lame", "-q:a", "2"};
  args.insert(args.end(), codec.begin(), codec.end());
  for (const char* tail : {"-progress", "pipe:1", "-nostats"}) args.emplace_back(tail);
  args.push_back(output.string());
  return args;
}

class DeliveredFfmpeg : public ::testing::TestWithParam<Case> {
 protected:
  static void TearDownTestSuite() { inputs_.reset(); }

  // One short input per container, made when first needed and shared by the
  // presets (CTest runs each case in a process of its own).
  static fs::path input(std::string_view extension) {
    if (!inputs_) inputs_ = std::make_unique<TempDir>();
    const fs::path file = *inputs_ / ("input." + std::string(extension));
    if (!fs::exists(file)) make_audio(file, 2.0);
    return file;
  }

  TempDir out_dir;

 private:
  static inline std::unique_ptr<TempDir> inputs_;
};

TEST_P(DeliveredFfmpeg, ProcessesWithThePresetGraph) {
  const auto [key, extension] = GetParam();
  const Preset* preset = find_preset(key);
  ASSERT_NE(preset, nullptr);
  const fs::path output = out_dir / ("output-1." + std::string(extension));

  Command command{delivered_ffmpeg(), processing_args(input(extension), build_filter_graph(*preset), extension, output),
                  Stdio::pipe, Stdio::pipe};
  auto child = ChildProcess::spawn(command);
  ASSERT_TRUE(child) << child.error();
  // Both pipes are drained at once so neither can fill up and stall ffmpeg.
  auto progress = std::async(std::launch::async, [fd = child->take_stdout()] { return read_all(fd.get()); });
  const std::string diagnostics = read_all(child->take_stderr().get());
  auto status = child->wait();
  ASSERT_TRUE(status) << status.error();

  EXPECT_TRUE(status->success()) << "exit " << status->code << "\n" << diagnostics;
  ASSERT_TRUE(fs::exists(output));
  EXPECT_GT(fs::file_size(output), 0u);
  const std::string lines = progress.get();
  EXPECT_NE(lines.find("out_time="), std::string::npos) << lines;
  EXPECT_NE(lines.find("progress=end"), std::string::npos) << lines;
}

// However the graph's work is shared out (slice threads, anlmdn's
// background threads) and whichever code path the processor takes (anlmdn
// filters blocks of samples side by side with AVX2, one by one without it),
// the samples must be exactly those of one thread. Two inputs: bright tones
// over hiss, where few of anlmdn's patches are near enough to weigh, and
// quiet hiss under low tones, where nearly all are, as in most music. Raw
// float output, so that an encoder cannot hide a difference.
TEST(DeliveredFfmpegThreads, GiveExactlyTheSamplesOfOneThread) {
  TempDir dir;
  const std::string graph = build_filter_graph(*find_preset("total"));
  const auto samples = [&](const fs::path& input, const std::vector<std::string>& options) {
    const fs::path output = dir / "output.f32";
    std::vector<std::string> args = {"-y", "-hide_banner", "-loglevel", "error"};
    args.insert(args.end(), options.begin(), options.end());
    for (const std::string& arg : {std::string("-i"), input.string(), std::string("-filter_complex"), graph,
                                   std::string("-map"), std::string("[outa]"), std::string("-c:a"),
                                   std::string("pcm_f32le"), std::string("-f"), std::string("f32le"), output.string()})
      args.push_back(arg);
    auto child = ChildProcess::spawn({delivered_ffmpeg(), args, Stdio::null_device, Stdio::pipe});
    if (!child) return "spawn failed: " + child.error();
    const std::string diagnostics = read_all(child->take_stderr().get());
    auto status = child->wait();
    if (!status || !status->success()) return "ffmpeg failed: " + diagnostics;
    return testing::read_file(output);
  };
  const std::vector<std::vector<std::string>> variants = {
      {},
      {"-filter_complex_threads", "3"},
      {"-cpuflags", "-avx2", "-filter_complex_threads", "1"},
      {"-cpuflags", "-avx2"},
  };
  const auto describe = [](const std::vector<std::string>& options) {
    std::string text;
    for (const auto& option : options) text += option + " ";
    return text.empty() ? std::string("defaults") : text;
  };

  for (const bool near : {false, true}) {
    for (const int channels : {2, 1}) {
      const fs::path input = dir / ("input-" + std::to_string(channels) + (near ? "-quiet" : "-bright") + ".wav");
      if (near) testing::write_tones(input, 2.0, 44100, channels, {{220.0, 0.3}, {1000.0, 0.1}}, 0.003);
      else
        testing::write_wav(input, 2.0, 44100, channels);
      const std::string one = samples(input, {"-filter_complex_threads", "1"});
      ASSERT_GT(one.size(), 4u * 44100 * channels) << one.substr(0, 500);
      for (const auto& variant : variants) {
        const std::string other = samples(input, variant);
        const auto [differs, _] = std::mismatch(one.begin(), one.end(), other.begin(), other.end());
        EXPECT_TRUE(one == other) << input.filename() << ", " << describe(variant) << ": " << other.size()
                                  << " bytes against " << one.size() << ", first difference at byte "
                                  << (differs - one.begin());
      }
    }
  }
}

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (const auto& preset : preset_catalogue())
    for (std::string_view extension : {"mp3", "m4a"}) cases.push_back({preset.key, extension});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryPresetAndContainer, DeliveredFfmpeg, ::testing::ValuesIn(all_cases()),
                         [](const auto& info) {
                           return std::string(info.param.preset) + "_" + std::string(info.param.extension);
                         });

}  // namespace
}  // namespace klarvo
