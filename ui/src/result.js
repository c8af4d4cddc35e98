// The shown result: cleared, replaced by an error, or another preset's kept one.

function clearResult() {
  dropAnalysis();
  stopAudio();
  stopAudition();
  transition("clear");
}

function showError(error) {
  dropAnalysis();
  stopAudio();
  stopAudition();
  transition("fail", { error: parseError(error) });
  render();
}

/**
 * A result of which no save has succeeded (a later failed one does not undo
 * an earlier copy): the shown one first, else another preset's kept one.
 * @returns {JobResult | null}
 */
function unsavedResult() {
  if (state.phase !== "done" || state.result === null) return null;
  if (!state.result.savedTo) return state.result;
  return Object.values(state.keptResults).find((result) => !result.savedTo) || null;
}

function hasUnsavedResult() {
  return unsavedResult() !== null;
}

/**
 * Shows a whole-file result kept for the open file, on the side that plays
 * and at the same position.
 * @param {JobResult} result
 */
function showKeptResult(result) {
  transition("show", {
    result,
    savedPath: result.savedTo || null,
    listening: result.originalReplaced ? "fixed" : state.listening,
  });
  resumeAnalysis(result);
  render();
  setListening(state.listening);
}
