// Closing the window: asks first when work would be lost.

/**
 * The window is asked to close (its close button, through the shell, or the
 * keyboard). Nothing to lose: it closes. Otherwise the page asks first and
 * closes on the answer. Answers "asking" or "closing" to the shell.
 */
function requestClose() {
  if (flow && flow === closingFlow) return "asking"; // its question is on screen already
  if (flow && inspection && !dialog) {
    // Closing does not wait for an inspection, which may take long (a slow
    // or hanging disk): the file is not opened and its answer is ignored.
    inspection.givenUp = true;
    inspection = null;
    flow = null;
  }
  if (flow) {
    // A question on screen gives way; the close request comes next.
    closeAfterFlow = true;
    if (dialog) closeDialog(dialog.cancel);
    return "asking";
  }
  if (state.phase !== "working" && !hasUnsavedResult()) {
    closeWindow();
    return "closing";
  }
  closingFlow = runFlow(closeFlow);
  return "asking";
}

let closingFlow = null;

async function closeFlow() {
  if (state.phase === "working") {
    if ((await askStopJob()) !== "stop") return;
    if (state.phase === "working") {
      // The job's answer decides what comes next (afterJob): a result that
      // came back or arrived meanwhile is asked about before the window goes.
      closeAfterJob = true;
      cancelProcessing();
      return;
    }
  }
  if (await confirmLosingResult(true)) closeWindow();
}
