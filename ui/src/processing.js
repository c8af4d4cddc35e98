// Processing: start, progress, cancel, and the job's end.

async function startProcessing() {
  if (!state.file || state.phase === "working") return;
  const file = state.file;
  const preset = state.preset;
  const previous = keepPreviousResult();

  stopAudio();
  stopAudition();
  transition("start");
  startJobClock();
  render();
  announce(t("result.workingTitle"));

  let answer;
  try {
    answer = await invoke("process_file", { path: file.path, preset });
  } catch (error) {
    stopJobClock();
    if (isCancelled(error)) endCancelledJob(previous);
    else endFailedJob(parseError(error), error, previous);
    afterJob();
    return;
  }
  stopJobClock();
  showNewResult({ ...answer, preset, file });
  afterJob();
}

/** The shown result, kept aside while a re-run works, to come back if it fails. */
function keepPreviousResult() {
  if (state.phase !== "done" || !state.result) return null;
  return { result: state.result, savedPath: state.savedPath, listening: state.listening };
}

function showNewResult(answer) {
  transition("finish", {
    result: {
      outputPath: answer.outputPath,
      suggestedName: answer.suggestedName,
      sizeBytes: answer.sizeBytes,
      preset: answer.preset,
      file: answer.file,
    },
  });
  state.keptResults[answer.preset] = state.result;
  startAnalysis(state.result);
  render();
  refreshPlayerControls();
  setListening("fixed");
  focusResult();
  announce(t("announce.done", { name: answer.suggestedName }));
  notifyUser(t("result.doneTitle"), t("notify.doneBody", { name: answer.suggestedName }));
}

function endCancelledJob(previous) {
  if (previous) {
    restoreResult(previous, null);
  } else {
    transition("cancel");
    render();
    startAudition(null);
  }
  announce(t("announce.cancelled"));
}

function endFailedJob(parsed, error, previous) {
  if (previous) restoreResult(previous, parsed);
  else showError(error);
  announce(t("announce.error", { error: errorMessage(parsed) }), "alert");
  notifyUser(t("result.errorTitle"), t(`errors.${parsed.code}`));
}

/** Brings back the result a re-run replaced, with the player at its start. */
function restoreResult(previous, rerunError) {
  transition("restore", {
    result: previous.result,
    savedPath: previous.savedPath,
    listening: previous.result.originalReplaced ? "fixed" : previous.listening,
    rerunError,
  });
  resumeAnalysis(state.result);
  render();
  refreshPlayerControls();
  setListening(state.listening);
  focusResult();
}

/**
 * After a run the focus leaves the button that started it for the result's
 * heading, so that Space plays the result instead of processing again; focus
 * the user moved elsewhere meanwhile stays.
 */
function focusResult() {
  const active = document.activeElement;
  if (active && active !== document.body && active.id !== "process-button") return;
  $("done-title").focus();
}

/**
 * The web view's own player controls miss a pause that happens while they
 * are hidden (the player stops when a job starts and the done block goes):
 * shown again they would offer Pause at 0:00. Built anew, they show the
 * player's true state.
 */
function refreshPlayerControls() {
  const audio = audioPlayer();
  audio.controls = false;
  void audio.offsetHeight; // lets the controls go before they come back
  audio.controls = true;
}

/** What waited for the job: a close request, else a handed-over file. */
function afterJob() {
  if (state.closeAfterJob) {
    state.closeAfterJob = false;
    requestClose();
  } else {
    openPendingFile();
  }
}

function startJobClock() {
  state.startedAt = clock.now();
  state.firstProgress = null;
  state.lastProgress = null;
  stopTicking();
  state.jobTicker = setInterval(renderWorkingTime, CLOCK_TICK_MS);
}

function stopJobClock() {
  stopTicking();
  state.startedAt = null;
}

function stopTicking() {
  if (state.jobTicker !== null) clearInterval(state.jobTicker);
  state.jobTicker = null;
}

/** Cancel asked for by the user: the button or Escape, past the guard time. */
function cancelFromUser() {
  if (state.phase !== "working") return;
  if (clock.now() - state.startedAt < CANCEL_GUARD_MS) return;
  cancelProcessing();
}

function cancelProcessing() {
  // The page waits for process_file's answer either way.
  invoke("cancel_processing", {}).catch(() => {});
}

function onProgress(event) {
  if (state.phase !== "working") return;
  const payload = event ? event.payload : undefined;
  let percent = Number(payload ? payload.percent : undefined);
  if (!Number.isFinite(percent)) percent = 0;
  const before = state.progress;
  state.progress = Math.max(state.progress, Math.min(100, percent));
  if (state.progress > before) noteProgress(state.progress);
  renderResult();
  renderActionBar();
  renderTitle();
}

function noteProgress(percent) {
  const mark = { at: clock.now(), percent };
  if (!state.firstProgress) state.firstProgress = mark;
  state.lastProgress = mark;
}
