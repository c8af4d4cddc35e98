/*
 * Estimates the power spectrum of interleaved float audio by Welch's method, using FFTW.
 * WelchEstimator forwards to Impl. Impl averages each frame's channels to one sample, cuts the
 * stream into Hann-windowed segments that overlap by half, and transforms each with one
 * real-to-complex plan, summing the one-sided periodograms. finish averages that sum into a
 * PowerSpectrum and resets the estimator for reuse. band_power then sums bins over a frequency
 * range, counting a partly covered bin by its covered share.
 */
#include "core/spectrum.hpp"

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>
#include <numbers>
#include <stdexcept>

namespace klarvo {

namespace {

// Wanted bin spacing; welch_segment rounds the segment length to the nearest power of two, so the
// real spacing differs a little.
constexpr double bin_spacing_hz = 5.4;

// FFTW's planner is not thread-safe; executing a plan is.
std::mutex& planner_mutex() {
  static std::mutex mutex;
  return mutex;
}

struct FftwFree {
  void operator()(void* memory) const { fftw_free(memory); }
};

// Periodic Hann: with 50 % overlap the windows add up to a constant.
std::vector<double> hann(std::size_t length) {
  std::vector<double> window(length);
  for (std::size_t n = 0; n < length; ++n)
    window[n] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(length));
  return window;
}

}  // namespace

std::size_t welch_segment(int sample_rate) {
  const double wanted = std::max(1.0, sample_rate / bin_spacing_hz);
  // At 48000 Hz: 48000 / 5.4 ≈ 8889, log2 ≈ 13.12, rounded to 13, giving 8192 samples and a
  // spacing of about 5.86 Hz. A rate of zero or below gives 1.
  return std::size_t{1} << static_cast<int>(std::lround(std::log2(wanted)));
}

double PowerSpectrum::band_power(double from_hz, double to_hz) const {
  if (segment == 0 || bin_power.empty() || !(to_hz > from_hz)) return 0;
  const double spacing = static_cast<double>(sample_rate) / static_cast<double>(segment);
  double sum = 0;
  // Bin k covers (k − 0.5) to (k + 0.5) × spacing. With spacing 5.859 and from_hz 100 the scan
  // starts at bin 16, which adds nothing; bin 17 (96.68 to 102.54 Hz) adds about 43 % of its
  // power.
  const auto first = static_cast<std::size_t>(std::max(0.0, std::floor(from_hz / spacing - 0.5)));
  for (std::size_t k = first; k < bin_power.size(); ++k) {
    const double low = (static_cast<double>(k) - 0.5) * spacing, high = low + spacing;
    if (low >= to_hz) break;
    const double inside = std::min(high, to_hz) - std::max(low, from_hz);
    if (inside > 0) sum += bin_power[k] * inside / spacing;
  }
  return sum;
}

struct WelchEstimator::Impl {
  int sample_rate;
  std::size_t segment;
  std::vector<double> window;
  double window_energy = 0;  // sum of the squared window
  std::unique_ptr<double, FftwFree> input;
  std::unique_ptr<fftw_complex, FftwFree> output;
  fftw_plan plan = nullptr;
  std::vector<double> pending;  // channel means not yet in a complete window
  std::vector<double> sum;      // summed periodograms
  std::size_t segments = 0;

  explicit Impl(int rate) : sample_rate(rate), segment(welch_segment(rate)), window(hann(segment)) {
    for (double w : window) window_energy += w * w;
    input.reset(static_cast<double*>(fftw_malloc(sizeof(double) * segment)));
    output.reset(static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (segment / 2 + 1))));
    // fftw_malloc gives the alignment FFTW's fast paths expect.
    if (!input || !output) throw std::bad_alloc();
    {
      std::lock_guard lock(planner_mutex());
      // FFTW_ESTIMATE picks a plan without timing trial transforms, so construction stays quick.
      plan = fftw_plan_dft_r2c_1d(static_cast<int>(segment), input.get(), output.get(), FFTW_ESTIMATE);
    }
    if (!plan) throw std::runtime_error("FFTW made no plan for " + std::to_string(segment) + " samples");
    sum.assign(segment / 2 + 1, 0.0);
    pending.reserve(2 * segment);
  }

  ~Impl() {
    std::lock_guard lock(planner_mutex());
    // Destroying a plan goes through the planner too, so it takes the same lock.
    fftw_destroy_plan(plan);
  }

  // One windowed periodogram of the first `length` pending samples, zero-padded.
  void transform(std::size_t length, const std::vector<double>& shape, double energy) {
    double* in = input.get();
    // Samples past length are zero, so a short final block fills the whole transform.
    for (std::size_t n = 0; n < segment; ++n) in[n] = n < length ? pending[n] * shape[n] : 0.0;
    fftw_execute(plan);
    // One-sided, scaled so that the bins add up to the window's mean square.
    const double scale = 1.0 / (static_cast<double>(segment) * energy);
    const fftw_complex* out = output.get();
    for (std::size_t k = 0; k < sum.size(); ++k) {
      const double magnitude = out[k][0] * out[k][0] + out[k][1] * out[k][1];
      // Every other bin stands for a positive and a negative frequency, so it is doubled; DC and
      // Nyquist occur once. With segment 1, segment / 2 is 0 and only DC exists.
      const bool unpaired = k == 0 || k == segment / 2;
      sum[k] += magnitude * scale * (unpaired ? 1.0 : 2.0);
    }
    ++segments;
  }

  void add(const float* samples, std::size_t frames, int channels) {
    const double share = 1.0 / channels;
    for (std::size_t f = 0; f < frames; ++f) {
      double mean = 0;
      for (int c = 0; c < channels; ++c)
        mean += samples[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
      pending.push_back(mean * share);
      if (pending.size() == segment) {
        transform(segment, window, window_energy);
        // The second half stays as the start of the next window, which gives the 50 % overlap and
        // keeps pending at most one segment long.
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(segment / 2));
      }
    }
  }

  PowerSpectrum finish() {
    // Only a clip shorter than one segment comes here. It gets one periodogram with a Hann window
    // of its own length, zero-padded. With one sample or none there are no segments, and every bin
    // stays zero.
    if (segments == 0 && pending.size() > 1) {
      const std::vector<double> shape = hann(pending.size());
      double energy = 0;
      for (double w : shape) energy += w * w;
      transform(pending.size(), shape, energy);
    }
    PowerSpectrum spectrum{sample_rate, segment, segments, std::move(sum)};
    if (segments > 0)
      for (double& power : spectrum.bin_power) power /= static_cast<double>(segments);
    // Resetting here lets the same estimator and plan measure the next stream.
    sum.assign(segment / 2 + 1, 0.0);
    segments = 0;
    pending.clear();
    return spectrum;
  }
};

// Impl lives on the heap behind a unique_ptr, so the default move leaves the moved-from estimator
// with a null impl_.
WelchEstimator::WelchEstimator(int sample_rate) : impl_(std::make_unique<Impl>(sample_rate)) {}
WelchEstimator::~WelchEstimator() = default;
WelchEstimator::WelchEstimator(WelchEstimator&&) noexcept = default;
WelchEstimator& WelchEstimator::operator=(WelchEstimator&&) noexcept = default;

void WelchEstimator::add(const float* samples, std::size_t frames, int channels) {
  impl_->add(samples, frames, channels);
}

PowerSpectrum WelchEstimator::finish() { return impl_->finish(); }

}  // namespace klarvo
