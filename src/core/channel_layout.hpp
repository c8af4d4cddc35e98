#pragma once
// What each channel of a stream contributes to its loudness, read from the
// channel-layout text that ffmpeg prints ("stereo", "5.1(side)",
// "3 channels (FL+FR+LFE)", "4 channels").

#include <optional>
#include <string_view>
#include <vector>

namespace klarvo {

// Loudness weighting of a channel (ITU-R BS.1770): front and centre channels
// count once, surround and back channels 1.41 times, low-frequency effects
// channels not at all.
enum class ChannelRole { front, surround, low_frequency };

// The channels in ffmpeg's order (the order of decoded samples); none for a
// text that names no known layout.
std::optional<std::vector<ChannelRole>> channel_roles(std::string_view layout);

}  // namespace klarvo
