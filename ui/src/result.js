// The shown result cleared, or replaced by an error.

function clearResult() {
  dropAnalysis();
  stopAudio();
  state.result = null;
  state.error = null;
  state.savedPath = null;
  state.rerunError = null;
  state.progress = 0;
  state.listening = "fixed";
  state.phase = "idle";
}

function showError(error) {
  dropAnalysis();
  stopAudio();
  state.result = null;
  state.error = parseError(error);
  state.phase = "error";
  render();
}

/** A result of which no save has succeeded (a later failed one does not undo an earlier copy). */
function hasUnsavedResult() {
  return state.phase === "done" && state.result !== null && !state.result.savedTo;
}
