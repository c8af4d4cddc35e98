// Closing the window: asks first when work would be lost.

/**
 * The window is asked to close (its close button, through the shell, or the
 * keyboard). Nothing to lose: it closes. Otherwise the page asks first and
 * closes on the answer. Answers "asking" or "closing" to the shell.
 */
function requestClose() {
  if (state.flow && state.flow === state.closingFlow) return "asking"; // its question is on screen already
  if (state.flow && state.inspection && !state.dialog) {
    // Closing does not wait for an inspection, which may take long (a slow
    // or hanging disk): the file is not opened and its answer is ignored.
    state.inspection.givenUp = true;
    state.inspection = null;
    state.flow = null;
  }
  if (state.flow) {
    // A question on screen gives way; the close request comes next.
    state.closeAfterFlow = true;
    if (state.dialog) closeDialog(state.dialog.cancel);
    return "asking";
  }
  if (state.phase !== "working" && !hasUnsavedResult()) {
    closeWindow();
    return "closing";
  }
  state.closingFlow = runFlow(closeFlow);
  return "asking";
}

async function closeFlow() {
  if (state.phase === "working") {
    if ((await askStopJob()) !== "stop") return;
    if (state.phase === "working") {
      // The job's answer decides what comes next (afterJob): a result that
      // came back or arrived meanwhile is asked about before the window goes.
      state.closeAfterJob = true;
      cancelProcessing();
      return;
    }
  }
  if (await confirmLosingResult(true)) closeWindow();
}
