/*
 * Keeps one generation of preview renders under a single mutex. A call fetches the current
 * generation's stop signal first, then hands back its rendered files and measures tagged with it,
 * and whatever belongs to a generation since dropped is refused. Measures build up per input and
 * stretch until the original and every catalogue preset have one, which yields a suggestion.
 * drop_all installs a fresh signal, then stops the old one and deletes its files outside the lock.
 */
#include "app/preview_state.hpp"

#include "core/presets.hpp"

namespace klarvo {

namespace {

// Errors are swallowed, so a missing or undeletable file is never reported.
void remove_quietly(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

}  // namespace

PreviewState::PreviewState() : generation_(std::make_shared<StopSignal>()) {}

PreviewState::~PreviewState() { drop_all(); }

PreviewState::Generation PreviewState::current() {
  std::lock_guard lock(mutex_);
  return generation_;
}

bool PreviewState::keep_file(const Generation& generation, const std::filesystem::path& file) {
  {
    std::lock_guard lock(mutex_);
    // Comparing the shared pointers checks identity, so a file from a generation replaced
    // meanwhile is removed, not kept.
    if (generation == generation_ && !generation->stopped()) {
      files_.push_back(file);
      return true;
    }
  }
  remove_quietly(file);
  return false;
}

std::optional<Suggestion> PreviewState::note_measures(const Generation& generation, const std::string& input,
                                                      const Stretch& stretch, const std::string& preset,
                                                      const std::optional<PreviewMeasures>& measures) {
  std::lock_guard lock(mutex_);
  // Measures from a dropped generation leave the record untouched.
  if (generation != generation_) return std::nullopt;
  if (input != measured_input_ || !(stretch == measured_stretch_)) {
    measured_.clear();
    measured_input_ = input;
    measured_stretch_ = stretch;
  }
  measured_[preset] = measures;

  const auto original = measured_.find("");
  // A missing entry or a failed measuring (an empty optional) holds back the suggestion: with the
  // original and all presets but one measured, this answers none until the last one arrives.
  if (original == measured_.end() || !original->second) return std::nullopt;
  std::vector<PresetHarshness> presets;
  for (const Preset& candidate : preset_catalogue()) {
    const auto found = measured_.find(std::string(candidate.key));
    if (found == measured_.end() || !found->second) return std::nullopt;
    presets.push_back({candidate.key, found->second->harshness});
  }
  return suggest_preset(original->second->harshness, presets);
}

void PreviewState::drop_all() {
  std::vector<std::filesystem::path> files;
  Generation dropped;
  {
    std::lock_guard lock(mutex_);
    // The new signal is in place before the lock is released, so calls that start afterwards never
    // get the stopped one.
    dropped = std::exchange(generation_, std::make_shared<StopSignal>());
    files = std::exchange(files_, {});
    measured_.clear();
    measured_input_.clear();
  }
  // Kills the running renders; each removes its own unfinished file.
  dropped->stop();
  for (const auto& file : files) remove_quietly(file);
}

}  // namespace klarvo
