// Actions on files and presets: open, remove, reset, choose a preset.

/**
 * Opens path: inspect_file describes it, or its error is shown.
 * @param {string} path
 */
async function loadFile(path) {
  if (state.phase === "working" || !path) return;
  const waiting = { givenUp: false };
  state.inspection = waiting;
  let info;
  try {
    info = await invoke("inspect_file", { path });
  } catch (error) {
    // An answer that arrives after a job started must not disturb the job.
    if (!waiting.givenUp && !jobRunning()) showError(error);
    return;
  } finally {
    if (state.inspection === waiting) state.inspection = null;
  }
  if (waiting.givenUp || jobRunning()) return;
  clearResult();
  forgetSuggestion();
  state.file = info;
  render();
  startAudition(null);
}

/** Loads path once an unsaved result may go. */
async function openFile(path) {
  if (state.phase === "working" || !path) return;
  if (!(await confirmLosingResult(false))) return;
  await loadFile(path);
}

async function chooseFile() {
  if (state.phase === "working") return;
  prepareAuditionPlayer();
  let answer;
  try {
    answer = await askBridge("openDialog", {
      title: t("file.dialogTitle"),
      multiple: false,
      directory: false,
      filters: [{ name: t("file.filter"), extensions: ["mp3", "m4a"] }],
    });
  } catch {
    return; // a failing dialog changes nothing
  }
  const path = Array.isArray(answer) ? answer[0] : answer;
  if (typeof path === "string" && path) await openFile(path);
}

/**
 * A file handed over by the shell (from the command line or a second launch),
 * opened exactly as if it had been chosen in the open dialog. While a job
 * runs or a question is open it waits, and the working block names it.
 */
function openPath(path) {
  if (typeof path !== "string" || !path) return Promise.resolve();
  if (state.phase === "working" || state.flow) {
    state.pendingOpen = path;
    if (state.phase === "working") renderResult();
    return Promise.resolve();
  }
  return runFlow(() => openFile(path));
}

function openPendingFile() {
  const path = state.pendingOpen;
  if (!path || state.phase === "working" || state.flow) return;
  state.pendingOpen = null;
  runFlow(() => openFile(path));
}

async function removeFile() {
  if (state.phase === "working") return;
  if (!(await confirmLosingResult(false))) return;
  clearResult();
  forgetSuggestion();
  state.file = null;
  render();
}

async function resetAll() {
  if (state.phase === "working") return;
  if (!(await confirmLosingResult(false))) return;
  clearResult();
  forgetSuggestion();
  state.file = null;
  state.preset = DEFAULT_PRESET;
  render();
}

function choosePreset(key) {
  if (state.phase === "working" || !PRESET_ORDER.includes(key)) return;
  state.preset = key;
  // A whole-file result of that preset comes back; without one the result
  // panel keeps the shown result and only the labels change.
  const kept = state.phase === "done" ? state.keptResults[key] : undefined;
  if (kept && kept !== state.result) {
    showKeptResult(kept);
    return;
  }
  renderPresets();
  renderActionBar();
  auditionFollowsPreset();
}

/** Arrow keys in the card group move the choice, wrapping at the ends. */
function onPresetKey(event) {
  const step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[event.key];
  if (!step || event.altKey || event.ctrlKey || event.metaKey || state.phase === "working") return;
  event.preventDefault();
  const at = PRESET_ORDER.indexOf(state.preset);
  const next = PRESET_ORDER[(at + step + PRESET_ORDER.length) % PRESET_ORDER.length];
  choosePreset(next);
  focusPresetCard(next);
}
