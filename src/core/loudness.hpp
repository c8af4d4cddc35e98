#pragma once
// Integrated loudness (EBU R 128 / ITU-R BS.1770) and true peak of a stream
// of samples, measured with libebur128 while the samples arrive; the true
// peak, most of the work, on two threads.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "core/channel_layout.hpp"
#include "core/result.hpp"

namespace klarvo {

struct Loudness {
  std::optional<double> integrated_lufs;  // none for silence (nothing above the gate)
  std::optional<double> true_peak_dbtp;   // none for digital silence
};

class LoudnessMeter {
 public:
  // Error: a description (libebur128 refused the rate or the channels).
  static Result<LoudnessMeter> create(int sample_rate, const std::vector<ChannelRole>& channels);
  ~LoudnessMeter();
  LoudnessMeter(LoudnessMeter&&) noexcept;
  LoudnessMeter& operator=(LoudnessMeter&&) noexcept;

  // Interleaved frames in the channel order given to create.
  void add(const float* samples, std::size_t frames);
  // Once every frame was added.
  Loudness result();

 private:
  struct State;  // libebur128's, which cannot be declared here
  explicit LoudnessMeter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace klarvo
