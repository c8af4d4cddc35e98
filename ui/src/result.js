// The shown result cleared, or replaced by an error.

function clearResult() {
  dropAnalysis();
  stopAudio();
  transition("clear");
}

function showError(error) {
  dropAnalysis();
  stopAudio();
  transition("fail", { error: parseError(error) });
  render();
}

/** A result of which no save has succeeded (a later failed one does not undo an earlier copy). */
function hasUnsavedResult() {
  return state.phase === "done" && state.result !== null && !state.result.savedTo;
}
