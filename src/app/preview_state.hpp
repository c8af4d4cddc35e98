#pragma once
// The window's previews of the open file: stretches rendered through each
// preset (and the original's, encoded alike) for listening before the whole
// file is processed, their measures, and the suggestion once all are
// measured. Previews are one generation: loading another file, picking
// another place or starting the real job drops it, which kills its ffmpeg
// children, makes its running calls answer "cancelled" and removes its files.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/harshness.hpp"
#include "core/stop_signal.hpp"
#include "core/stretch.hpp"
#include "core/suggestion.hpp"

namespace klarvo {

struct PreviewMeasures {
  std::optional<double> loudness_lufs;  // none for silence
  std::optional<Harshness> harshness;   // none for silence
};

class PreviewState {
 public:
  using Generation = std::shared_ptr<StopSignal>;

  PreviewState();
  ~PreviewState();
  PreviewState(const PreviewState&) = delete;
  PreviewState& operator=(const PreviewState&) = delete;

  // The generation a call belongs to: its stop signal is raised when the
  // generation is dropped.
  Generation current();

  // Takes a rendered file into the generation. False when that generation
  // was dropped meanwhile: the file is removed then.
  bool keep_file(const Generation& generation, const std::filesystem::path& file);

  // Notes the measures of one preset's stretch of input (preset "" for the
  // original's) and answers the suggestion once the original and every
  // preset of the catalogue are measured for that same input and stretch.
  // Measures of another input or stretch start the record afresh.
  std::optional<Suggestion> note_measures(const Generation& generation, const std::string& input,
                                          const Stretch& stretch, const std::string& preset,
                                          const std::optional<PreviewMeasures>& measures);

  // Drops the generation: stops its work and removes its files.
  void drop_all();

 private:
  std::mutex mutex_;  // guards everything below
  Generation generation_;
  std::vector<std::filesystem::path> files_;
  std::string measured_input_;
  Stretch measured_stretch_;
  // By preset key, "" for the original; none where measuring failed.
  std::map<std::string, std::optional<PreviewMeasures>> measured_;
};

}  // namespace klarvo
