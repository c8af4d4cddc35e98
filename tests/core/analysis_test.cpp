/*
 * Checks how ffmpeg layout names map to channel roles, then checks the per-file measurement and
 * the before/after analysis against tones of known level, an independent Welch estimate, ffmpeg's
 * own EBU R128 reading, several sample rates, silence, a very short file, failing decoders and
 * cancellation. The Analysis fixture points KLARVO_FFMPEG at the delivered ffmpeg and supplies a
 * host and one StopSignal to every call. Its analyse helper measures the original first and hands
 * that result over as an already-satisfied shared future. After stop_ is stopped, later
 * measurements in the same test answer cancelled.
 */
#include "core/analysis.hpp"

#include <signal.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <numbers>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/channel_layout.hpp"
#include "core/processing_job.hpp"
#include "fixtures.hpp"
#include "test_host.hpp"

namespace klarvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::run_ffmpeg;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestHost;
using testing::Tone;
using testing::write_script;
using testing::write_tones;

// ---- channel layouts ----------------------------------------------------------

TEST(ChannelRoles, FollowFfmpegsLayoutNamesInSampleOrder) {
  // One-letter aliases let each expected vector read as one role per channel, in sample order.
  constexpr auto F = ChannelRole::front, S = ChannelRole::surround, L = ChannelRole::low_frequency;
  struct Case {
    const char* layout;
    std::optional<std::vector<ChannelRole>> roles;
  };
  // Counted layouts take their roles from the listed channel names, and an unlisted "4 channels"
  // gives all fronts. A count that disagrees with the list ("3 channels (FL+FR)" names two), a
  // zero count, a differently cased name, an empty string and an ambisonic layout all give
  // nullopt.
  const std::vector<Case> cases = {
      {"mono", std::vector{F}},
      {"stereo", std::vector{F, F}},
      {"5.1", std::vector{F, F, F, L, S, S}},
      {"5.1(side)", std::vector{F, F, F, L, S, S}},
      {"6.1(front)", std::vector{F, F, L, F, F, S, S}},
      {"7.1(wide)", std::vector{F, F, F, L, S, S, F, F}},
      {"7.2.3", std::vector{F, F, F, L, S, S, S, S, F, F, S, L}},
      {"downmix", std::vector{F, F}},
      {"4 channels", std::vector{F, F, F, F}},
      {"3 channels (FL+FR+LFE)", std::vector{F, F, L}},
      {"2 channels (FL@left+BR@rear)", std::vector{F, S}},
      {"3 channels (FL+FR)", std::nullopt},
      {"0 channels", std::nullopt},
      {"Stereo", std::nullopt},
      {"", std::nullopt},
      {"ambisonic 1", std::nullopt},
  };
  // The layout string is streamed with any mismatch so the failing case is visible.
  for (const auto& c : cases) EXPECT_EQ(channel_roles(c.layout), c.roles) << c.layout;
}

// ---- measurements with the delivered ffmpeg -------------------------------------

// The file decoded to 32-bit floats at its own rate, channels averaged.
std::vector<double> channel_mean(const fs::path& file, int channels, const fs::path& scratch) {
  // Every call writes the same file name in scratch, so calls on one scratch directory must not
  // overlap, and each call overwrites the last decode.
  const fs::path raw = scratch / "decoded.f32";
  run_ffmpeg({"-i", file.string(), "-map", "0:a:0", "-c:a", "pcm_f32le", "-f", "f32le", raw.string()});
  std::ifstream in(raw, std::ios::binary);
  std::vector<float> samples;
  // Reading stops at the first short read, so trailing bytes that do not make a whole float are
  // dropped.
  for (float sample; in.read(reinterpret_cast<char*>(&sample), sizeof sample);) samples.push_back(sample);
  // Integer division drops an incomplete last frame. Samples are interleaved, so frame f, channel
  // c sits at f·channels + c.
  std::vector<double> mean(samples.size() / static_cast<std::size_t>(channels));
  for (std::size_t f = 0; f < mean.size(); ++f) {
    for (int c = 0; c < channels; ++c)
      mean[f] += samples[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
    mean[f] /= channels;
  }
  return mean;
}

// Works in place as an iterative radix-2 forward transform with no scaling. The size must be a
// power of two; the Welch estimate always passes 4096.
void fft(std::vector<std::complex<double>>& a) {
  const std::size_t n = a.size();
  // Bit-reversal permutation: j is kept as the bit-reverse of i by propagating a carry from the
  // top bit downward. For n = 8, i = 1 gives j = 4 and i = 3 gives j = 6.
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    // Swapping only when i < j exchanges each pair once instead of swapping it back.
    if (i < j) std::swap(a[i], a[j]);
  }
  // Butterfly stages double the block length from 2 up to n. Step is the primitive root
  // e^(−2πi/length), so w runs through the twiddle factors of one block.
  for (std::size_t length = 2; length <= n; length <<= 1) {
    const std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi / static_cast<double>(length));
    for (std::size_t start = 0; start < n; start += length) {
      std::complex<double> w = 1;
      for (std::size_t k = 0; k < length / 2; ++k, w *= step) {
        // The upper half takes even + w·odd and the lower half takes even − w·odd.
        const auto even = a[start + k], odd = a[start + k + length / 2] * w;
        a[start + k] = even + odd;
        a[start + k + length / 2] = even - odd;
      }
    }
  }
}

// An independent Welch estimate: 4096-sample symmetric Hann windows, half
// overlapping, and each band the plain sum of the bins whose frequency lies in it.
std::vector<double> welch_band_powers(const std::vector<double>& signal, int rate) {
  // A fixed 4096-point window gives a bin width of rate/4096. At 44100 Hz that is about 10.77 Hz.
  constexpr std::size_t n = 4096;
  // The input is real, so only bins 0 to n/2 are kept; the rest mirror them.
  std::vector<double> power(n / 2 + 1, 0.0);
  // The hop is half a window. A signal shorter than 4096 samples gives no segment and all-zero
  // powers, and any tail after the last whole window is ignored.
  for (std::size_t start = 0; start + n <= signal.size(); start += n / 2) {
    std::vector<std::complex<double>> segment(n);
    for (std::size_t i = 0; i < n; ++i)
      segment[i] = signal[start + i] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / (n - 1)));
    fft(segment);
    // Powers are summed unscaled; the caller only uses ratios of two such sums.
    for (std::size_t k = 0; k < power.size(); ++k) power[k] += std::norm(segment[k]);
  }
  std::vector<double> bands;
  for (const auto& band : analysis_bands) {
    double sum = 0;
    for (std::size_t k = 0; k < power.size(); ++k) {
      // Bin k lies at k·rate/n Hz. Each bin is counted in the band where from_hz ≤ hz < to_hz, so
      // a bin on a shared edge goes to the upper band.
      const double hz = static_cast<double>(k) * rate / n;
      if (hz >= band.from_hz && hz < band.to_hz) sum += power[k];
    }
    bands.push_back(sum);
  }
  return bands;
}

class Analysis : public ::testing::Test {
 protected:
  // spectrum_rate is forwarded unchanged, and 0 is the default passed.
  ErrorOr<FileMeasurement> measure(const fs::path& file, int spectrum_rate = 0) {
    return measure_file(host_, file.string(), stop_, spectrum_rate);
  }

  // The original is measured synchronously and its result, failure included, reaches
  // analyse_result through a shared future that is already satisfied.
  ErrorOr<ResultAnalysis> analyse(const fs::path& original, const fs::path& processed) {
    std::promise<ErrorOr<FileMeasurement>> before;
    before.set_value(measure(original));
    return analyse_result(host_, original.string(), before.get_future().share(), processed.string(), stop_);
  }

  // Picks the curve point nearest to hz on a logarithmic scale, so a point twice as far up counts
  // as far as one half as far down. A tie keeps the earlier index. levels must run parallel to
  // curves.frequencies_hz.
  static std::optional<double> at(const std::vector<std::optional<double>>& levels, const SpectrumCurves& curves,
                                  double hz) {
    std::size_t nearest = 0;
    for (std::size_t i = 0; i < curves.frequencies_hz.size(); ++i)
      if (std::abs(std::log(curves.frequencies_hz[i] / hz)) < std::abs(std::log(curves.frequencies_hz[nearest] / hz)))
        nearest = i;
    return levels[nearest];
  }

  TempDir dir_;
  // Members are built in declaration order, so the variable is already set when host_ is
  // constructed and for every measurement.
  ScopedEnv ffmpeg_{"KLARVO_FFMPEG", testing::delivered_ffmpeg().c_str()};
  TestHost host_;
  // Shared by every measure and analyse call in a test. Once stopped, nothing more is measured
  // (see the last test).
  StopSignal stop_;
};

TEST_F(Analysis, BandChangesAndLevelsOfKnownTones) {
  // The processed file is the original with the 10 kHz tone 12 dB down and
  // the 18 kHz tone gone; everything else, the noise included, is identical.
  const std::vector<Tone> original = {{100, 0.2},   {1000, 0.2},   {3000, 0.1},  {6000, 0.1},
                                      {10000, 0.1}, {14000, 0.05}, {18000, 0.05}};
  std::vector<Tone> processed = original;
  // A 12 dB cut in amplitude is a factor of 10^(−0.6) ≈ 0.251, so the 10 kHz tone drops from 0.1
  // to about 0.0251.
  processed[4].level *= std::pow(10.0, -12.0 / 20);
  processed[6].level = 0;
  write_tones(dir_ / "original.wav", 4, 48000, 2, original, 0.001);
  write_tones(dir_ / "processed.wav", 4, 48000, 2, processed, 0.001);

  auto analysis = analyse(dir_ / "original.wav", dir_ / "processed.wav");
  ASSERT_TRUE(analysis) << analysis.error();
  ASSERT_EQ(analysis->bands.size(), 7u);
  // Only the first six bands are compared exactly. Band 4 holds the 10 kHz tone, and band 6 holds
  // the removed 18 kHz tone, which is checked separately below.
  const std::vector<double> expected = {0, 0, 0, 0, -12, 0};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(analysis->bands[i].band.from_hz, analysis_bands[i].from_hz);
    ASSERT_TRUE(analysis->bands[i].change_db) << i;
    EXPECT_NEAR(*analysis->bands[i].change_db, expected[i], 0.1) << analysis->bands[i].band.from_hz;
  }
  ASSERT_TRUE(analysis->bands[6].change_db);
  EXPECT_LT(*analysis->bands[6].change_db, -30);  // only the faint noise is left there

  // Levels relative to a full-scale sine: a tone of amplitude 0.2 reads
  // 20·log10(0.2) = −14 dB in its twelfth of an octave.
  const SpectrumCurves& curves = analysis->spectrum;
  ASSERT_EQ(curves.frequencies_hz.size(), 121u);
  EXPECT_DOUBLE_EQ(curves.frequencies_hz.front(), 20);
  EXPECT_NEAR(curves.frequencies_hz.back(), 20000, 1e-6);
  EXPECT_NEAR(at(curves.input_db, curves, 1000).value(), -14, 0.3);
  EXPECT_NEAR(at(curves.output_db, curves, 1000).value(), -14, 0.3);
  // Amplitude 0.1 reads 20·log10(0.1) = −20 dB, and the processed tone reads 12 dB lower at −32
  // dB.
  EXPECT_NEAR(at(curves.input_db, curves, 10000).value(), -20, 0.3);
  EXPECT_NEAR(at(curves.output_db, curves, 10000).value(), -32, 0.3);
  // 500 Hz lies between the 100 Hz and 1 kHz tones.
  EXPECT_LT(at(curves.input_db, curves, 500).value(), -60);  // between the tones: noise only
}

TEST_F(Analysis, ProcessedMp3AgreesWithAnIndependentWelchEstimateAndFfmpegsLoudness) {
  const fs::path input = dir_ / "song.mp3";
  testing::make_audio(input, 8);
  // The processing job gets a host of its own, with its cache under the test directory.
  TestHost job_host(dir_ / "cache");
  JobState jobs;
  auto result = run_job(job_host, jobs, input.string(), "strong");
  ASSERT_TRUE(result) << result.error();
  const fs::path output = result->output_path;

  auto analysis = analyse(input, output);
  ASSERT_TRUE(analysis) << analysis.error();

  // Both files are assumed to be 44.1 kHz stereo. Both sides go through the same channel mean, so
  // the per-band ratios are comparable.
  const auto before = welch_band_powers(channel_mean(input, 2, dir_.path()), 44100);
  const auto after = welch_band_powers(channel_mean(output, 2, dir_.path()), 44100);
  int compared = 0;
  for (std::size_t i = 0; i < analysis_bands.size(); ++i) {
    // The independent change in dB is 10·log10(after/before) of the summed band powers.
    const double independent = 10 * std::log10(after[i] / before[i]);
    ASSERT_TRUE(analysis->bands[i].change_db) << i;
    // Bands cut by 30 dB or more are skipped. At least five of the seven bands must still be
    // compared, and each must agree within 0.5 dB.
    if (independent <= -30) continue;
    ++compared;
    EXPECT_NEAR(*analysis->bands[i].change_db, independent, 0.5) << analysis_bands[i].from_hz << " Hz";
  }
  EXPECT_GE(compared, 5);
  // The preset works on the highs: the harsh band loses energy.
  EXPECT_LT(*analysis->bands[4].change_db, -1);

  // Pairs each file with the loudness the analysis reported for that file, so input and output are
  // both checked against ffmpeg.
  for (const auto& [file, measured] : {std::pair{input, analysis->input}, std::pair{output, analysis->output}}) {
    const testing::Ebur128Reading reference = testing::ebur128_reference(file, dir_.path());
    ASSERT_TRUE(measured.integrated_lufs && measured.true_peak_dbtp) << file;
    EXPECT_NEAR(*measured.integrated_lufs, reference.integrated_lufs, 0.3) << file;
    EXPECT_NEAR(*measured.true_peak_dbtp, reference.true_peak_dbtp, 0.3) << file;
  }
}

TEST_F(Analysis, LoudnessOfMonoLowRateAndSurroundFilesAgreesWithFfmpeg) {
  struct Case {
    std::string name;
    int rate;
    int channels;
    std::vector<double> gains;  // per channel
    std::vector<std::string> encoder;
  };
  // In 5.1 the LFE channel (fourth) must not count and the back pair counts
  // 1.41 times: a loud LFE and quiet fronts make a wrong weighting obvious.
  const std::vector<Case> cases = {
      {"mono.m4a", 44100, 1, {}, {"-c:a", "aac", "-b:a", "128k"}},
      {"low.mp3", 22050, 1, {}, {"-c:a", "libmp3lame", "-b:a", "64k"}},
      {"surround.m4a", 48000, 6, {0.3, 0.2, 0.25, 1.0, 0.6, 0.5}, {"-c:a", "aac", "-b:a", "384k"}},
  };
  for (const auto& c : cases) {
    const fs::path wav = dir_ / (c.name + ".wav"), file = dir_ / c.name;
    // The gains scale each channel's copy of the tones; mono cases pass none.
    write_tones(wav, 5, c.rate, c.channels, {{60, 0.4}, {440, 0.3}, {3000, 0.1}}, 0.02, c.gains);
    std::vector<std::string> args = {"-i", wav.string()};
    args.insert(args.end(), c.encoder.begin(), c.encoder.end());
    args.push_back(file.string());
    run_ffmpeg(args);

    auto measured = measure(file);
    ASSERT_TRUE(measured) << c.name << ": " << measured.error();
    // No resampling is expected: the measured rate and the spectrum's rate are the file's own, for
    // example 22050 for low.mp3.
    EXPECT_EQ(measured->native_rate, c.rate) << c.name;
    EXPECT_EQ(measured->spectrum.sample_rate, c.rate) << c.name;
    const testing::Ebur128Reading reference = testing::ebur128_reference(file, dir_.path());
    ASSERT_TRUE(measured->loudness.integrated_lufs && measured->loudness.true_peak_dbtp) << c.name;
    EXPECT_NEAR(*measured->loudness.integrated_lufs, reference.integrated_lufs, 0.3) << c.name;
    EXPECT_NEAR(*measured->loudness.true_peak_dbtp, reference.true_peak_dbtp, 0.3) << c.name;
  }
}

TEST_F(Analysis, BandsAboveHalfTheLowerRateAreNotAvailable) {
  const std::vector<Tone> tones = {{200, 0.2}, {1000, 0.2}, {3000, 0.1}, {6000, 0.1}, {10000, 0.1}};
  struct Case {
    std::string name;
    int original_rate;
    int processed_rate;
    std::size_t available_bands;
    double limit_hz;
  };
  // In every case a band is available exactly when its lower edge is below half the lower rate. At
  // 16 kHz the limit is 8000 Hz, and the band from 8000 Hz is dropped. At 22050 Hz the limit is
  // 11025 Hz, so 8000–12000 still counts.
  const std::vector<Case> cases = {
      {"16 kHz both", 16000, 16000, 4, 8000},                        // 4000–8000 ends right at the limit
      {"22.05 kHz, processed at 44.1 kHz", 22050, 44100, 5, 11025},  // 8000–12000 measured up to 11025
      {"8 kHz both", 8000, 8000, 3, 4000},
  };
  for (const auto& c : cases) {
    const fs::path original = dir_ / ("original-" + std::to_string(c.original_rate) + ".wav");
    const fs::path processed = dir_ / ("processed-" + std::to_string(c.processed_rate) + ".wav");
    // The same tones made at each rate.
    write_tones(original, 3, c.original_rate, 1, tones, 0.001);
    write_tones(processed, 3, c.processed_rate, 1, tones, 0.001);

    auto analysis = analyse(original, processed);
    ASSERT_TRUE(analysis) << c.name << ": " << analysis.error();
    for (std::size_t i = 0; i < analysis->bands.size(); ++i) {
      const auto& change = analysis->bands[i].change_db;
      EXPECT_EQ(change.has_value(), i < c.available_bands) << c.name << ", band " << i;
      if (change) {
        // The same tones are made at both rates, so every band that is present must show no
        // change.
        EXPECT_NEAR(*change, 0, 0.5) << c.name << ", band " << i;
      }
    }
    const SpectrumCurves& curves = analysis->spectrum;
    for (std::size_t i = 0; i < curves.frequencies_hz.size(); ++i) {
      // A curve point is present only if its upper edge, f·2^(1/24), is at or below the limit. For
      // example, 7500 Hz reaches about 7720 Hz, which fits under 8000 Hz.
      const bool below = curves.frequencies_hz[i] * std::pow(2.0, 1.0 / 24) <= c.limit_hz;
      EXPECT_EQ(curves.input_db[i].has_value(), below) << c.name << " at " << curves.frequencies_hz[i];
      EXPECT_EQ(curves.output_db[i].has_value(), below) << c.name << " at " << curves.frequencies_hz[i];
      if (curves.input_db[i]) {
        EXPECT_TRUE(std::isfinite(*curves.input_db[i]));
      }
    }
  }
}

// The same silent file is used on both sides.
TEST_F(Analysis, SilenceHasNoLoudnessAndNoChange) {
  write_tones(dir_ / "silence.wav", 2, 44100, 2, {});
  auto analysis = analyse(dir_ / "silence.wav", dir_ / "silence.wav");
  ASSERT_TRUE(analysis) << analysis.error();
  EXPECT_FALSE(analysis->input.integrated_lufs);
  EXPECT_FALSE(analysis->input.true_peak_dbtp);
  // An unchanged band reads exactly 0 dB and is not left empty, even with no energy in it.
  for (const auto& band : analysis->bands) EXPECT_EQ(band.change_db, 0.0);
  for (const auto& level : analysis->spectrum.input_db) EXPECT_EQ(level, level_floor_db);
}

TEST_F(Analysis, AFileShorterThanOneWindowIsStillMeasured) {
  // 0.05 s at 44100 Hz is 2205 samples, yet the spectrum still counts one segment.
  write_tones(dir_ / "click.wav", 0.05, 44100, 1, {{1000, 0.5}});
  auto measured = measure(dir_ / "click.wav");
  ASSERT_TRUE(measured) << measured.error();
  EXPECT_EQ(measured->spectrum.segments, 1u);
  // A 0.5 sine holds a mean square of 0.125, nearly all of it around 1 kHz.
  EXPECT_NEAR(measured->spectrum.band_power(500, 2000), 0.125, 0.01);
  EXPECT_FALSE(measured->loudness.integrated_lufs);  // shorter than one 400 ms block
  ASSERT_TRUE(measured->loudness.true_peak_dbtp);
  // A 0.5 peak is 20·log10(0.5) ≈ −6.02 dBTP.
  EXPECT_NEAR(*measured->loudness.true_peak_dbtp, 20 * std::log10(0.5), 0.2);
}

TEST_F(Analysis, FailuresAreAnalysisFailedWithADetail) {
  testing::write_file(dir_ / "words.mp3", "no audio here\n");
  fs::create_directory(dir_ / "folder.mp3");
  struct Case {
    fs::path file;
    std::string error;
  };
  const std::vector<Case> cases = {
      {dir_ / "missing.mp3", (dir_ / "missing.mp3").string() + ": No such file or directory (os error 2)"},
      {dir_ / "folder.mp3", (dir_ / "folder.mp3").string() + " is not a regular file"},
      {dir_ / "words.mp3", "ffmpeg found no audio stream in " + (dir_ / "words.mp3").string()},
  };
  for (const auto& c : cases) {
    auto measured = measure(c.file);
    ASSERT_FALSE(measured) << c.file;
    // Each error's wire text is the kind on its own line, followed by the detail.
    EXPECT_EQ(wire_text(measured.error()), "analysis_failed\n" + c.error);
  }

  // A decoder that fails: its last lines are the detail.
  write_script(dir_ / "ffmpeg", R"(if [ $# -eq 3 ]; then
  echo '  Stream #0:0: Audio: mp3, 44100 Hz, stereo, fltp' >&2; exit 1
fi
echo 'first complaint' >&2
echo 'Error while decoding stream #0:0: Invalid data found when processing input' >&2
exit 1)");
  ScopedEnv fake("KLARVO_FFMPEG", (dir_ / "ffmpeg").c_str());
  auto failed = measure(dir_ / "words.mp3");
  ASSERT_FALSE(failed);
  EXPECT_EQ(
      wire_text(failed.error()),
      "analysis_failed\nfirst complaint\nError while decoding stream #0:0: Invalid data found when processing input");
}

// The script publishes its pid through a temporary file and a rename, so the poll below never
// reads a partial number. exec keeps that pid for the sleep.
TEST_F(Analysis, StoppingKillsTheDecoderAndAnswersCancelled) {
  const fs::path started = dir_ / "decoder-pid";
  write_script(dir_ / "ffmpeg", R"(if [ $# -eq 3 ]; then
  echo '  Stream #0:0: Audio: mp3, 44100 Hz, stereo, fltp' >&2; exit 1
fi
echo $$ > ')" + started.string() + R"('.tmp
mv ')" + started.string() + "'.tmp '" +
                                    started.string() + R"('
exec sleep 60)");
  ScopedEnv fake("KLARVO_FFMPEG", (dir_ / "ffmpeg").c_str());
  testing::write_file(dir_ / "any.mp3", "bytes");
  auto running = std::async(std::launch::async, [&] { return measure(dir_ / "any.mp3"); });
  // Waits up to 1000 × 10 ms = 10 s for the decoder to start.
  for (int i = 0; i < 1000 && !fs::exists(started); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(started));
  const pid_t decoder = std::stoi(testing::read_file(started));

  stop_.stop();
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  auto measured = running.get();
  ASSERT_FALSE(measured);
  EXPECT_EQ(wire_text(measured.error()), "cancelled");
  // Signal 0 only tests whether the pid exists. An unreaped zombie would still exist, so failure
  // here means the decoder was both killed and waited for.
  EXPECT_NE(::kill(decoder, 0), 0);  // killed and reaped

  // Once stopped, nothing more is started.
  fs::remove(started);
  // A new measurement on a stopped signal answers cancelled without spawning the script, so the
  // pid file is never written again.
  EXPECT_EQ(wire_text(measure(dir_ / "any.mp3").error()), "cancelled");
  EXPECT_FALSE(fs::exists(started));
}

}  // namespace
}  // namespace klarvo
