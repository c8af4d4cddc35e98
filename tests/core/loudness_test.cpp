/*
 * Checks that LoudnessMeter, fed audio in pieces of any size, reports exactly the integrated
 * loudness and true peak that libebur128 gives for one continuous pass over the same samples.
 * test_signal makes seeded noise with three short spikes, and one_pass is the reference
 * measurement. A second test destroys a meter that has been fed audio but never asked for a
 * result, which must end without hanging.
 */
#include "core/loudness.hpp"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace klarvo {
namespace {

// Noise with a few isolated inter-sample overs: the peak lies between
// samples, in one place, so a block that saw the wrong history would show.
std::vector<float> test_signal(std::size_t frames, unsigned channels, unsigned seed) {
  // Seeded, so every case produces the same samples on each run.
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  std::vector<float> samples(frames * channels);
  for (auto& sample : samples) sample = noise(random);
  // Spikes a third of the way in, near the middle shifted by 8191 frames but at least 40 before
  // the end, and 20 before the end; with 100 frames that gives 33, min(8241, 60) = 60 and 80, each
  // writing three frames.
  for (std::size_t at : {frames / 3, std::min(frames / 2 + 8191, frames - 40), frames - 20}) {
    for (unsigned c = 0; c < channels; ++c) {
      samples[at * channels + c] = 0.9f;
      samples[(at + 1) * channels + c] = 0.9f;
      samples[(at + 2) * channels + c] = -0.2f;
    }
  }
  return samples;
}

// libebur128 in one continuous pass, every channel a front channel.
std::pair<double, double> one_pass(const std::vector<float>& samples, unsigned channels, unsigned long rate) {
  ebur128_state* state = ebur128_init(channels, rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  // Every channel is set as EBUR128_LEFT, matching ChannelRole::front given to the meter.
  for (unsigned c = 0; c < channels; ++c) ebur128_set_channel(state, c, EBUR128_LEFT);
  ebur128_add_frames_float(state, samples.data(), samples.size() / channels);
  double loudness = 0, peak = 0;
  ebur128_loudness_global(state, &loudness);
  for (unsigned c = 0; c < channels; ++c) {
    double channel_peak = 0;
    ebur128_true_peak(state, c, &channel_peak);
    peak = std::max(peak, channel_peak);
  }
  ebur128_destroy(&state);
  // The largest channel peak, linear, is turned into dBTP with 20·log10.
  return {loudness, 20 * std::log10(peak)};
}

TEST(LoudnessMeter, SharedTruePeakIsExactlyOneContinuousPass) {
  struct Case {
    unsigned long rate;
    unsigned channels;
    std::size_t frames;
    std::size_t piece;  // frames handed over per add
  };
  const Case cases[] = {
      {44100, 2, 44100 * 3, 4096}, {44100, 2, 44100 * 3, 1},     {44100, 2, 44100 * 3, 8193},
      {48000, 1, 48000 * 2, 777},  {96000, 2, 96000 * 2, 10000}, {192000, 2, 192000, 65536},
      {44100, 6, 44100 * 2, 3000}, {22050, 2, 100, 7},           {44100, 2, 44100 * 3, 44100 * 3},
  };
  for (const auto& c : cases) {
    // Seeding from rate plus piece gives each case its own signal.
    const auto samples = test_signal(c.frames, c.channels, static_cast<unsigned>(c.rate + c.piece));
    auto meter =
        LoudnessMeter::create(static_cast<int>(c.rate), std::vector<ChannelRole>(c.channels, ChannelRole::front));
    ASSERT_TRUE(meter) << meter.error();
    // The last add takes the remainder: 100 frames in pieces of 7 is fourteen adds of 7 and one of
    // 2.
    for (std::size_t at = 0; at < c.frames; at += c.piece)
      meter->add(samples.data() + at * c.channels, std::min(c.piece, c.frames - at));
    const Loudness shared = meter->result();
    const auto [loudness, peak] = one_pass(samples, c.channels, c.rate);
    ASSERT_TRUE(shared.true_peak_dbtp.has_value());
    // EXPECT_EQ on doubles: equal bits, not within a tolerance.
    EXPECT_EQ(*shared.true_peak_dbtp, peak) << c.rate << " Hz, " << c.channels << " channels, pieces of " << c.piece;
    // Compared only when the reference is finite, which the 100-frame case at 22050 Hz may not be.
    if (std::isfinite(loudness)) {
      ASSERT_TRUE(shared.integrated_lufs.has_value());
      EXPECT_EQ(*shared.integrated_lufs, loudness) << c.rate << " Hz, pieces of " << c.piece;
    }
  }
}

TEST(LoudnessMeter, AMeterLeftUnfinishedEndsItsHelper) {
  const auto samples = test_signal(44100 * 2, 2, 7);
  auto meter = LoudnessMeter::create(44100, {ChannelRole::front, ChannelRole::front});
  ASSERT_TRUE(meter);
  // For two channels size/2 is the frame count, so the whole signal is added before the meter is
  // destroyed.
  meter->add(samples.data(), samples.size() / 2);
  // Destroyed without a result, as a cancelled measurement is.
}

}  // namespace
}  // namespace klarvo
