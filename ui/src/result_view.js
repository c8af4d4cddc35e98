// Drawing the working, failed and finished states, and the result's controls.

function renderResult() {
  show($("state-empty"), state.phase === "idle");
  show($("state-working"), state.phase === "working");
  show($("state-error"), state.phase === "error");
  show($("state-done"), state.phase === "done");

  renderAudition();
  if (state.phase === "working") renderWorking();
  if (state.phase === "error" && state.error) renderError(state.error);
  if (state.phase === "done" && state.result) renderDone(state.result);

  renderListenSwitch();
  show($("done-foot"), state.phase === "done");
  renderSavedNote(state.phase === "done" ? state.savedPath : null);
}

/** Where the result was saved, with a way to its folder. */
function renderSavedNote(path) {
  const note = $("saved-note");
  note.classList.remove("failed");
  if (path) {
    const glyph = element("span", "note-icon");
    glyph.innerHTML = icon("check");
    const marker = "\u0000";
    const [before, after = ""] = t("result.saved", { path: marker }).split(marker);
    const text = element("span", "saved-text", before);
    text.append(pathWithBreaks(path), after);
    note.replaceChildren(glyph, text);
  } else {
    note.replaceChildren();
  }
  show(note, Boolean(path));
  show($("show-folder"), Boolean(path) && bridgeHas("showInFolder"));
  show($("folder-failed"), false);
  show($("saved-row"), Boolean(path));
}

/**
 * A path that wraps after its separators and between the words of a name,
 * never inside a word (not even at its hyphens).
 * @param {string} path
 * @returns {HTMLElement}
 */
function pathWithBreaks(path) {
  const line = element("span", "saved-path");
  String(path)
    .split(/(?<=\/)/)
    .forEach((part, at) => {
      if (at > 0) line.append(document.createElement("wbr"));
      const name = element("span", "path-part");
      for (const piece of part.split(/( +)/)) {
        if (piece.startsWith(" ")) name.append(piece);
        else if (piece) name.append(element("span", "path-word", piece));
      }
      line.append(name);
    });
  return line;
}

function renderWorking() {
  const ring = $("ring");
  ring.style.setProperty("--p", String(state.progress));
  ring.setAttribute("aria-valuenow", String(state.progress));
  ring.setAttribute("aria-valuetext", `${state.progress} %`);
  $("ring-percent").textContent = `${state.progress} %`;
  const name = state.file ? state.file.name : "";
  $("working-title").textContent = t(state.exporting ? "result.exportingTitle" : "result.workingTitle");
  $("working-text").textContent = state.exporting
    ? t("result.exportingText", { name, format: exportLabel(state.exporting) })
    : t("result.workingText", { name, preset: presetLabel(state.preset) });
  renderWorkingTime();
  const pending = $("working-pending");
  pending.textContent = state.pendingOpen ? t("file.opensAfter", { name: baseName(state.pendingOpen) }) : "";
  show(pending, Boolean(state.pendingOpen));
}

/** The elapsed time and the estimate of the time left; redrawn every second. */
function renderWorkingTime() {
  if (state.phase !== "working" || state.startedAt === null) return;
  const now = clock.now();
  const elapsed = formatDuration(Math.floor((now - state.startedAt) / 1000));
  const left = estimateSecondsLeft(now);
  $("working-time").textContent =
    left === null
      ? t("result.workingEstimating", { elapsed })
      : t("result.workingTime", { elapsed, left: formatDuration(Math.ceil(left)) });
}

function renderError(error) {
  $("error-title").textContent = t("result.errorTitle");
  $("error-text").textContent = t(`errors.${error.code}`);
  $("error-detail").textContent = error.detail;
  show($("error-detail"), Boolean(error.detail));
}

function renderDone(result) {
  $("done-name").textContent = result.suggestedName;
  const file = result.file;
  // The format's parts break onto two lines rather than be cut in a narrow tile.
  const format = [String(file.extension || "").toUpperCase(), formatSampleRate(file.sampleRate)].filter(Boolean);
  /** @type {Array<[string, string[]]>} */
  const rows = [
    ["result.level", [presetLabel(result.preset)]],
    ["result.length", [formatDuration(file.durationSeconds)]],
    ["result.format", format],
    ["result.size", [formatSize(result.sizeBytes)]],
  ];
  $("metrics").replaceChildren(
    ...rows.map(([term, parts]) => {
      const row = element("div", "metric");
      const cell = element("dd");
      if (parts.length > 1) {
        cell.className = "parts";
        parts.forEach((part, at) => {
          if (at > 0) cell.append(" · ");
          cell.append(element("span", "metric-part", part));
        });
      } else {
        cell.textContent = parts.join("");
      }
      cell.title = parts.join(" · ");
      row.append(element("dt", "", t(term)), cell);
      return row;
    }),
  );
  const rerun = $("rerun-note");
  rerun.textContent = state.rerunError ? t("result.rerunFailed", { error: errorMessage(state.rerunError) }) : "";
  show(rerun, Boolean(state.rerunError));
  renderLevelMatch(result);
  renderAnalysis(result);
}

/** The level-match switch: usable once both sides' loudness is measured. */
function renderLevelMatch(result) {
  const analysis = analysisOf(result);
  const difference = loudnessDifference(result);
  const box = inputById("level-match");
  box.disabled = difference === null;
  box.checked = state.levelMatch && difference !== null;
  let detail;
  if (analysis && analysis.status === "running") detail = t("analysis.matchWaiting");
  else if (difference === null) detail = t("analysis.matchUnavailable");
  else if (!state.levelMatch) detail = t("analysis.matchOff");
  else if (Math.abs(difference) < SAME_LOUDNESS_LU) detail = t("analysis.matchEqual");
  else {
    const side = t(difference > 0 ? "result.fixed" : "result.original");
    detail = t("analysis.matchDetail", { side, gain: formatNumber(-Math.abs(difference), 1) });
  }
  $("level-match-detail").textContent = detail;
  $("level-match-row").classList.toggle("unavailable", difference === null);
}

/** The analysis block: a quiet placeholder, the note that it failed, or the figures. */
function renderAnalysis(result) {
  const analysis = analysisOf(result);
  const status = analysis ? analysis.status : "failed";
  const ready = status === "ready";
  show($("analysis-pending"), status === "running");
  show($("analysis-failed"), !ready && status !== "running");
  show($("analysis-ready"), ready);
  show($("analysis").querySelector(".legend"), ready);
  $("analysis").setAttribute("aria-busy", String(status === "running"));
  if (!ready) {
    $("spectrum").replaceChildren();
    $("loudness").replaceChildren();
    $("band-changes").replaceChildren();
    return;
  }
  const { input, output, bands, points } = analysis.data;
  const spectrum = $("spectrum");
  spectrum.setAttribute("aria-label", t("analysis.picture"));
  spectrum.setAttribute("aria-describedby", "band-changes loudness");
  drawSpectrum(spectrum, points);

  const figure = (term, value) => {
    const row = element("div");
    row.append(element("dt", "", term), element("dd", "", value));
    return row;
  };
  $("loudness").replaceChildren(
    figure(t("analysis.loudness"), `${formatLevel(input.loudness)} \u2192 ${formatLevel(output.loudness)} LUFS`),
    figure(t("analysis.truePeak"), `${formatLevel(input.truePeak)} \u2192 ${formatLevel(output.truePeak)} dBTP`),
  );
  $("band-changes").replaceChildren(
    ...bands.map((band) => {
      const row = element("div", "band");
      const change = band.changeDb;
      const value = element("dd", "", change === null ? "\u2014" : `${formatLevel(change, true)} dB`);
      if (change === null) value.title = t("analysis.bandMissing");
      else if (change <= -NOTABLE_CUT_DB) value.className = "cut";
      row.append(element("dt", "", formatBand(band.fromHz, band.toHz)), value);
      return row;
    }),
  );
}

/** The A/B switch; the Original side goes once the original was saved over. */
function renderListenSwitch() {
  const original = buttonById("listen-original");
  original.classList.toggle("active", state.listening === "original");
  $("listen-fixed").classList.toggle("active", state.listening === "fixed");
  const gone = originalReplaced();
  original.disabled = gone;
  if (gone) original.title = t("result.originalReplaced");
  else original.removeAttribute("title");
}

function originalReplaced() {
  return Boolean(state.result && state.result.originalReplaced);
}

function renderActionBar() {
  const working = state.phase === "working";
  setChangedIcon($("summary-icon"), PRESET_ICONS[state.preset]);
  setChangedText($("summary-preset"), presetLabel(state.preset));
  setChangedText($("summary-file"), state.file ? state.file.name : t("file.none"));

  show($("bar-progress"), working);
  $("bar-fill").style.width = `${state.progress}%`;

  const button = buttonById("process-button");
  button.classList.toggle("cancel", working);
  button.disabled = !working && !state.file;

  let label = "action.process";
  if (working) label = "action.cancel";
  else if (isRepeatOfResult()) label = "action.again";
  setChangedText($("process-label"), t(label));
  setChangedIcon(/** @type {HTMLElement} */ (button.firstElementChild), working ? "x" : "wand");
  show(button.querySelector(".trailing"), !working);
}

/** The window's title carries the percentage while a job runs. */
function renderTitle() {
  document.title = state.phase === "working" ? `${state.progress} % — ${PRODUCT_NAME}` : PRODUCT_NAME;
}

/** Whether processing now would repeat the shown result's file and preset. */
function isRepeatOfResult() {
  const result = state.result;
  return (
    state.phase === "done" &&
    result !== null &&
    state.file !== null &&
    result.preset === state.preset &&
    result.file.path === state.file.path
  );
}
