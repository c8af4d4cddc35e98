// How far a stretch the window plays (a 32-bit float WAV, playable while it
// renders) is from the same stretch of a whole-file run:
// for each file and preset, the seven band levels of both, and the largest
// difference among the bands above -30 dB. Also how long the harshest
// stretch took to find and a stretch to render.
//   stretch_fidelity FFMPEG FILE...
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "core/analysis.hpp"
#include "core/harshest_stretch.hpp"
#include "core/inspect.hpp"
#include "core/pcm_decoder.hpp"
#include "core/playable_stretch.hpp"
#include "core/presets.hpp"
#include "core/processing_job.hpp"
#include "core/stretch.hpp"

using namespace klarvo;
namespace fs = std::filesystem;

namespace {

// Bands whose whole-file level is below this are printed in brackets and tracked apart; only the
// louder bands decide the exit status.
constexpr double judged_above_db = -30;

// Band levels (dB re a full-scale sine) of the frames in [from, from + seconds).
std::vector<double> band_levels(const Host& host, const std::string& file, int rate, double from, double seconds) {
  WelchEstimator welch(rate);
  // The window in frames: at 44100 Hz, from 2 s for 3 s gives frames 88200 up to, but not
  // including, 220500.
  const auto first = static_cast<std::size_t>(std::llround(from * rate));
  const auto last = static_cast<std::size_t>(std::llround((from + seconds) * rate));
  // Counts frames across all callbacks, since the decoder delivers the file in pieces.
  std::size_t position = 0;
  StopSignal stop;
  // The whole file is decoded to stereo at rate; only frames inside the window reach the
  // estimator.
  auto decoded = decode_pcm(host, file, {rate, 2}, stop, [&](const float* samples, std::size_t frames) {
    for (std::size_t f = 0; f < frames; ++f, ++position)
      if (position >= first && position < last) welch.add(samples + 2 * f, 1, 2);
  });
  if (!decoded) {
    std::fprintf(stderr, "decoding %s failed: %s\n", file.c_str(), wire_text(decoded.error()).c_str());
    // Exits at once, so the cache directory is left in place.
    std::exit(1);
  }
  const PowerSpectrum spectrum = welch.finish();
  std::vector<double> levels;
  for (const auto& band : analysis_bands)
    levels.push_back(10 * std::log10(std::max(2 * spectrum.band_power(band.from_hz, band.to_hz), 1e-30)));
  return levels;
}

double seconds_since(bench::Clock::time_point start) {
  return std::chrono::duration<double>(bench::Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: stretch_fidelity FFMPEG FILE...\n");
    return 2;
  }
  setenv("KLARVO_FFMPEG", argv[1], 1);
  // The process id in the name keeps simultaneous runs from sharing a cache.
  const fs::path cache = fs::temp_directory_path() / ("stretch-fidelity-" + std::to_string(getpid()));
  bench::BenchHost host(cache);
  double worst = 0, worst_quiet = 0;
  std::printf("%-22s %-9s %-13s %6s  %s\n", "file", "preset", "stretch", "worst",
              "band differences, dB (20 Hz up; at or below -30 dB in brackets)");
  for (int i = 2; i < argc; ++i) {
    const std::string file = argv[i];
    auto info = inspect_media(host, file);
    if (!info) {
      std::fprintf(stderr, "%s: %s\n", file.c_str(), wire_text(info.error()).c_str());
      return 1;
    }
    // Both measurements use the same rate, so their spectra have the same resolution.
    const int rate = harshness_rate;
    StopSignal stop;
    auto started = bench::Clock::now();
    // The stretch is found once per file and reused for every preset.
    auto stretch = find_harshest_stretch(host, *info, stop);
    if (!stretch) return 1;
    std::fprintf(stderr, "%s: harshest stretch found in %.2f s\n", file.c_str(), seconds_since(started));
    for (const Preset& preset : preset_catalogue()) {
      JobState jobs;
      // The whole-file job for this preset is the reference the rendered stretch is compared
      // against.
      auto whole = run_job(host, jobs, file, std::string(preset.key));
      started = bench::Clock::now();
      auto rendered = render_playable_stretch(host, *info, &preset, *stretch, stop);
      const double render_seconds = seconds_since(started);
      if (!whole || !rendered) {
        std::fprintf(stderr, "%s %s: a run failed\n", file.c_str(), std::string(preset.key).c_str());
        return 1;
      }
      // The reference is measured at the stretch's offset in the whole output; the rendered file
      // holds only the stretch, so it is measured from 0.
      const auto expected = band_levels(host, whole->output_path, rate, stretch->from_seconds, stretch->seconds);
      const auto got = band_levels(host, rendered->string(), rate, 0, stretch->seconds);
      // Every band is shown; those at or below -30 dB in brackets, judged apart.
      double file_worst = 0, quiet_worst = 0;
      std::string differences;
      for (std::size_t b = 0; b < expected.size(); ++b) {
        char text[32];
        // A positive difference means the rendered stretch is louder in that band.
        const double difference = got[b] - expected[b];
        if (expected[b] < judged_above_db) {
          quiet_worst = std::max(quiet_worst, std::abs(difference));
          std::snprintf(text, sizeof text, " (%+.2f)", difference);
        } else {
          file_worst = std::max(file_worst, std::abs(difference));
          std::snprintf(text, sizeof text, " %+6.2f", difference);
        }
        differences += text;
      }
      worst_quiet = std::max(worst_quiet, quiet_worst);
      worst = std::max(worst, file_worst);
      char where[32];
      // A stretch at 42.5 s lasting 10 s prints as "42.5+10 s".
      std::snprintf(where, sizeof where, "%.1f+%.0f s", stretch->from_seconds, stretch->seconds);
      std::printf("%-22s %-9s %-13s %6.2f %s  (rendered in %.2f s)\n", fs::path(file).filename().c_str(),
                  std::string(preset.key).c_str(), where, file_worst, differences.c_str(), render_seconds);
      std::fflush(stdout);
      // Each preset's outputs are removed straight away, so files do not pile up across presets.
      fs::remove(whole->output_path);
      fs::remove(*rendered);
    }
  }
  // Reached only when every run succeeded; the early returns leave the cache behind.
  fs::remove_all(cache);
  std::printf("worst difference: %.2f dB above -30 dB, %.2f dB in the quieter bands\n", worst, worst_quiet);
  // Passes when no judged band differs by more than 0.3 dB; the quieter bands are only printed.
  return worst <= 0.3 ? 0 : 1;
}
