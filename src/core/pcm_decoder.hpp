#pragma once
// Decoding a file's first audio stream to 32-bit float samples with ffmpeg,
// read from a pipe while ffmpeg works, so that nothing of the size of the
// decoded audio is ever held in memory or written to disk.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/host.hpp"
#include "core/stop_signal.hpp"

namespace klarvo {

struct PcmFormat {
  int sample_rate = 0;
  int channels = 0;
};

// A part of the file to decode: from a time (seeking the input, so only
// about there in an MP3, whose seek is estimated from the bit rate) and for
// a length, or to its end.
struct PcmRange {
  double from_seconds = 0;
  std::optional<double> seconds;
};

// Receives interleaved frames (frames × channels samples), as many as the
// pipe delivered at once.
using PcmSink = std::function<void(const float* samples, std::size_t frames)>;

// Runs the decoder and hands every complete frame to sink, in order.
// Error: analysis_failed with ffmpeg's last lines (or how it ended);
// cancelled once stop was raised (the decoder is killed then).
ErrorOr<void> decode_pcm(const Host& host, const std::string& path, const PcmFormat& format, StopSignal& stop,
                         const PcmSink& sink, const PcmRange& range = {});

}  // namespace klarvo
