// Runs every preset's graph through the delivered ffmpeg with the processing
// run's argument vector, written out here on purpose: if the build lacks a
// filter, an option or an encoder the graph or the vector needs, this fails.
// Also checks that the graph's threads leave the samples exactly as one
// thread makes them.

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

std::vector<std::string> processing_args(const fs::path& input, const std::string& graph,
                                         std::string_view extension, const fs::path& output) {
  std::vector<std::string> args = {"-y", "-hide_banner", "-i", input.string(), "-vn",
                                   "-map_metadata", "0", "-filter_complex", graph, "-map", "[outa]"};
  const std::vector<std::string> codec =
      extension == "m4a"
          ? std::vector<std::string>{"-c:a", "aac", "-b:a", "256k", "-movflags", "+faststart"}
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

  Command command{delivered_ffmpeg(),
                  processing_args(input(extension), build_filter_graph(*preset), extension, output),
                  Stdio::pipe, Stdio::pipe};
  auto child = ChildProcess::spawn(command);
  ASSERT_TRUE(child) << child.error();
  // Both pipes are drained at once so neither can fill up and stall ffmpeg.
  auto progress = std::async(std::launch::async,
                             [fd = child->take_stdout()] { return read_all(fd.get()); });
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

// The filter graph's slice threads take turns on batches of work; whatever
// their number, the samples must be exactly those of one thread. Raw float
// output, so that an encoder cannot hide a difference.
TEST(DeliveredFfmpegThreads, GiveExactlyTheSamplesOfOneThread) {
  TempDir dir;
  const std::string graph = build_filter_graph(*find_preset("total"));
  const auto samples = [&](const fs::path& input, const std::vector<std::string>& threads) {
    const fs::path output = dir / "output.f32";
    std::vector<std::string> args = {"-y", "-hide_banner", "-loglevel", "error"};
    args.insert(args.end(), threads.begin(), threads.end());
    for (const std::string& arg : {std::string("-i"), input.string(), std::string("-filter_complex"), graph,
                                   std::string("-map"), std::string("[outa]"), std::string("-c:a"),
                                   std::string("pcm_f32le"), std::string("-f"), std::string("f32le"),
                                   output.string()})
      args.push_back(arg);
    auto child = ChildProcess::spawn({delivered_ffmpeg(), args, Stdio::null_device, Stdio::pipe});
    if (!child) return "spawn failed: " + child.error();
    const std::string diagnostics = read_all(child->take_stderr().get());
    auto status = child->wait();
    if (!status || !status->success()) return "ffmpeg failed: " + diagnostics;
    return testing::read_file(output);
  };

  for (const int channels : {2, 1}) {
    const fs::path input = dir / ("input-" + std::to_string(channels) + ".wav");
    testing::write_wav(input, 2.0, 44100, channels);
    const std::string one = samples(input, {"-filter_complex_threads", "1"});
    ASSERT_GT(one.size(), 4u * 44100 * channels) << one.substr(0, 500);
    for (const std::vector<std::string>& threads :
         {std::vector<std::string>{}, std::vector<std::string>{"-filter_complex_threads", "3"}}) {
      const std::string many = samples(input, threads);
      const auto [differs, _] = std::mismatch(one.begin(), one.end(), many.begin(), many.end());
      EXPECT_TRUE(one == many) << channels << " channel(s), threads " << (threads.empty() ? "default" : threads[1])
                               << ": " << many.size() << " bytes against " << one.size()
                               << ", first difference at byte " << (differs - one.begin());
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
                           return std::string(info.param.preset) + "_" +
                                  std::string(info.param.extension);
                         });

}  // namespace
}  // namespace klarvo
