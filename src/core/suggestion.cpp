/*
 * Picks a preset for a song by rendering one stretch unprocessed and through each catalogue
 * preset, measuring each render's harshness and choosing the gentlest that meets the target. Each
 * rendered file is recorded in a Previews holder as soon as it exists. An error or cancellation
 * partway therefore removes every render made so far. Only keep_previews hands the files to the
 * report, whose caller then owns them.
 */
#include "core/suggestion.hpp"

#include "core/harshest_stretch.hpp"
#include "core/presets.hpp"

namespace klarvo {

namespace {

// Example: an excess of 2.5 dB meets the target, 2.6 dB does not.
bool meets_target(const std::optional<Harshness>& measure) {
  // A silent stretch has nothing harsh left.
  return !measure || measure->excess_db <= harshness_target_db;
}

std::optional<double> excess(const std::optional<Harshness>& measure) {
  if (!measure) return std::nullopt;
  return measure->excess_db;
}

// Removes the files it holds unless they were handed on.
class Previews {
 public:
  // Removal errors are ignored, so a file that is already gone does not keep the others from being
  // removed.
  ~Previews() {
    std::error_code ignored;
    for (const auto& file : files_) std::filesystem::remove(file, ignored);
  }
  void add(std::filesystem::path file) { files_.push_back(std::move(file)); }
  // Leaves files_ empty, so the destructor then removes nothing.
  std::vector<std::filesystem::path> hand_on() { return std::exchange(files_, {}); }

 private:
  std::vector<std::filesystem::path> files_;
};

ErrorOr<std::optional<Harshness>> render_and_measure(const Host& host, const FileInfo& input, const Preset* preset,
                                                     const Stretch& stretch, StopSignal& stop, Previews& previews) {
  auto rendered = render_stretch(host, input, preset, stretch, stop);
  if (!rendered) return fail(rendered.error());
  // Recorded before measuring, so a failed or cancelled measurement still removes the file.
  previews.add(*rendered);
  return measure_harshness(host, rendered->string(), stop);
}

}  // namespace

std::string_view why_word(Suggestion::Why why) {
  switch (why) {
    case Suggestion::Why::little_to_tame:
      return "little_to_tame";
    case Suggestion::Why::meets_target:
      return "meets_target";
    case Suggestion::Why::none_meets_target:
      return "none_meets_target";
  }
  // Reached only for a value outside the enumeration.
  return "";
}

Suggestion suggest_preset(const std::optional<Harshness>& input, const std::vector<PresetHarshness>& presets) {
  // The catalogue's first entry is taken as the gentlest and its last as the strongest.
  const std::string_view gentlest = preset_catalogue().front().key;
  if (meets_target(input)) {
    // With no preset measurements given, the preset's excess stays empty.
    const auto first = presets.empty() ? std::nullopt : excess(presets.front().measure);
    return {gentlest, Suggestion::Why::little_to_tame, excess(input), first};
  }
  // Walked in order, so the first preset that meets the target wins; a preset whose stretch
  // measured silent counts as meeting it.
  for (const auto& preset : presets)
    if (meets_target(preset.measure))
      return {preset.preset, Suggestion::Why::meets_target, excess(input), excess(preset.measure)};
  const std::string_view strongest = preset_catalogue().back().key;
  const auto last = presets.empty() ? std::nullopt : excess(presets.back().measure);
  return {strongest, Suggestion::Why::none_meets_target, excess(input), last};
}

ErrorOr<SuggestionReport> suggest_for_input(const Host& host, const FileInfo& input, std::optional<Stretch> stretch,
                                            StopSignal& stop, bool keep_previews) {
  SuggestionReport report;
  if (stretch) {
    // A given stretch is only moved into the file; no search for the harshest one runs.
    report.stretch = stretch_within(*stretch, input.duration_seconds);
  } else {
    auto found = find_harshest_stretch(host, input, stop);
    if (!found) return fail(found.error());
    report.stretch = *found;
  }
  Previews previews;
  // The original is rendered first, which gives previews its order: original, then the presets in
  // catalogue order.
  auto original = render_and_measure(host, input, nullptr, report.stretch, stop, previews);
  if (!original) return fail(original.error());
  report.input = *original;
  for (const Preset& preset : preset_catalogue()) {
    auto measured = render_and_measure(host, input, &preset, report.stretch, stop, previews);
    if (!measured) return fail(measured.error());
    report.presets.push_back({preset.key, *measured});
  }
  report.suggestion = suggest_preset(report.input, report.presets);
  if (keep_previews) report.previews = previews.hand_on();
  return report;
}

}  // namespace klarvo
