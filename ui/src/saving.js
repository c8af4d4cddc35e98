// Saving the result, to a new file or over the opened one.

/**
 * Save dialog, then save_output. Answers whether the result was saved. Saving
 * over the opened file asks first; afterwards its Original side is gone.
 */
async function saveResult() {
  const result = state.result;
  if (!result || state.phase !== "done") return false;
  const destination = await askSaveDestination(result);
  if (!destination) return false;

  const overOriginal = await isSameFile(destination, result.file.path);
  if (overOriginal && (await askReplaceOriginal()) !== "replace") return false;
  if (state.result !== result) return false;
  // The player must let go of the file before it is replaced.
  if (overOriginal && state.listening === "original") stopAudio();

  try {
    await invoke("save_output", { source: result.outputPath, destination });
  } catch (error) {
    if (state.result !== result) return false; // the result was replaced meanwhile
    state.savedPath = null;
    showSaveFailure(parseError(error));
    return false;
  }
  result.savedTo = destination;
  if (state.result !== result) return true;
  state.savedPath = destination;
  if (overOriginal) forgetOriginal(result);
  renderResult();
  announce(t("result.saved", { path: destination }));
  return true;
}

/** The destination chosen in the save dialog, or null when cancelled. */
async function askSaveDestination(result) {
  const extension = String(result.file.extension || "");
  try {
    const destination = await askBridge("saveDialog", {
      title: t("result.save"),
      defaultPath: result.suggestedName,
      filters: [{ name: extension.toUpperCase(), extensions: [extension] }],
    });
    return typeof destination === "string" && destination ? destination : null;
  } catch {
    return null; // a failing dialog changes nothing
  }
}

/** The opened file now holds the result: its audio is no longer there to compare. */
function forgetOriginal(result) {
  result.originalReplaced = true;
  if (state.listening === "original") setListening("fixed");
}

/** The desktop's file manager shows the saved file in its folder. */
async function showSavedInFolder() {
  const path = state.savedPath;
  if (!path) return;
  show($("folder-failed"), false);
  try {
    await askBridge("showInFolder", path);
  } catch {
    if (state.savedPath !== path) return;
    show($("folder-failed"), true);
    announce(t("result.folderFailed"), "alert");
  }
}

/** Shown at once, without a redraw: the next redraw takes it away again. */
function showSaveFailure(error) {
  const note = $("saved-note");
  const glyph = element("span", "note-icon");
  glyph.innerHTML = icon("alert");
  note.replaceChildren(glyph, element("span", "", errorMessage(error)));
  note.classList.add("failed");
  show(note, true);
  show($("show-folder"), false);
  show($("saved-row"), true);
  announce(note.textContent, "alert");
}
