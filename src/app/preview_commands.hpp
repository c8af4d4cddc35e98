#pragma once
// The preview commands: the stretch a preview plays, and that stretch
// rendered through one preset (or the original's), measured, for the page to
// play before the whole file is processed.

#include "app/answer.hpp"
#include "app/dispatcher.hpp"

namespace klarvo {

// Each runs for the generation of previews that was current when the call
// arrived (dispatch_command documents the commands).
Answer preview_stretch_command(AppContext& app, const PreviewState::Generation& generation, const Json& args);
Answer render_preview_command(AppContext& app, const PreviewState::Generation& generation, const Json& args);
Answer measure_preview_command(AppContext& app, const PreviewState::Generation& generation, const Json& args);

}  // namespace klarvo
