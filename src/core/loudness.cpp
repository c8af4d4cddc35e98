#include "core/loudness.hpp"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace klarvo {

namespace {

// The true peak takes four times the work of the loudness (libebur128
// oversamples every sample through a 49-tap filter), so its blocks are shared
// between the measuring thread and a helper. Each block is fed after the
// frames that precede it, which fills the filter's history (13 frames when
// oversampling 4 times, 25 when twice) exactly as one continuous pass would:
// the two halves give the very peak a single state gives.
constexpr std::size_t peak_block_frames = 8192;
constexpr std::size_t peak_history_frames = 64;
constexpr std::size_t helper_queue_limit = 4;

int ebur128_channel(ChannelRole role) {
  switch (role) {
    case ChannelRole::front:
      return EBUR128_LEFT;  // weight 1
    case ChannelRole::surround:
      return EBUR128_LEFT_SURROUND;  // weight 1.41
    case ChannelRole::low_frequency:
      return EBUR128_UNUSED;  // not counted
  }
  return EBUR128_LEFT;
}

class Ebur128 {
 public:
  Ebur128(unsigned channels, unsigned long sample_rate, int mode) : state_(ebur128_init(channels, sample_rate, mode)) {}
  ~Ebur128() {
    if (state_ != nullptr) ebur128_destroy(&state_);
  }
  Ebur128(const Ebur128&) = delete;
  Ebur128& operator=(const Ebur128&) = delete;
  ebur128_state* get() const { return state_; }

 private:
  ebur128_state* state_;
};

// One share of the true-peak measurement: the highest peak of the blocks fed.
class PeakLane {
 public:
  PeakLane(unsigned channels, unsigned long sample_rate)
      : meter_(channels, sample_rate, EBUR128_MODE_TRUE_PEAK), peaks_(channels, 0.0) {
    // Channels left out of the loudness skip its weighting filter; their
    // peaks are measured all the same.
    if (meter_.get() != nullptr)
      for (unsigned channel = 0; channel < channels; ++channel)
        ebur128_set_channel(meter_.get(), channel, EBUR128_UNUSED);
  }
  bool ready() const { return meter_.get() != nullptr; }

  // `samples` holds `history` frames before the block's own.
  void feed(const float* samples, std::size_t history, std::size_t frames) {
    const std::size_t channels = peaks_.size();
    if (history > 0) ebur128_add_frames_float(meter_.get(), samples, history);
    ebur128_add_frames_float(meter_.get(), samples + history * channels, frames);
    for (std::size_t channel = 0; channel < channels; ++channel) {
      double peak = 0;
      if (ebur128_prev_true_peak(meter_.get(), static_cast<unsigned>(channel), &peak) == EBUR128_SUCCESS)
        peaks_[channel] = std::max(peaks_[channel], peak);
    }
  }
  const std::vector<double>& peaks() const { return peaks_; }

 private:
  Ebur128 meter_;
  std::vector<double> peaks_;
};

// A lane on a thread of its own, fed through a short queue.
class PeakHelper {
 public:
  PeakHelper(unsigned channels, unsigned long sample_rate) : lane_(channels, sample_rate) {
    thread_ = std::thread([this] { run(); });
  }
  ~PeakHelper() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      blocks_.clear();
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  PeakHelper(const PeakHelper&) = delete;
  PeakHelper& operator=(const PeakHelper&) = delete;

  void feed(std::vector<float> samples, std::size_t history, std::size_t frames) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return blocks_.size() < helper_queue_limit; });
    blocks_.push_back({std::move(samples), history, frames});
    changed_.notify_all();
  }

  // The lane's peaks once every block fed has been measured.
  std::vector<double> peaks() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return blocks_.empty() && !busy_; });
    return lane_.peaks();
  }

 private:
  struct Block {
    std::vector<float> samples;
    std::size_t history;
    std::size_t frames;
  };

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return closing_ || !blocks_.empty(); });
      if (closing_) return;
      Block block = std::move(blocks_.front());
      blocks_.pop_front();
      busy_ = true;
      changed_.notify_all();
      lock.unlock();
      lane_.feed(block.samples.data(), block.history, block.frames);
      lock.lock();
      busy_ = false;
      changed_.notify_all();
    }
  }

  PeakLane lane_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Block> blocks_;
  bool busy_ = false;
  bool closing_ = false;
  std::thread thread_;  // last: started once everything it uses is there
};

}  // namespace

struct LoudnessMeter::State {
  State(unsigned channel_count, unsigned long sample_rate)
      : channels(channel_count),
        loudness(channel_count, sample_rate, EBUR128_MODE_I),
        here(channel_count, sample_rate),
        rate(sample_rate) {}

  // Hands the pending frames, in whole blocks (all of them when flushing), to
  // the lanes in turn.
  void share_blocks(bool flush) {
    std::size_t start = 0;
    const std::size_t pending_frames = pending.size() / channels;
    while (pending_frames - start >= peak_block_frames || (flush && start < pending_frames)) {
      const std::size_t frames = std::min(peak_block_frames, pending_frames - start);
      std::vector<float> block(history);
      block.insert(block.end(), pending.begin() + static_cast<std::ptrdiff_t>(start * channels),
                   pending.begin() + static_cast<std::ptrdiff_t>((start + frames) * channels));
      const std::size_t history_frames = history.size() / channels;
      // The next block's history: the last frames of this one (and of the
      // one before, should this one be shorter).
      const std::size_t keep = std::min(peak_history_frames, history_frames + frames);
      history.assign(block.end() - static_cast<std::ptrdiff_t>(keep * channels), block.end());
      // The measuring thread also weighs the loudness and the spectrum, so
      // the helper takes two blocks of every three.
      if (blocks_shared++ % 3 != 0 && helper_lane()) {
        helper->feed(std::move(block), history_frames, frames);
      } else {
        here.feed(block.data(), history_frames, frames);
      }
      start += frames;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(start * channels));
  }

  // The helper, started with its first block; none when no thread can be had.
  bool helper_lane() {
    if (!helper && !helper_failed) {
      try {
        helper = std::make_unique<PeakHelper>(channels, rate);
      } catch (const std::system_error&) {
        helper_failed = true;
      }
    }
    return helper != nullptr;
  }

  unsigned channels;
  Ebur128 loudness;
  PeakLane here;
  unsigned long rate;
  std::unique_ptr<PeakHelper> helper;
  bool helper_failed = false;
  std::vector<float> pending;  // interleaved frames not yet handed to a lane
  std::vector<float> history;  // the frames just before them
  std::size_t blocks_shared = 0;
};

LoudnessMeter::LoudnessMeter(std::unique_ptr<State> state) : state_(std::move(state)) {}
LoudnessMeter::~LoudnessMeter() = default;
LoudnessMeter::LoudnessMeter(LoudnessMeter&&) noexcept = default;
LoudnessMeter& LoudnessMeter::operator=(LoudnessMeter&&) noexcept = default;

Result<LoudnessMeter> LoudnessMeter::create(int sample_rate, const std::vector<ChannelRole>& channels) {
  if (sample_rate <= 0 || channels.empty()) return fail("no sample rate or no channels to measure");
  auto state = std::make_unique<State>(static_cast<unsigned>(channels.size()), static_cast<unsigned long>(sample_rate));
  if (state->loudness.get() == nullptr || !state->here.ready())
    return fail("libebur128 cannot measure " + std::to_string(channels.size()) + " channels at " +
                std::to_string(sample_rate) + " Hz");
  for (std::size_t i = 0; i < channels.size(); ++i) {
    if (ebur128_set_channel(state->loudness.get(), static_cast<unsigned>(i), ebur128_channel(channels[i])) !=
        EBUR128_SUCCESS)
      return fail("libebur128 refused the channel map");
  }
  return LoudnessMeter(std::move(state));
}

void LoudnessMeter::add(const float* samples, std::size_t frames) {
  ebur128_add_frames_float(state_->loudness.get(), samples, frames);
  state_->pending.insert(state_->pending.end(), samples, samples + frames * state_->channels);
  state_->share_blocks(false);
}

Loudness LoudnessMeter::result() {
  state_->share_blocks(true);
  Loudness loudness;
  double integrated = -HUGE_VAL;
  if (ebur128_loudness_global(state_->loudness.get(), &integrated) == EBUR128_SUCCESS && std::isfinite(integrated))
    loudness.integrated_lufs = integrated;
  double peak = 0;
  for (double channel_peak : state_->here.peaks()) peak = std::max(peak, channel_peak);
  if (state_->helper)
    for (double channel_peak : state_->helper->peaks()) peak = std::max(peak, channel_peak);
  if (peak > 0) loudness.true_peak_dbtp = 20 * std::log10(peak);
  return loudness;
}

}  // namespace klarvo
