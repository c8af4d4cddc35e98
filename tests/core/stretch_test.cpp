#include "core/stretch.hpp"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/analysis.hpp"
#include "core/inspect.hpp"
#include "core/playable_stretch.hpp"
#include "core/pcm_decoder.hpp"
#include "core/processing_job.hpp"
#include "fixtures.hpp"
#include "test_host.hpp"

namespace klarvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

TEST(StretchArguments, StartTheGraphALeadInEarlyAndDropItAfterTheGraph) {
  const std::vector<std::string> whole = {"-y",           "-i",   "in.mp3", "-filter_complex",
                                          "[0:a]G[outa]", "-map", "[outa]", "out.mp3"};
  const auto expected = [](std::string graph_start, std::string from, std::string seconds) {
    return std::vector<std::string>{"-y",
                                    "-i",
                                    "in.mp3",
                                    "-filter_complex",
                                    "[0:a]atrim=start=" + graph_start + ",G[outa]",
                                    "-map",
                                    "[outa]",
                                    "-ss",
                                    from,
                                    "-t",
                                    seconds,
                                    "out.mp3"};
  };
  // The full lead-in before a stretch well inside the file; near the start
  // the lead-in is whatever lies before, as the whole run starts at 0 too.
  EXPECT_EQ(limit_to_stretch(whole, {30, 10}), expected("24.000000", "30.000000", "10.000000"));
  EXPECT_EQ(limit_to_stretch(whole, {2.5, 4}), expected("0.000000", "2.500000", "4.000000"));
  EXPECT_EQ(limit_to_stretch(whole, {0, 10}), expected("0.000000", "0.000000", "10.000000"));
}

// A seeked input counts its times from the seek point, so both cuts move by
// it; a seek past the lead-in's start would lose samples the graph needs.
TEST(StretchArguments, ASeekedInputMovesBothCuts) {
  const std::vector<std::string> whole = {"-y", "-i", "in.m4a", "-filter_complex", "[0:a]G[outa]", "out.m4a"};
  const auto expected = [](std::string seek, std::string graph_start, std::string from) {
    return std::vector<std::string>{
        "-y",  "-ss", seek, "-i",        "in.m4a", "-filter_complex", "[0:a]atrim=start=" + graph_start + ",G[outa]",
        "-ss", from,  "-t", "10.000000", "out.m4a"};
  };
  EXPECT_EQ(limit_to_stretch(whole, {30, 10}, 23), expected("23.000000", "1.000000", "7.000000"));
  EXPECT_EQ(limit_to_stretch(whole, {30, 10}, 40), expected("24.000000", "0.000000", "6.000000"));

  EXPECT_EQ(input_seek_seconds({30, 10}), 23);
  EXPECT_EQ(input_seek_seconds({6.5, 10}), 0);
}

TEST(StretchWithin, MovesAStretchIntoTheFileAndKeepsItsLength) {
  struct Case {
    Stretch wanted;
    double duration;
    Stretch expected;
  };
  const std::vector<Case> cases = {
      {{30, 10}, 200, {30, 10}},
      {{195, 10}, 200, {190, 10}},  // moved back so it ends with the file
      {{5, 10}, 8, {0, 8}},         // a short file is measured whole
      {{-3, 10}, 200, {0, 10}},
      {{30, 10}, 0, {30, 10}},  // duration unknown: left as asked
      {{30, 10}, std::nan(""), {30, 10}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(stretch_within(c.wanted, c.duration), c.expected) << c.wanted.from_seconds << " in " << c.duration;
}

// ---- rendering ---------------------------------------------------------------------

class StretchRendering : public ::testing::Test {
 protected:
  // Enough of a FileInfo for a stand-in ffmpeg.
  FileInfo input_info(const fs::path& file, double duration) {
    FileInfo info;
    info.path = file.string();
    info.name = file.filename().string();
    info.extension = file.extension().string().substr(1);
    info.duration_seconds = duration;
    return info;
  }

  std::vector<fs::path> working_files() const {
    std::vector<fs::path> entries;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(temp / "cache" / "jobs", ignored)) entries.push_back(entry.path());
    return entries;
  }

  // The seven band levels (dB) of the file's frames from `from` on, `seconds` long.
  std::vector<double> band_levels(const fs::path& file, double from, double seconds) {
    WelchEstimator welch(44100);
    const auto first = static_cast<std::size_t>(from * 44100),
               last = static_cast<std::size_t>((from + seconds) * 44100);
    std::size_t position = 0;
    StopSignal stop;
    auto decoded = decode_pcm(host, file.string(), {44100, 2}, stop, [&](const float* samples, std::size_t frames) {
      for (std::size_t f = 0; f < frames; ++f, ++position)
        if (position >= first && position < last) welch.add(samples + 2 * f, 1, 2);
    });
    EXPECT_TRUE(decoded.has_value()) << (decoded ? "" : wire_text(decoded.error()));
    const PowerSpectrum spectrum = welch.finish();
    std::vector<double> levels;
    for (const auto& band : analysis_bands)
      levels.push_back(10 * std::log10(std::max(2 * spectrum.band_power(band.from_hz, band.to_hz), 1e-30)));
    return levels;
  }

  // Every band above -30 dB of the rendered stretch within 0.3 dB of the same
  // stretch of the whole run.
  void expect_bands_of_whole_run(const fs::path& rendered, const fs::path& whole_run, const Stretch& stretch) {
    const auto expected = band_levels(whole_run, stretch.from_seconds, stretch.seconds);
    const auto got = band_levels(rendered, 0, stretch.seconds);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (expected[i] < -30) continue;
      EXPECT_NEAR(got[i], expected[i], 0.3) << analysis_bands[i].from_hz << " Hz";
    }
  }

  TempDir temp;
  testing::TestHost host{temp / "cache"};
  std::optional<testing::ScopedEnv> ffmpeg_override{std::in_place, "KLARVO_FFMPEG",
                                                    testing::delivered_ffmpeg().c_str()};
};

// The graph's denoisers and dynamic filters have settled after the lead-in,
// so the stretch is the whole run's stretch: band for band, in both containers.
TEST_F(StretchRendering, SoundsLikeTheSameStretchOfAWholeRun) {
  for (const char* name : {"song.mp3", "song.m4a"}) {
    SCOPED_TRACE(name);
    const fs::path song = temp / name;
    testing::make_audio(song, 16);
    JobState jobs;
    auto whole = run_job(host, jobs, song.string(), "deep");
    ASSERT_TRUE(whole.has_value()) << whole.error();
    StopSignal stop;
    const Stretch stretch{9, 5};
    const Preset* deep = find_preset("deep");
    auto info = inspect_media(host, song.string());
    ASSERT_TRUE(info.has_value()) << info.error();
    auto rendered = render_stretch(host, *info, deep, stretch, stop);
    ASSERT_TRUE(rendered.has_value()) << rendered.error();
    EXPECT_EQ(rendered->extension(), song.extension());

    expect_bands_of_whole_run(*rendered, whole->output_path, stretch);
  }
}

// A stretch's render seeks its input instead of decoding up to the
// stretch; the graph must still get the samples the command line's stretch
// (which decodes from the start) gives it, at the same times. The results
// are not bit for bit the same: the graph's first frame after the cut has
// another length (some filters depend on how the samples come in frames),
// and the AAC decoder fills noise-substituted bands from its own random
// generator, which a seek starts elsewhere. A seek landing even one sample
// off would leave a difference far above that.
TEST_F(StretchRendering, ASeekedInputGivesTheSameSamplesAsOneDecodedFromItsStart) {
  for (const char* name : {"song.mp3", "song.m4a"}) {
    SCOPED_TRACE(name);
    const fs::path song = temp / name;
    testing::make_audio(song, 20);
    const Stretch stretch{12, 5};
    ASSERT_GT(input_seek_seconds(stretch), 0);
    JobState jobs;
    auto decoded_from_start = run_job(host, jobs, song.string(), "deep", 0, stretch);
    ASSERT_TRUE(decoded_from_start.has_value()) << decoded_from_start.error();
    auto info = inspect_media(host, song.string());
    ASSERT_TRUE(info.has_value()) << info.error();
    StopSignal stop;
    auto seeked = render_stretch(host, *info, find_preset("deep"), stretch, stop);
    ASSERT_TRUE(seeked.has_value()) << seeked.error();

    const auto samples = [&](const fs::path& file) {
      std::vector<float> all;
      auto decoded = decode_pcm(host, file.string(), {44100, 2}, stop, [&](const float* data, std::size_t frames) {
        all.insert(all.end(), data, data + 2 * frames);
      });
      EXPECT_TRUE(decoded.has_value());
      return all;
    };
    const auto expected = samples(decoded_from_start->output_path);
    const auto got = samples(*seeked);
    ASSERT_GT(expected.size(), 2u * 44100 * 4);
    ASSERT_EQ(got.size(), expected.size());
    double signal = 0, difference = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      signal += double(expected[i]) * expected[i];
      difference += double(got[i] - expected[i]) * (got[i] - expected[i]);
    }
    EXPECT_LT(10 * std::log10(std::max(difference, 1e-30) / signal), -40) << "the difference against the signal, dB";
  }
}

TEST_F(StretchRendering, AFailedRunAnswersFfmpegsLastLinesAndLeavesNoFile) {
  testing::write_script(temp / "fake",
                        "for out; do :; done\nprintf 'x' > \"$out\"\necho 'Invalid argument' >&2\nexit 1\n");
  ffmpeg_override.reset();
  ffmpeg_override.emplace("KLARVO_FFMPEG", (temp / "fake").c_str());
  StopSignal stop;
  auto rendered = render_stretch(host, input_info(temp / "in.mp3", 60), find_preset("strong"), {20, 10}, stop);
  ASSERT_FALSE(rendered.has_value());
  EXPECT_EQ(rendered.error(), (Error{ErrorCode::ffmpeg_failed, "Invalid argument"}));
  EXPECT_TRUE(working_files().empty());
}

TEST_F(StretchRendering, StopKillsFfmpegAndLeavesNoFile) {
  testing::write_script(temp / "fake", "for out; do :; done\nprintf 'x' > \"$out\"\nexec sleep 60\n");
  ffmpeg_override.reset();
  ffmpeg_override.emplace("KLARVO_FFMPEG", (temp / "fake").c_str());
  StopSignal stop;
  auto rendering = std::async(std::launch::async, [&] {
    return render_stretch(host, input_info(temp / "in.m4a", 60), nullptr, {20, 10}, stop);
  });
  // The fake has started once it wrote its output.
  for (int i = 0; i < 1000 && (working_files().empty() || fs::file_size(working_files().front()) == 0); ++i)
    std::this_thread::sleep_for(10ms);
  stop.stop();
  ASSERT_EQ(rendering.wait_for(10s), std::future_status::ready) << "the stop did not end ffmpeg";
  auto rendered = rendering.get();
  ASSERT_FALSE(rendered.has_value());
  EXPECT_EQ(rendered.error().code, ErrorCode::cancelled);
  EXPECT_TRUE(working_files().empty());
}

// ---- the window's playable stretches ----------------------------------------------

std::string file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The player may take the file as soon as it exists: its header already
// announces the final size, and the samples that follow are the same stretch
// as a whole run's, band for band.
TEST_F(StretchRendering, APlayableStretchAnnouncesItsFinalSizeFirstAndSoundsLikeTheWholeRun) {
  for (const char* name : {"song.mp3", "song.m4a"}) {
    SCOPED_TRACE(name);
    const fs::path song = temp / name;
    testing::make_audio(song, 20);
    JobState jobs;
    auto whole = run_job(host, jobs, song.string(), "deep");
    ASSERT_TRUE(whole.has_value()) << whole.error();
    auto info = inspect_media(host, song.string());
    ASSERT_TRUE(info.has_value()) << info.error();
    const Stretch stretch{12, 5};
    const PlayableLayout layout = playable_layout(*info, stretch);
    ASSERT_EQ(layout.sample_rate, 44100);
    ASSERT_EQ(layout.channels, 2);
    ASSERT_EQ(layout.frames, 5u * 44100);

    int calls = 0;
    std::string when_started;
    StopSignal stop;
    auto rendered = render_playable_stretch(host, *info, find_preset("deep"), stretch, stop, RenderPriority::now,
                                            [&](const fs::path& file, std::uint64_t final_bytes) {
                                              ++calls;
                                              when_started = file_bytes(file);
                                              EXPECT_EQ(final_bytes, layout.file_bytes());
                                            });
    ASSERT_TRUE(rendered.has_value()) << wire_text(rendered.error());
    EXPECT_EQ(rendered->extension(), ".wav");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(when_started, float_wav_header(layout)) << "started before the header, or after samples";
    EXPECT_EQ(fs::file_size(*rendered), layout.file_bytes());

    // ffmpeg reads the header as written: every frame, none more.
    std::size_t frames = 0;
    auto decoded = decode_pcm(host, rendered->string(), {44100, 2}, stop,
                              [&](const float*, std::size_t count) { frames += count; });
    ASSERT_TRUE(decoded.has_value()) << wire_text(decoded.error());
    EXPECT_EQ(frames, layout.frames);

    expect_bands_of_whole_run(*rendered, whole->output_path, stretch);
  }
}

// A stretch reaching past the song's end (its probed duration is a little
// off) still ends where its header says, in silence.
TEST_F(StretchRendering, APlayableStretchThatFfmpegEndsEarlyIsFilledWithSilence) {
  const fs::path song = temp / "short.m4a";
  testing::make_audio(song, 8);
  auto info = inspect_media(host, song.string());
  ASSERT_TRUE(info.has_value()) << info.error();
  const Stretch stretch{5, 5};
  StopSignal stop;
  auto rendered = render_playable_stretch(host, *info, nullptr, stretch, stop);
  ASSERT_TRUE(rendered.has_value()) << wire_text(rendered.error());
  const PlayableLayout layout = playable_layout(*info, stretch);
  const std::string bytes = file_bytes(*rendered);
  ASSERT_EQ(bytes.size(), layout.file_bytes());

  std::vector<float> samples(layout.data_bytes() / sizeof(float));
  std::memcpy(samples.data(), bytes.data() + (bytes.size() - layout.data_bytes()), layout.data_bytes());
  const auto peak = [&](double from, double to) {
    float most = 0;
    for (auto i = static_cast<std::size_t>(from * 44100) * 2; i < static_cast<std::size_t>(to * 44100) * 2; ++i)
      most = std::max(most, std::abs(samples[i]));
    return most;
  };
  EXPECT_GT(peak(0, 2.5), 0.01f) << "the song's last seconds are there";
  EXPECT_EQ(peak(3.2, 5), 0.0f) << "what lies past the end is silence";
}

TEST_F(StretchRendering, APlayableStretchThatFailsAnswersWhyAndLeavesNoFile) {
  struct Case {
    const char* script;
    Error expected;
  };
  const Case cases[] = {
      {"echo 'Invalid argument' >&2\nexit 1\n", {ErrorCode::ffmpeg_failed, "Invalid argument"}},
      // Success without a single sample is no stretch either.
      {"echo 'Output file is empty' >&2\nexit 0\n", {ErrorCode::ffmpeg_failed, "Output file is empty"}},
  };
  ffmpeg_override.reset();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    testing::write_script(temp / "fake", c.script);
    const testing::ScopedEnv fake("KLARVO_FFMPEG", (temp / "fake").c_str());
    StopSignal stop;
    auto rendered = render_playable_stretch(host, input_info(temp / "in.mp3", 60), find_preset("strong"), {20, 10}, stop);
    ASSERT_FALSE(rendered.has_value());
    EXPECT_EQ(rendered.error(), c.expected);
    EXPECT_TRUE(working_files().empty());
  }
}

TEST_F(StretchRendering, StopKillsAPlayableStretchsFfmpegAndLeavesNoFile) {
  // Some samples, then nothing more: the file exists and has begun to grow.
  testing::write_script(temp / "fake", "head -c 4096 /dev/zero\nexec sleep 60\n");
  ffmpeg_override.reset();
  ffmpeg_override.emplace("KLARVO_FFMPEG", (temp / "fake").c_str());
  StopSignal stop;
  std::promise<void> started;
  auto rendering = std::async(std::launch::async, [&] {
    return render_playable_stretch(host, input_info(temp / "in.m4a", 60), nullptr, {20, 10}, stop,
                                   RenderPriority::now, [&](const fs::path&, std::uint64_t) { started.set_value(); });
  });
  ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
  std::this_thread::sleep_for(100ms);
  stop.stop();
  ASSERT_EQ(rendering.wait_for(10s), std::future_status::ready) << "the stop did not end ffmpeg";
  auto rendered = rendering.get();
  ASSERT_FALSE(rendered.has_value());
  EXPECT_EQ(rendered.error().code, ErrorCode::cancelled);
  EXPECT_TRUE(working_files().empty());
}

}  // namespace
}  // namespace klarvo
