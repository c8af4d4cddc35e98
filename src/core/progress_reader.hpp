#pragma once
// Reading ffmpeg's "-progress pipe:1" output: key=value lines, of which only
// out_time counts, turned into a rising percentage.

#include <cstdint>
#include <functional>

namespace klarvo {

// 1 + 98 × (seconds / duration clamped to 0…1), halves away from zero; 0 for NaN.
std::uint32_t progress_percent(double seconds, double duration_seconds);

// Reads the descriptor line by line (8192-byte buffer) until it ends, a read
// fails or a line is not valid UTF-8, and calls report with each percent
// (2…99) that is higher than the last one reported, starting from 1.
// Nothing is reported when duration_seconds is not greater than 0.
void follow_progress(int fd, double duration_seconds, const std::function<void(std::uint32_t)>& report);

}  // namespace klarvo
