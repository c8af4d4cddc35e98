/*
 * Turns ffmpeg's channel-layout text into one loudness role per channel. channel_roles first
 * matches the text exactly against the table of named layouts, then tries the counted form. Both
 * paths split a "+"-joined list through roles_of_list, which maps each name with role_of.
 */
#include "core/channel_layout.hpp"

#include <charconv>
#include <string>
#include <utility>

namespace klarvo {

namespace {

// ffmpeg's named layouts with their channels in sample order.
constexpr std::pair<std::string_view, std::string_view> named_layouts[] = {
    {"mono", "FC"},
    {"stereo", "FL+FR"},
    {"2.1", "FL+FR+LFE"},
    {"3.0", "FL+FR+FC"},
    {"3.0(back)", "FL+FR+BC"},
    {"4.0", "FL+FR+FC+BC"},
    {"quad", "FL+FR+BL+BR"},
    {"quad(side)", "FL+FR+SL+SR"},
    {"3.1", "FL+FR+FC+LFE"},
    {"5.0", "FL+FR+FC+BL+BR"},
    {"5.0(side)", "FL+FR+FC+SL+SR"},
    {"4.1", "FL+FR+FC+LFE+BC"},
    {"5.1", "FL+FR+FC+LFE+BL+BR"},
    {"5.1(side)", "FL+FR+FC+LFE+SL+SR"},
    {"6.0", "FL+FR+FC+BC+SL+SR"},
    {"6.0(front)", "FL+FR+FLC+FRC+SL+SR"},
    {"3.1.2", "FL+FR+FC+LFE+TFL+TFR"},
    {"hexagonal", "FL+FR+FC+BL+BR+BC"},
    {"6.1", "FL+FR+FC+LFE+BC+SL+SR"},
    {"6.1(back)", "FL+FR+FC+LFE+BL+BR+BC"},
    {"6.1(front)", "FL+FR+LFE+FLC+FRC+SL+SR"},
    {"7.0", "FL+FR+FC+BL+BR+SL+SR"},
    {"7.0(front)", "FL+FR+FC+FLC+FRC+SL+SR"},
    {"7.1", "FL+FR+FC+LFE+BL+BR+SL+SR"},
    {"7.1(wide)", "FL+FR+FC+LFE+BL+BR+FLC+FRC"},
    {"7.1(wide-side)", "FL+FR+FC+LFE+FLC+FRC+SL+SR"},
    {"5.1.2", "FL+FR+FC+LFE+BL+BR+TFL+TFR"},
    {"octagonal", "FL+FR+FC+BL+BR+BC+SL+SR"},
    {"cube", "FL+FR+BL+BR+TFL+TFR+TBL+TBR"},
    {"5.1.4", "FL+FR+FC+LFE+BL+BR+TFL+TFR+TBL+TBR"},
    {"7.1.2", "FL+FR+FC+LFE+BL+BR+SL+SR+TFL+TFR"},
    {"7.1.4", "FL+FR+FC+LFE+BL+BR+SL+SR+TFL+TFR+TBL+TBR"},
    {"7.2.3", "FL+FR+FC+LFE+BL+BR+SL+SR+TFL+TFR+TBC+LFE2"},
    {"9.1.4", "FL+FR+FC+LFE+BL+BR+FLC+FRC+SL+SR+TFL+TFR+TBL+TBR"},
    {"hexadecagonal", "FL+FR+FC+BL+BR+BC+SL+SR+TFL+TFC+TFR+TBL+TBC+TBR+WL+WR"},
    {"downmix", "DL+DR"},
    {"22.2", "FL+FR+FC+LFE+BL+BR+FLC+FRC+BC+SL+SR+TC+TFL+TFC+TFR+TBL+TBC+TBR+LFE2+TSL+TSR+BFC+BFL+BFR"},
};

// As ffmpeg's own ebur128 filter weighs them: back, side and surround
// channels as surround, both LFE channels not at all.
ChannelRole role_of(std::string_view name) {
  // With no '@', find gives npos and the whole name is kept.
  name = name.substr(0, name.find('@'));  // "FL@name": a named custom channel
  if (name == "LFE" || name == "LFE2") return ChannelRole::low_frequency;
  // Any other name, unknown ones included, counts as front.
  for (std::string_view surround : {"BL", "BR", "BC", "SL", "SR", "TBL", "TBC", "TBR", "SDL", "SDR"})
    if (name == surround) return ChannelRole::surround;
  return ChannelRole::front;
}

// "FL+FR+LFE" gives front, front, low_frequency. The loop pushes before it checks for npos, so an
// empty list, or an empty name between two '+', adds one front entry.
std::vector<ChannelRole> roles_of_list(std::string_view names) {
  std::vector<ChannelRole> roles;
  for (;;) {
    const std::size_t plus = names.find('+');
    roles.push_back(role_of(names.substr(0, plus)));
    if (plus == std::string_view::npos) return roles;
    names.remove_prefix(plus + 1);
  }
}

// "6 channels" or "3 channels (FL+FR+LFE)".
std::optional<std::vector<ChannelRole>> counted_channels(std::string_view layout) {
  int count = 0;
  // from_chars stops at the first non-digit; a leading space fails here.
  const auto [end, error] = std::from_chars(layout.data(), layout.data() + layout.size(), count);
  // Zero, negative and counts above 64 are refused.
  if (error != std::errc() || count <= 0 || count > 64) return std::nullopt;
  std::string_view rest(end, static_cast<std::size_t>(layout.data() + layout.size() - end));
  if (!rest.starts_with(" channels")) return std::nullopt;
  // 9 is the length of " channels".
  rest.remove_prefix(9);
  // Without a list every channel counts as front: "4 channels" gives four front entries.
  if (rest.empty()) return std::vector<ChannelRole>(static_cast<std::size_t>(count), ChannelRole::front);
  if (!rest.starts_with(" (") || !rest.ends_with(")")) return std::nullopt;
  // Strips " (" and ")": " (FL+FR+LFE)" has 12 characters, so substr(2, 9) leaves "FL+FR+LFE".
  auto roles = roles_of_list(rest.substr(2, rest.size() - 3));
  // The list must match the count: "3 channels (FL+FR)" is refused.
  if (roles.size() != static_cast<std::size_t>(count)) return std::nullopt;
  return roles;
}

}  // namespace

std::optional<std::vector<ChannelRole>> channel_roles(std::string_view layout) {
  // The match is exact, so "Stereo" falls through to counted_channels and is refused.
  for (const auto& [name, channels] : named_layouts)
    if (layout == name) return roles_of_list(channels);
  return counted_channels(layout);
}

}  // namespace klarvo
