#pragma once
// How a suggestion is written out: a few lines for people, one JSON object
// for scripts.

#include <string>

#include "app/dispatcher.hpp"
#include "core/suggestion.hpp"

namespace klarvo::cli {

// "8–12 kHz sits 5.2 dB above this song's trend; Strong brings it to -2.4 dB".
std::string suggestion_reason(const Suggestion& suggestion);

// "song.mp3: strong", the reason, the stretch and one line per measure.
std::string suggestion_lines(const std::string& input, const SuggestionReport& report);

// {"input","ok":true,"suggestedPreset","reason","stretch":{"fromSeconds","seconds"},
//  "measure":{"targetDb","input":{…},"presets":[{"preset",…},…]}}; numbers
// rounded to hundredths, null for a silent stretch.
Json suggestion_json(const std::string& input, const SuggestionReport& report);

}  // namespace klarvo::cli
