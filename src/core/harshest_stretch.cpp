#include "core/harshest_stretch.hpp"

#include <cmath>

#include "core/pcm_decoder.hpp"

namespace klarvo {

namespace {

// Four Welch windows a block: seven overlapping periodograms.
constexpr std::size_t windows_per_block = 4;

double trend_power(const HarshnessBands& bands) {
  double sum = 0;
  for (double power : bands.trend) sum += power;
  return sum;
}

}  // namespace

ErrorOr<HarshnessScan> scan_harshness(const Host& host, const FileInfo& input, StopSignal& stop) {
  const int rate = harshness_rate;
  const std::size_t block_frames = windows_per_block * welch_segment(rate);
  HarshnessScan scan;
  scan.block_seconds = static_cast<double>(block_frames) / rate;
  WelchEstimator welch(rate);
  std::size_t held = 0;  // frames of the current block given to welch
  auto decoded = decode_pcm(host, input.path, PcmFormat{rate, 1}, stop, [&](const float* samples, std::size_t frames) {
    while (frames > 0) {
      const std::size_t taken = std::min(frames, block_frames - held);
      welch.add(samples, taken, 1);
      samples += taken;
      frames -= taken;
      held += taken;
      if (held == block_frames) {
        scan.blocks.push_back(harshness_bands(welch.finish()));
        held = 0;
      }
    }
  });
  if (!decoded) return fail(decoded.error());
  // A last block of at least one window counts.
  if (held >= block_frames / windows_per_block) scan.blocks.push_back(harshness_bands(welch.finish()));
  return scan;
}

Stretch harshest_stretch(const HarshnessScan& scan, double seconds) {
  const auto length = static_cast<std::size_t>(std::lround(seconds / scan.block_seconds));
  if (scan.blocks.empty() || length == 0 || length >= scan.blocks.size()) return {0, seconds};

  std::vector<HarshnessBands> windows;
  double loudest = 0;
  for (std::size_t first = 0; first + length <= scan.blocks.size(); ++first) {
    HarshnessBands sum;
    for (std::size_t i = first; i < first + length; ++i) sum += scan.blocks[i];
    loudest = std::max(loudest, trend_power(sum));
    windows.push_back(sum);
  }
  const double quietest = loudest * std::pow(10.0, -quietest_stretch_db / 10);
  std::size_t best = 0;
  double best_excess = -1e300;
  for (std::size_t first = 0; first < windows.size(); ++first) {
    if (trend_power(windows[first]) < quietest) continue;
    const auto harshness = harshness_of(windows[first]);
    if (harshness && harshness->excess_db > best_excess) {
      best_excess = harshness->excess_db;
      best = first;
    }
  }
  return {static_cast<double>(best) * scan.block_seconds, seconds};
}

ErrorOr<Stretch> find_harshest_stretch(const Host& host, const FileInfo& input, StopSignal& stop) {
  auto scan = scan_harshness(host, input, stop);
  if (!scan) return fail(scan.error());
  return stretch_within(harshest_stretch(*scan, preview_stretch_seconds), input.duration_seconds);
}

}  // namespace klarvo
