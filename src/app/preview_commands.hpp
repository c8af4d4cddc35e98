#pragma once
// The preview commands: the stretch a preview plays, and that stretch
// rendered through one preset (or the original's), measured, for the page to
// play before the whole file is processed.

#include "app/answer.hpp"
#include "app/dispatcher.hpp"

namespace klarvo {

// preview_stretch {path, fromSeconds}: answers {fromSeconds, seconds,
// harshest}; the harshest stretch of the file when fromSeconds is null.
Answer preview_stretch_command(AppContext& app, const Json& args);

// render_preview {path, preset, fromSeconds, seconds, ahead}: answers
// {preset, outputPath, loudnessLufs, excessDb, suggestion}.
Answer render_preview_command(AppContext& app, const Json& args);

}  // namespace klarvo
