// The preview: a stretch of the loaded song through each preset, to listen to
// before the whole file is processed, and the preset the measurements suggest.

/** The key of the original's stretch among the rendered ones. */
const ORIGINAL_STRETCH = "original";

/**
 * The stretch a preview plays, as preview_stretch answers it.
 * @typedef {object} PreviewStretch
 * @property {number} fromSeconds
 * @property {number} seconds
 * @property {boolean} harshest
 */

/**
 * A suggestion as measure_preview answers it once every stretch is measured.
 * @typedef {object} PresetSuggestion
 * @property {string} preset
 * @property {"little_to_tame" | "meets_target" | "none_meets_target"} reason
 * @property {number | null} inputExcessDb
 * @property {number | null} presetExcessDb
 * @property {number} targetDb
 */

/**
 * The preview of the loaded file: its stretch, what is rendered of it (by
 * preset key, ORIGINAL_STRETCH for the original) and what the player holds.
 * @typedef {object} Audition
 * @property {string} path
 * @property {PreviewStretch | null} stretch
 * @property {Record<string, { outputPath: string, loudnessLufs: number | null }>} rendered
 * @property {Record<string, boolean>} failed
 * @property {string | null} rendering
 * @property {number | null} renderingRequest the requestId of that render
 * @property {boolean} stretchFailed
 * @property {Side} side
 * @property {string} playing
 * @property {AuditionRestore | null} restore
 */

/**
 * Where the player goes on once another stretch's metadata is there: the
 * position and playing state the previous stretch had.
 * @typedef {object} AuditionRestore
 * @property {number} position
 * @property {boolean} playing
 * @property {() => void} handler
 */

/**
 * A tenth of a second of silence the media server holds for the player to
 * rest on between previews: the player, and the web view's media pipeline
 * behind it, are then built once and kept, where emptying the player makes
 * the next stretch build them anew, which stalls the page for a good part of
 * a second.
 */
const PARKING_SOURCE = "silence.wav";

/** What the player holds while a stalled stretch is taken again. */
const STALLED_STRETCH = "stalled";

/** The requestId of the last render_preview call: its events name it. */
let lastPreviewRequest = 0;

/** @returns {HTMLAudioElement} */
function auditionPlayer() {
  return /** @type {HTMLAudioElement} */ ($("audition-audio"));
}

/** What the preview should play now: the chosen preset's stretch or the original's. */
function wantedStretch(audition) {
  return audition.side === "original" ? ORIGINAL_STRETCH : state.preset;
}

/**
 * Starts previewing the loaded file from `fromSeconds`, or from where its
 * treble is harshest when that is null. Drops an earlier preview first.
 * @param {number | null} fromSeconds
 */
async function startAudition(fromSeconds) {
  stopAudition();
  const file = state.file;
  if (!file || state.phase !== "idle") return;
  /** @type {Audition} */
  const audition = {
    path: file.path,
    stretch: null,
    rendered: {},
    failed: {},
    rendering: null,
    renderingRequest: null,
    stretchFailed: false,
    side: "fixed",
    playing: "",
    restore: null,
  };
  state.audition = audition;
  renderAudition();
  let stretch;
  try {
    stretch = await invoke("preview_stretch", { path: file.path, fromSeconds });
  } catch (error) {
    if (state.audition !== audition || isCancelled(error)) return;
    audition.stretchFailed = true;
    renderAudition();
    return;
  }
  if (state.audition !== audition) return;
  audition.stretch = stretch;
  renderAudition();
  renderPreviews(audition);
}

/** Stops the preview: its player, and its renders in the shell (their files go too). */
function stopAudition() {
  const player = auditionPlayer();
  if (state.audition) dropAuditionRestore(state.audition);
  player.pause();
  if (player.getAttribute("src")) parkAuditionPlayer();
  if (!state.audition) return;
  state.audition = null;
  invoke("cancel_previews", {}).catch(() => {});
}

/** The suggestion goes with the file it was made for. */
function forgetSuggestion() {
  state.suggestion = null;
}

/**
 * The next stretch to render: the one wanted now, then the original's (for
 * the A/B and the suggestion), then the other presets in catalogue order.
 * @param {Audition} audition
 * @returns {string | null}
 */
function nextStretch(audition) {
  const order = [wantedStretch(audition), state.preset, ORIGINAL_STRETCH, ...PRESET_ORDER];
  return order.find((key) => !audition.rendered[key] && !audition.failed[key]) || null;
}

/**
 * What render_preview and measure_preview are told about one stretch.
 * @param {Audition} audition
 * @param {string} key
 */
function stretchRequest(audition, key) {
  return {
    path: audition.path,
    preset: key === ORIGINAL_STRETCH ? null : key,
    fromSeconds: audition.stretch.fromSeconds,
    seconds: audition.stretch.seconds,
  };
}

/**
 * Renders the stretches one after another, the wanted one first and the
 * others ahead at a lower priority, until all are there or the preview goes.
 * Each can play from the moment its render starts (onPreviewStarted); it is
 * measured once it is complete.
 * @param {Audition} audition
 */
async function renderPreviews(audition) {
  while (state.audition === audition && audition.stretch && audition.rendering === null) {
    const key = nextStretch(audition);
    if (key === null) return;
    const requestId = ++lastPreviewRequest;
    audition.rendering = key;
    audition.renderingRequest = requestId;
    renderAudition();
    let answer;
    try {
      const ahead = key !== wantedStretch(audition);
      answer = await invoke("render_preview", { ...stretchRequest(audition, key), ahead, requestId });
    } catch (error) {
      if (state.audition !== audition || isCancelled(error)) return;
      audition.rendering = null;
      audition.renderingRequest = null;
      audition.failed[key] = true;
      dropStartedStretch(audition, key);
      renderAudition();
      continue;
    }
    if (state.audition !== audition) return;
    audition.rendering = null;
    audition.renderingRequest = null;
    if (!audition.rendered[key]) audition.rendered[key] = { outputPath: answer.outputPath, loudnessLufs: null };
    reloadStalledStretch(audition, key);
    playWantedStretch(audition);
    renderAudition();
    measurePreview(audition, key); // beside the next render: playing never waits for it
  }
}

/**
 * The event "preview-started": the stretch being rendered has its file, and
 * the player may take it while the rest is written.
 * @param {{ payload?: { requestId?: number, outputPath?: string } }} event
 */
function onPreviewStarted(event) {
  const started = event ? event.payload : undefined;
  const audition = state.audition;
  if (!started || typeof started.outputPath !== "string") return;
  if (!audition || audition.rendering === null || audition.renderingRequest !== started.requestId) return;
  audition.rendered[audition.rendering] = { outputPath: started.outputPath, loudnessLufs: null };
  playWantedStretch(audition);
  renderAudition();
}

/**
 * The web view's player reads ahead of a stretch still being written, and
 * when the render falls behind (a busy machine) it may stop waiting for good,
 * playing but stuck. Once the stretch is complete, a player of it that has
 * nothing to play takes it again, at the same position and playing on.
 * @param {Audition} audition
 * @param {string} key
 */
function reloadStalledStretch(audition, key) {
  const player = auditionPlayer();
  if (audition.playing !== key || player.paused || audition.restore) return;
  if (player.readyState >= HTMLMediaElement.HAVE_FUTURE_DATA) return;
  audition.playing = STALLED_STRETCH;
  playWantedStretch(audition);
}

/**
 * A stretch whose render failed after it started: it leaves the player if it
 * was there.
 * @param {Audition} audition
 * @param {string} key
 */
function dropStartedStretch(audition, key) {
  if (!audition.rendered[key]) return;
  delete audition.rendered[key];
  if (audition.playing !== key) return;
  dropAuditionRestore(audition);
  parkAuditionPlayer();
  audition.playing = "";
  renderAuditionControls();
}

/**
 * Measures a rendered stretch: its loudness for the level match, and its
 * harshness, which brings the suggestion once all seven are measured.
 * A failed measurement only leaves the level match and the suggestion out.
 * @param {Audition} audition
 * @param {string} key
 */
async function measurePreview(audition, key) {
  const rendered = audition.rendered[key];
  let answer;
  try {
    answer = await invoke("measure_preview", { ...stretchRequest(audition, key), outputPath: rendered.outputPath });
  } catch {
    return;
  }
  if (state.audition !== audition) return;
  rendered.loudnessLufs = answer.loudnessLufs;
  applyAuditionVolume(audition);
  if (answer.suggestion) {
    state.suggestion = { path: audition.path, ...answer.suggestion };
    renderPresets();
    renderSuggestionNote();
  }
}

/**
 * Puts the wanted stretch into the player once it is rendered, at the same
 * position and playing on if it played. A switch before the previous one's
 * metadata arrived keeps what that one noted.
 * @param {Audition} audition
 */
function playWantedStretch(audition) {
  const key = wantedStretch(audition);
  const rendered = audition.rendered[key];
  applyAuditionVolume(audition);
  if (!rendered || audition.playing === key) return;
  const player = auditionPlayer();
  const first = audition.playing === "";
  audition.playing = key;
  if (!first) {
    const pending = audition.restore;
    dropAuditionRestore(audition);
    /** @type {AuditionRestore} */
    const restore = {
      position: pending ? pending.position : Number.isFinite(player.currentTime) ? player.currentTime : 0,
      playing: pending ? pending.playing : !player.paused,
      handler: () => {
        audition.restore = null;
        try {
          const duration = player.duration;
          player.currentTime = Math.min(restore.position, Number.isFinite(duration) ? duration : restore.position);
        } catch {
          // A player that cannot seek starts the stretch from its beginning.
        }
        if (restore.playing) player.play().catch(() => {});
        renderAuditionControls();
      },
    };
    audition.restore = restore;
    player.addEventListener("loadedmetadata", restore.handler, { once: true });
  }
  player.src = callBridge("convertFileSrc", rendered.outputPath);
  player.load();
  renderAuditionControls();
}

/** Puts the player, stopped, on the parking source. */
function parkAuditionPlayer() {
  const player = auditionPlayer();
  player.pause();
  const parked = callBridge("convertFileSrc", PARKING_SOURCE);
  if (player.getAttribute("src") === parked) return;
  player.src = parked;
  player.load();
}

/**
 * Builds the player as soon as the user sets out to open a file (the open
 * dialog, a drag over the window), while the page waits for them anyway, so
 * that the first preview does not stall the page with it. Not earlier: a
 * window nobody uses keeps the memory it would take. A file that comes
 * without warning (the command line, a second launch) builds it with its
 * first stretch.
 */
function prepareAuditionPlayer() {
  if (!state.audition && !auditionPlayer().getAttribute("src")) parkAuditionPlayer();
}

/** Forgets a switch still waiting for its stretch's metadata. */
function dropAuditionRestore(audition) {
  if (!audition.restore) return;
  auditionPlayer().removeEventListener("loadedmetadata", audition.restore.handler);
  audition.restore = null;
}

/**
 * The louder of the two sides plays turned down by the difference of their
 * loudness, as the result's A/B does.
 * @param {Audition} audition
 */
function applyAuditionVolume(audition) {
  const original = audition.rendered[ORIGINAL_STRETCH];
  const processed = audition.rendered[state.preset];
  let gain = 1;
  if (state.levelMatch && original && processed && original.loudnessLufs !== null && processed.loudnessLufs !== null) {
    const difference = processed.loudnessLufs - original.loudnessLufs; // processed minus original
    const louderIsPlaying = audition.side === "original" ? difference < 0 : difference > 0;
    if (louderIsPlaying) gain = Math.pow(10, -Math.abs(difference) / 20);
  }
  const player = auditionPlayer();
  if (Math.abs(player.volume - gain) > 1e-6) player.volume = gain;
}

/** @param {Side} side */
function setAuditionSide(side) {
  const audition = state.audition;
  if (!audition) return;
  audition.side = side;
  playWantedStretch(audition);
  renderPreviews(audition);
  renderAudition();
}

/** Another preset was chosen: the preview follows it. */
function auditionFollowsPreset() {
  const audition = state.audition;
  if (!audition) return;
  playWantedStretch(audition);
  renderPreviews(audition);
  renderAudition();
}

/**
 * Space on the page, or the preview's play button, while a preview is there.
 * Answers whether it did anything.
 */
function toggleAuditionPlayback() {
  const audition = state.audition;
  if (!auditionPlayable() || !audition) return false;
  const player = auditionPlayer();
  if (audition.restore) audition.restore.playing = !audition.restore.playing; // applies once it has loaded
  else if (player.paused) player.play().catch(() => {});
  else player.pause();
  renderAuditionControls();
  return true;
}

/** The A key while a preview is there. */
function toggleAuditionSide() {
  if (state.phase !== "idle" || !state.audition) return false;
  setAuditionSide(state.audition.side === "original" ? "fixed" : "original");
  return true;
}

/** The place slider was let go: the preview starts over from there. */
function onAuditionPlace() {
  const value = Number(inputById("audition-position").value);
  if (Number.isFinite(value)) startAudition(value);
}

/** While the slider moves, its label follows. */
function onAuditionPlaceInput() {
  const audition = state.audition;
  if (!audition || !audition.stretch) return;
  renderAuditionWhere(Number(inputById("audition-position").value), audition.stretch.seconds, false);
}

/** The preview's state as the hooks name it: rendering, ready or failed. */
function auditionState(audition) {
  const key = wantedStretch(audition);
  if (audition.stretchFailed || audition.failed[key]) return "failed";
  return audition.rendered[key] ? "ready" : "rendering";
}

function renderAudition() {
  const audition = state.audition;
  const region = $("audition");
  const fileLoaded = state.phase === "idle" && state.file !== null;
  show($("empty-note"), !fileLoaded);
  show(region, fileLoaded);
  renderSuggestionNote();
  renderAuditionControls();
  if (!fileLoaded || !audition) return;

  const status = auditionState(audition);
  region.dataset.preset = state.preset;
  region.dataset.state = status;
  region.setAttribute("aria-busy", String(status === "rendering"));
  setChangedText($("audition-status"), t(`audition.${status}`, { preset: presetLabel(state.preset) }));
  $("audition-original").classList.toggle("active", audition.side === "original");
  $("audition-fixed").classList.toggle("active", audition.side === "fixed");
  setChangedText($("audition-fixed"), presetLabel(state.preset)); // a button: its label stays under a click

  const slider = inputById("audition-position");
  const stretch = audition.stretch;
  const duration = state.file ? state.file.durationSeconds : 0;
  slider.disabled = !stretch || !(duration > (stretch ? stretch.seconds : 0));
  if (stretch) {
    slider.max = String(Math.max(0, Math.floor(duration - stretch.seconds)));
    slider.value = String(Math.round(stretch.fromSeconds));
    renderAuditionWhere(stretch.fromSeconds, stretch.seconds, stretch.harshest);
  } else {
    setChangedText($("audition-where"), t("audition.finding"));
  }
}

function renderAuditionWhere(fromSeconds, seconds, harshest) {
  const where = t(harshest ? "audition.whereHarshest" : "audition.where", {
    from: formatDuration(fromSeconds),
    to: formatDuration(fromSeconds + seconds),
  });
  setChangedText($("audition-where"), where);
  inputById("audition-position").setAttribute("aria-valuetext", where);
}

/** The suggestion of the loaded file, if there is one. */
function currentSuggestion() {
  const suggestion = state.suggestion;
  return suggestion && state.file && suggestion.path === state.file.path ? suggestion : null;
}

/**
 * The one-line reason of a suggestion, in the page's language.
 * @param {PresetSuggestion} suggestion
 */
function suggestionReason(suggestion) {
  const values = {
    preset: presetLabel(suggestion.preset),
    input: suggestion.inputExcessDb === null ? "" : formatNumber(suggestion.inputExcessDb, 1, true),
    output: suggestion.presetExcessDb === null ? "" : formatNumber(suggestion.presetExcessDb, 1, true),
  };
  if (suggestion.inputExcessDb === null) return t("suggestion.nothingToMeasure", values);
  const key = { little_to_tame: "littleToTame", meets_target: "meetsTarget", none_meets_target: "noneMeetsTarget" }[
    suggestion.reason
  ];
  return t(`suggestion.${key}`, values);
}

function renderSuggestionNote() {
  const note = $("suggestion-note");
  const suggestion = currentSuggestion();
  note.textContent = suggestion ? suggestionReason(suggestion) : "";
  show(note, Boolean(suggestion) && state.phase === "idle");
}
