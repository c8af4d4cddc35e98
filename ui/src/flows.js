// Flows: actions that may ask before they act run one at a time.

/**
 * Runs action unless another flow runs; answers its promise (or the running one's).
 * @param {() => Promise<unknown>} action
 * @returns {Promise<unknown>}
 */
function runFlow(action) {
  if (state.flow) return state.flow;
  const current = Promise.resolve()
    .then(action)
    .catch(() => {})
    .finally(() => {
      if (state.flow !== current) return; // given up by a close request (see requestClose)
      state.flow = null;
      afterFlow();
    });
  state.flow = current;
  return current;
}

function afterFlow() {
  if (state.closeAfterFlow) {
    state.closeAfterFlow = false;
    requestClose();
  } else {
    openPendingFile();
  }
}

/**
 * Asks whether an unsaved result may go, offering to save it first. Answers
 * true when nothing is lost: nothing to lose, discarded, or saved.
 */
async function confirmLosingResult(closing) {
  // Asked once for each unsaved result, shown while it is asked about:
  // saving one may leave another preset's.
  for (let unsaved = unsavedResult(); unsaved; unsaved = unsavedResult()) {
    if (state.result !== unsaved) showKeptResult(unsaved);
    const choice = await askUnsavedResult(closing);
    if (choice === "discard") return true;
    if (choice !== "save" || !(await saveResult())) return false;
  }
  return true;
}
