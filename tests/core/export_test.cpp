// Saving a result as another format and under a true-peak ceiling: the
// format's words, extensions and codecs, the ceiling's filters, and real
// renders of a loud song measured by ffmpeg's own ebur128 meter.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/child_process.hpp"
#include "core/export_format.hpp"
#include "core/processing_job.hpp"
#include "core/true_peak_ceiling.hpp"
#include "fixtures.hpp"
#include "test_host.hpp"

namespace klarvo {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestHost;

// ---- formats ------------------------------------------------------------------

TEST(ExportFormat, WordsExtensionsAndCodecs) {
  struct Case {
    std::string word;
    std::string input_extension;
    std::string extension;
    std::string codec;
  };
  // "same" keeps the input's extension and codec. flac and wav choose their own whatever the input
  // is, wav being 24-bit little-endian PCM.
  const std::vector<Case> cases = {
      {"same", "mp3", "mp3", "libmp3lame"}, {"same", "m4a", "m4a", "aac"},      {"flac", "mp3", "flac", "flac"},
      {"flac", "m4a", "flac", "flac"},      {"wav", "mp3", "wav", "pcm_s24le"}, {"wav", "m4a", "wav", "pcm_s24le"},
  };
  for (const auto& c : cases) {
    const auto format = export_format_from_word(c.word);
    ASSERT_TRUE(format) << c.word;
    EXPECT_EQ(export_format_word(*format), c.word);
    EXPECT_EQ(output_extension(*format, c.input_extension), c.extension) << c.word << " " << c.input_extension;
    // encoder_arguments is keyed by the output extension rather than the format, so the codec is
    // checked through the extension just derived.
    const auto codec = encoder_arguments(c.extension);
    ASSERT_GE(codec.size(), 2u);
    EXPECT_EQ(codec[0], "-c:a");
    EXPECT_EQ(codec[1], c.codec) << c.extension;
  }
  // Words are matched exactly: other case, a trailing space and an extension that is not a format
  // word are all refused.
  for (const char* word : {"", "FLAC", "mp3", "ogg", "wav "}) EXPECT_FALSE(export_format_from_word(word)) << word;
}

TEST(ExportFormat, CeilingsAreNumbersWithinTheRange) {
  // Accepted ceilings run from -20 to 0 dB inclusive, written as plain decimals. Values outside
  // that range, units, leading spaces, exponents, nan and infinities give no value.
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"-1", -1.0},      {"-1.0", -1.0}, {"-0.5", -0.5}, {"0", 0.0},  {"-20", -20.0},
      {"-20.5", {}},     {"1", {}},      {"0.1", {}},    {"", {}},    {"-1dB", {}},
      {"minus one", {}}, {"nan", {}},    {"-inf", {}},   {" -1", {}}, {"-1e0", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(read_ceiling(text), expected) << '"' << text << '"';
}

TEST(ExportFormat, OnlySameWithoutACeilingIsAPlainRun) {
  // A default ExportOptions is "same" with no ceiling, the one plain combination. Any other format
  // or any ceiling makes the run not plain.
  EXPECT_TRUE(ExportOptions{}.plain());
  EXPECT_FALSE((ExportOptions{ExportFormat::flac, std::nullopt}.plain()));
  EXPECT_FALSE((ExportOptions{ExportFormat::same, -1.0}.plain()));
}

TEST(ProcessingArguments, TheFormatChoosesTheCodecAndWavDropsPictures) {
  FileInfo input;
  input.path = "/music/a.mp3";
  input.extension = "mp3";
  // Stream 1 of input 0 is a picture, so keeping it puts "0:1" among the arguments.
  input.attached_pictures = {1};
  const auto flac = processing_arguments(input, "GRAPH", "/jobs/output-1.flac", 0, ExportFormat::flac);
  EXPECT_NE(std::find(flac.begin(), flac.end(), "flac"), flac.end());
  EXPECT_NE(std::find(flac.begin(), flac.end(), "0:1"), flac.end()) << "FLAC keeps the cover picture";
  const auto wav = processing_arguments(input, "GRAPH", "/jobs/output-1.wav", 0, ExportFormat::wav);
  EXPECT_NE(std::find(wav.begin(), wav.end(), "pcm_s24le"), wav.end());
  EXPECT_EQ(std::find(wav.begin(), wav.end(), "0:1"), wav.end()) << "WAV has no place for pictures";
  // -vn drops video streams, which is how the picture is left out of the WAV.
  EXPECT_NE(std::find(wav.begin(), wav.end(), "-vn"), wav.end());
  // The output path must come last, after every option that applies to it.
  EXPECT_EQ(wav.back(), "/jobs/output-1.wav");
}

// ---- the ceiling's filters ----------------------------------------------------

TEST(TruePeakCeiling, LimitsFourTimesOversampledBeforeTheOutputLabel) {
  // The ceiling is spliced in just before the [outa] label. Audio is resampled to 4 × 44100 =
  // 176400 Hz, limited at 10^(-1/20) ≈ 0.891251 linear for -1 dB, then resampled back to 44100.
  const std::string graph = graph_with_ceiling("[0:a]volume=1[outa]", 44100, -1.0);
  EXPECT_EQ(graph,
            "[0:a]volume=1,aresample=176400,alimiter=limit=0.891251:attack=5:release=60:level=disabled:latency=1,"
            "aresample=44100[outa]");
  // At 48000 Hz and -3 dB the same steps give 4 × 48000 = 192000 Hz and 10^(-3/20) ≈ 0.707946.
  EXPECT_NE(graph_with_ceiling("[0:a]anull[outa]", 48000, -3).find("aresample=192000,alimiter=limit=0.707946:"),
            std::string::npos);
  // A graph that does not end in [outa] gives the limiter nowhere to go, and is refused with
  // logic_error.
  EXPECT_THROW(graph_with_ceiling("[0:a]anull[out]", 44100, -1), std::logic_error);
}

TEST(TruePeakCeiling, MarginsAndRedos) {
  // The first limit leaves mp3 the widest margin under the ceiling, then m4a. flac and wav share
  // one limit at or under the ceiling itself.
  EXPECT_LT(first_limit_db(-1, "mp3"), first_limit_db(-1, "m4a"));
  EXPECT_LT(first_limit_db(-1, "m4a"), first_limit_db(-1, "flac"));
  EXPECT_LE(first_limit_db(-1, "flac"), -1);
  EXPECT_EQ(first_limit_db(-1, "flac"), first_limit_db(-1, "wav"));
  // Lowered by the overshoot and a step more; never raised.
  EXPECT_NEAR(next_limit_db(-1.7, -1, -0.8), -2.0, 1e-9);
  // Even a measurement already under the ceiling gives a limit below the last one.
  EXPECT_LT(next_limit_db(-1.7, -1, -1.5), -1.7);
  EXPECT_TRUE(keeps_ceiling(-1.0, -1.0));
  EXPECT_TRUE(keeps_ceiling(std::nullopt, -1.0)) << "digital silence has no peak";
  // keeps_ceiling holds at exactly the ceiling and fails for any peak above it.
  EXPECT_FALSE(keeps_ceiling(-0.99, -1.0));
}

TEST(TruePeakCeiling, CancelStopsTheMeasurementOfTheWrittenFile) {
  // cancel_processing sets the cancel flag and also stops the StopSignal that jobs.measuring
  // points at, so a measurement in progress is interrupted too.
  JobState jobs;
  StopSignal measuring;
  jobs.measuring = &measuring;
  cancel_processing(jobs);
  EXPECT_TRUE(measuring.stopped());
  EXPECT_TRUE(jobs.cancel_requested.load());
}

// ---- real renders ---------------------------------------------------------------

// What ffmpeg says about a file: its container and stream lines.
std::string describe(const fs::path& file) {
  // -i without an output makes ffmpeg print the file's description on stderr. Stdin is the null
  // device and only stderr is piped.
  Command probe{testing::delivered_ffmpeg(), {"-hide_banner", "-i", file.string()}, Stdio::null_device, Stdio::pipe};
  auto child = ChildProcess::spawn(probe);
  // If the spawn fails, the error's text is returned in its place, so the caller's failure message
  // shows why.
  if (!child) return child.error();
  UniqueFd err = child->take_stderr();
  // Reading stderr to its end before waiting keeps a full pipe from blocking the child.
  std::string text = read_all(err.get());
  (void)child->wait();
  return text;
}

class Export : public ::testing::Test {
 protected:
  // A loud master: a chord with bright overtones touching full scale, so
  // that the processed result peaks above the ceiling between its samples.
  void SetUp() override {
    // The mp3 keeps 44100 Hz while the m4a is encoded at 48000 Hz, so both input rates pass
    // through the ceiling's resampling.
    const fs::path wav = temp / "loud.wav";
    testing::write_tones(wav, 4, 44100, 2, {{110, 0.45}, {1760, 0.25}, {7040, 0.2}, {10500, 0.1}}, 0.03);
    testing::run_ffmpeg({"-i", wav.string(), "-c:a", "libmp3lame", "-q:a", "2", (temp / "Loud.mp3").string()});
    testing::run_ffmpeg(
        {"-i", wav.string(), "-ar", "48000", "-c:a", "aac", "-b:a", "256k", (temp / "Loud.m4a").string()});
  }

  // Each render builds a fresh TestHost, so host->progress() afterwards holds the percents of that
  // render alone.
  ErrorOr<ProcessResult> render(const std::string& input, const ExportOptions& options,
                                const std::string& preset = "gentle") {
    host.emplace(temp / "cache");
    return run_job(*host, jobs, (temp / input).string(), preset, 0, std::nullopt, options);
  }

  TempDir temp;
  // Set for the fixture's lifetime, so every run_job in these tests uses the delivered ffmpeg.
  ScopedEnv ffmpeg{"KLARVO_FFMPEG", testing::delivered_ffmpeg().c_str()};
  // Optional so that render can replace it; it is empty until the first render.
  std::optional<TestHost> host;
  JobState jobs;
};

TEST_F(Export, TheCeilingHoldsOnTheWrittenFileInEveryFormat) {
  struct Case {
    std::string input;
    ExportFormat format;
    std::string extension;
    std::string stream;  // what ffmpeg names the written audio
  };
  const std::vector<Case> cases = {
      {"Loud.mp3", ExportFormat::same, "mp3", "Audio: mp3"},
      {"Loud.m4a", ExportFormat::same, "m4a", "Audio: aac"},
      {"Loud.mp3", ExportFormat::flac, "flac", "Audio: flac, 44100 Hz, stereo, s32 (24 bit)"},
      {"Loud.m4a", ExportFormat::wav, "wav", "Audio: pcm_s24le"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + " as " + c.extension);
    // An unlimited render of the same format comes first, to measure how far above the ceiling the
    // output goes.
    auto plain = render(c.input, {c.format, std::nullopt});
    ASSERT_TRUE(plain) << plain.error();
    // Without a ceiling no true-peak measurement is taken, so the field stays empty.
    EXPECT_FALSE(plain->true_peak_dbtp) << "measured only for a ceiling";
    const auto before = testing::ebur128_reference(plain->output_path, temp.path());
    ASSERT_GT(before.true_peak_dbtp, -1.0) << "the fixture must need the ceiling";

    auto limited = render(c.input, {c.format, -1.0});
    ASSERT_TRUE(limited) << limited.error();
    const fs::path output = limited->output_path;
    EXPECT_EQ(output.extension(), "." + c.extension);
    EXPECT_EQ(limited->extension, c.extension);
    // The suggested name is the input's stem, " - fixed." and the output extension. For example,
    // Loud.m4a as wav gives "Loud - fixed.wav".
    EXPECT_EQ(limited->suggested_name, fs::path(c.input).stem().string() + " - fixed." + c.extension);
    // The reported size must match the file actually written.
    EXPECT_EQ(limited->size_bytes, fs::file_size(output));
    // For flac this also pins 44100 Hz stereo with 24-bit samples carried in s32.
    EXPECT_NE(describe(output).find(c.stream), std::string::npos) << describe(output);

    const auto after = testing::ebur128_reference(output, temp.path());
    EXPECT_LE(after.true_peak_dbtp, -1.0);
    ASSERT_TRUE(limited->true_peak_dbtp);
    EXPECT_LE(*limited->true_peak_dbtp, -1.0);
    // The job's own true-peak value is allowed 0.15 dB of difference from ebur128's.
    EXPECT_NEAR(*limited->true_peak_dbtp, after.true_peak_dbtp, 0.15) << "the program's meter agrees with ebur128";
    // Integrated loudness may fall by at most 1.2 LU relative to the unlimited render.
    EXPECT_GE(after.integrated_lufs, before.integrated_lufs - 1.2) << "peaks limited, not the whole turned down";

    // Progress starts at 1, ends at 100 and rises strictly, so no percent is reported twice.
    const auto percents = host->progress();
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.front(), 1u);
    EXPECT_EQ(percents.back(), 100u);
    for (std::size_t i = 1; i < percents.size(); ++i) EXPECT_LT(percents[i - 1], percents[i]);
  }
}

TEST_F(Export, LosslessWithoutACeilingKeepsTheGraphsLevel) {
  // {} is "same" with no ceiling, so the m4a stays m4a while the other run re-encodes the same
  // graph as flac.
  auto same = render("Loud.m4a", {});
  auto flac = render("Loud.m4a", {ExportFormat::flac, std::nullopt});
  ASSERT_TRUE(same && flac);
  EXPECT_EQ(fs::path(same->output_path).extension(), ".m4a");
  EXPECT_EQ(fs::path(flac->output_path).extension(), ".flac");
  const auto lossy = testing::ebur128_reference(same->output_path, temp.path());
  const auto lossless = testing::ebur128_reference(flac->output_path, temp.path());
  // Within 0.3 LU: with no ceiling, changing only the codec must not change the level.
  EXPECT_NEAR(lossless.integrated_lufs, lossy.integrated_lufs, 0.3);
}

}  // namespace
}  // namespace klarvo
