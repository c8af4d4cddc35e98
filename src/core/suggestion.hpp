#pragma once
// The suggested preset for a song: the gentlest preset whose processed
// stretch brings the harshness (harshness.hpp) down to the target, measured
// on the stretches rendered as they would sound (stretch.hpp). The
// suggestion is advice only; nothing here chooses a preset for the user.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/harshness.hpp"
#include "core/host.hpp"
#include "core/inspect.hpp"
#include "core/stop_signal.hpp"
#include "core/stretch.hpp"

namespace klarvo {

// The harshness a processed stretch should not exceed: its 8–12 kHz band no
// more than this many dB above the song's own trend. Calibrated on real
// music in docs/suggestion.md.
inline constexpr double harshness_target_db = 2.5;

struct PresetHarshness {
  std::string_view preset;           // a catalogue key
  std::optional<Harshness> measure;  // none when the stretch is silent
};

struct Suggestion {
  enum class Why {
    little_to_tame,     // the input already meets the target: the gentlest preset
    meets_target,       // the gentlest preset whose stretch meets the target
    none_meets_target,  // even the strongest preset misses it: the strongest
  };
  std::string_view preset;
  Why why;
  std::optional<double> input_excess_db;   // for the reason's first number
  std::optional<double> preset_excess_db;  // the suggested preset's stretch
};

// "little_to_tame", "meets_target", "none_meets_target": the reason's word in
// what scripts and the page read.
std::string_view why_word(Suggestion::Why why);

// presets in catalogue order, one for each preset of the catalogue.
Suggestion suggest_preset(const std::optional<Harshness>& input, const std::vector<PresetHarshness>& presets);

struct SuggestionReport {
  Stretch stretch;
  std::optional<Harshness> input;        // the original's stretch, encoded like the others
  std::vector<PresetHarshness> presets;  // catalogue order
  Suggestion suggestion;
  // The rendered stretches (original first, then the presets in catalogue
  // order) when they were kept; the caller owns and removes them.
  std::vector<std::filesystem::path> previews;
};

// The whole suggestion for an inspected input: the harshest stretch unless
// one is given (moved into the file), the original's and each preset's
// stretch rendered and measured, and the suggestion. The rendered files are
// removed unless keep_previews. Error: as render_stretch, scan_harshness
// and measure_harshness answer (cancelled once stop is raised).
ErrorOr<SuggestionReport> suggest_for_input(const Host& host, const FileInfo& input, std::optional<Stretch> stretch,
                                            StopSignal& stop, bool keep_previews = false);

}  // namespace klarvo
