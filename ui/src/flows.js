// Flows: actions that may ask before they act run one at a time.

// The asking action under way, or null. A close request or a file handed
// over meanwhile waits for it to end.
let flow = null;
let closeAfterFlow = false;
// Set while a flow waits for inspect_file's answer ({ givenUp }).
let inspection = null;
// Set when closing stopped a job: the close goes on once the job answered.
let closeAfterJob = false;

/** Runs action unless another flow runs; answers its promise (or the running one's). */
function runFlow(action) {
  if (flow) return flow;
  const current = Promise.resolve()
    .then(action)
    .catch(() => {})
    .finally(() => {
      if (flow !== current) return; // given up by a close request (see requestClose)
      flow = null;
      afterFlow();
    });
  flow = current;
  return current;
}

function afterFlow() {
  if (closeAfterFlow) {
    closeAfterFlow = false;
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
  if (!hasUnsavedResult()) return true;
  const choice = await askUnsavedResult(closing);
  if (choice === "discard") return true;
  if (choice === "save") return saveResult();
  return false;
}
