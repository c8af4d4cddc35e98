#pragma once
// Averaged power spectra (Welch's method: Hann windows, 50 % overlap) of the
// mean of a stream's channels, computed with FFTW while the samples arrive,
// and the power they hold between two frequencies.

#include <cstddef>
#include <memory>
#include <vector>

namespace klarvo {

struct PowerSpectrum {
  int sample_rate = 0;
  std::size_t segment = 0;        // samples per window; bins are sample_rate / segment apart
  std::size_t segments = 0;       // windows averaged
  std::vector<double> bin_power;  // segment / 2 + 1 bins from 0 Hz; they sum to the mean square

  // Mean square of the signal between the two frequencies: each bin owns the
  // band one bin wide around its frequency and counts with the share of it
  // that lies inside. A full-scale sine holds 0.5.
  double band_power(double from_hz, double to_hz) const;
};

class WelchEstimator {
 public:
  // About 5.4 Hz between bins whatever the rate (8192 samples at 44.1 kHz).
  explicit WelchEstimator(int sample_rate);
  ~WelchEstimator();
  WelchEstimator(WelchEstimator&&) noexcept;
  WelchEstimator& operator=(WelchEstimator&&) noexcept;

  // Interleaved frames of that many channels; their mean is analysed.
  void add(const float* samples, std::size_t frames, int channels);

  // The average of all complete windows; a stream shorter than one window
  // is analysed as one window of its own length.
  PowerSpectrum finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The window length used at a sample rate: a power of two near rate / 5.4 Hz.
std::size_t welch_segment(int sample_rate);

}  // namespace klarvo
