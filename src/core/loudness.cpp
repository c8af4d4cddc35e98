#include "core/loudness.hpp"

#include <ebur128.h>

#include <algorithm>
#include <cmath>

namespace klarvo {

namespace {

int ebur128_channel(ChannelRole role) {
  switch (role) {
    case ChannelRole::front: return EBUR128_LEFT;                // weight 1
    case ChannelRole::surround: return EBUR128_LEFT_SURROUND;   // weight 1.41
    case ChannelRole::low_frequency: return EBUR128_UNUSED;     // not counted
  }
  return EBUR128_LEFT;
}

}  // namespace

struct LoudnessMeter::State {
  explicit State(ebur128_state* measured) : state(measured) {}
  ~State() { ebur128_destroy(&state); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ebur128_state* state;
};

LoudnessMeter::LoudnessMeter(std::unique_ptr<State> state) : state_(std::move(state)) {}
LoudnessMeter::~LoudnessMeter() = default;
LoudnessMeter::LoudnessMeter(LoudnessMeter&&) noexcept = default;
LoudnessMeter& LoudnessMeter::operator=(LoudnessMeter&&) noexcept = default;

Result<LoudnessMeter> LoudnessMeter::create(int sample_rate, const std::vector<ChannelRole>& channels) {
  if (sample_rate <= 0 || channels.empty()) return fail("no sample rate or no channels to measure");
  ebur128_state* state = ebur128_init(static_cast<unsigned>(channels.size()), static_cast<unsigned long>(sample_rate),
                                      EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  if (!state) return fail("libebur128 cannot measure " + std::to_string(channels.size()) + " channels at " +
                          std::to_string(sample_rate) + " Hz");
  LoudnessMeter meter(std::make_unique<State>(state));
  for (std::size_t i = 0; i < channels.size(); ++i) {
    if (ebur128_set_channel(state, static_cast<unsigned>(i), ebur128_channel(channels[i])) != EBUR128_SUCCESS)
      return fail("libebur128 refused the channel map");
  }
  return meter;
}

void LoudnessMeter::add(const float* samples, std::size_t frames) {
  ebur128_add_frames_float(state_->state, samples, frames);
}

Loudness LoudnessMeter::result() const {
  Loudness loudness;
  double integrated = -HUGE_VAL;
  if (ebur128_loudness_global(state_->state, &integrated) == EBUR128_SUCCESS && std::isfinite(integrated))
    loudness.integrated_lufs = integrated;
  double peak = 0;
  for (unsigned channel = 0; channel < state_->state->channels; ++channel) {
    double channel_peak = 0;
    if (ebur128_true_peak(state_->state, channel, &channel_peak) == EBUR128_SUCCESS)
      peak = std::max(peak, channel_peak);
  }
  if (peak > 0) loudness.true_peak_dbtp = 20 * std::log10(peak);
  return loudness;
}

}  // namespace klarvo
