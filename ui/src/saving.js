// Saving the result, to a new file or over the opened one.

/**
 * Save dialog, then save_output. Answers whether the result was saved. Saving
 * over the opened file asks first; afterwards its Original side is gone.
 */
async function saveResult() {
  const result = state.result;
  if (!result || state.phase !== "done") return false;
  const chosen = await askSaveDestination(result);
  if (!chosen) return false;
  const { destination, format, ceiling } = chosen;

  const overOriginal = await isSameFile(destination, result.file.path);
  if (overOriginal && (await askReplaceOriginal()) !== "replace") return false;
  if (state.result !== result) return false;
  // The player must let go of the file before it is replaced.
  if (overOriginal && state.listening === "original") stopAudio();

  if (format !== "same" || ceiling !== "none") return exportResult(result, destination, format, ceiling, overOriginal);
  try {
    await invoke("save_output", { source: result.outputPath, destination });
  } catch (error) {
    if (state.result !== result) return false; // the result was replaced meanwhile
    state.savedPath = null;
    showSaveFailure(parseError(error));
    return false;
  }
  markSaved(result, destination, overOriginal);
  return true;
}

function markSaved(result, destination, overOriginal) {
  result.savedTo = destination;
  if (state.result !== result) return;
  state.savedPath = destination;
  if (overOriginal) forgetOriginal(result);
  renderResult();
  announce(t("result.saved", { path: destination }));
}

/**
 * Another format or a ceiling: the result is rendered again from the input
 * and saved, shown like a job (progress, cancel); the result stays as it was.
 */
async function exportResult(result, destination, format, ceiling, overOriginal) {
  const previous = keepPreviousResult();
  if (!previous || previous.result !== result) return false;
  stopAudio();
  transition("start", { exporting: { format, ceiling } });
  startJobClock();
  render();
  announce(t("result.exportingTitle"));
  try {
    await invoke("save_output", {
      source: result.outputPath,
      destination,
      input: result.file.path,
      preset: result.preset,
      format,
      ceiling,
    });
  } catch (error) {
    stopJobClock();
    restoreResult(previous, null);
    if (isCancelled(error)) announce(t("announce.cancelled"));
    else showSaveFailure(parseError(error));
    afterJob();
    return false;
  }
  stopJobClock();
  restoreResult(previous, null);
  markSaved(result, destination, overOriginal);
  afterJob();
  return true;
}

/** What the save dialog's choices offer: [id, text key, extension]. */
const SAVE_FORMATS = [
  ["same", "result.formatSame", ""],
  ["flac", "result.formatFlac", "flac"],
  ["wav", "result.formatWav", "wav"],
];

/** The export's format and ceiling as the working view names them. */
function exportLabel(exporting) {
  const format = SAVE_FORMATS.find(([id]) => id === exporting.format);
  const parts = [format && format[2] ? t(format[1]) : ""];
  if (exporting.ceiling !== "none") parts.push(t("result.ceilingStreaming"));
  return parts.filter(Boolean).join(" · ");
}

/**
 * The destination chosen in the save dialog with its format and ceiling
 * choices, or null when cancelled. A dialog that answers a bare path chose
 * the defaults.
 * @returns {Promise<{destination: string, format: string, ceiling: string} | null>}
 */
async function askSaveDestination(result) {
  const extension = String(result.file.extension || "");
  try {
    const answer = await askBridge("saveDialog", {
      title: t("result.save"),
      defaultPath: result.suggestedName,
      filters: [
        { name: extension.toUpperCase(), extensions: [extension] },
        { name: "FLAC", extensions: ["flac"] },
        { name: "WAV", extensions: ["wav"] },
      ],
      choices: [
        {
          id: "format",
          label: t("result.saveFormat"),
          options: SAVE_FORMATS.map(([id, key, ext]) => ({
            id,
            label: t(key, { format: extension.toUpperCase() }),
            extension: ext || extension,
          })),
          selected: "same",
        },
        {
          id: "ceiling",
          label: t("result.saveCeiling"),
          options: [
            { id: "none", label: t("result.ceilingNone") },
            { id: "-1", label: t("result.ceilingStreaming") },
          ],
          selected: "none",
        },
      ],
    });
    if (typeof answer === "string") return answer ? { destination: answer, format: "same", ceiling: "none" } : null;
    if (!answer || typeof answer.path !== "string" || !answer.path) return null;
    const choices = answer.choices || {};
    const format = SAVE_FORMATS.some(([id]) => id === choices.format) ? choices.format : "same";
    const ceiling = choices.ceiling === "-1" ? "-1" : "none";
    return { destination: answer.path, format, ceiling };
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
