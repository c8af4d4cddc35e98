#include "core/harshest_stretch.hpp"

#include <cmath>
#include <future>
#include <optional>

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

namespace {

// The blocks of one part of the input, from its start. A part that ends
// inside the file keeps only its whole blocks, so that the next part's
// blocks keep their places; the file's last part also counts a last block
// of at least one window.
ErrorOr<std::vector<HarshnessBands>> scan_part(const Host& host, const FileInfo& input, const PcmRange& range,
                                               StopSignal& stop) {
  const int rate = harshness_rate;
  const std::size_t block_frames = windows_per_block * welch_segment(rate);
  std::vector<HarshnessBands> blocks;
  WelchEstimator welch(rate);
  std::size_t held = 0;  // frames of the current block given to welch
  auto decoded = decode_pcm(
      host, input.path, PcmFormat{rate, 1}, stop,
      [&](const float* samples, std::size_t frames) {
        while (frames > 0) {
          const std::size_t taken = std::min(frames, block_frames - held);
          welch.add(samples, taken, 1);
          samples += taken;
          frames -= taken;
          held += taken;
          if (held == block_frames) {
            blocks.push_back(harshness_bands(welch.finish()));
            held = 0;
          }
        }
      },
      range);
  if (!decoded) return fail(decoded.error());
  if (!range.seconds && held >= block_frames / windows_per_block) blocks.push_back(harshness_bands(welch.finish()));
  return blocks;
}

}  // namespace

double scan_split_seconds(double duration_seconds, double block_seconds) {
  if (!(duration_seconds >= split_scan_from_seconds) || block_seconds <= 0) return 0;
  return std::round(duration_seconds / 2 / block_seconds) * block_seconds;
}

ErrorOr<HarshnessScan> scan_harshness(const Host& host, const FileInfo& input, StopSignal& stop) {
  HarshnessScan scan;
  scan.block_seconds = static_cast<double>(windows_per_block * welch_segment(harshness_rate)) / harshness_rate;
  const double split = scan_split_seconds(input.duration_seconds, scan.block_seconds);
  if (split <= 0) {
    auto blocks = scan_part(host, input, {}, stop);
    if (!blocks) return fail(blocks.error());
    scan.blocks = std::move(*blocks);
    return scan;
  }
  // A long song is decoded as two halves at once, one on each core.
  auto second_half = std::async(std::launch::async, [&] {
    return scan_part(host, input, {split, std::nullopt}, stop);
  });
  auto first = scan_part(host, input, {0, split}, stop);
  auto second = second_half.get();
  if (!first) return fail(first.error());
  if (!second) return fail(second.error());
  scan.blocks = std::move(*first);
  scan.blocks.insert(scan.blocks.end(), second->begin(), second->end());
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
