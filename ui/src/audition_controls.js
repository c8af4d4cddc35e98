// The preview's player controls, drawn by the page: a play/pause button, the
// position within the stretch as a slim line to seek on, and the time. The
// web view's own media controls cost a long stall when a stretch loads; these
// redraw only on the player's events, never on every frame.

/** How far an arrow key moves the position within the stretch, in seconds. */
const AUDITION_SEEK_STEP_SECONDS = 1;

/** Whether the preview's player holds something to play. */
function auditionPlayable() {
  const player = auditionPlayer();
  return state.phase === "idle" && state.audition !== null && state.audition.playing !== "" && !player.error;
}

/** Whether the preview plays, or will once the stretch it switches to has loaded. */
function auditionPlaying() {
  const audition = state.audition;
  if (!audition || !auditionPlayable()) return false;
  return audition.restore ? audition.restore.playing : !auditionPlayer().paused;
}

/** The stretch's length as the player knows it, else as it was asked for. */
function auditionLength() {
  const duration = auditionPlayer().duration;
  if (Number.isFinite(duration) && duration > 0) return duration;
  const stretch = state.audition && state.audition.stretch;
  return stretch ? stretch.seconds : 0;
}

/** The position within the stretch, or where a switch will put it. */
function auditionPosition() {
  const audition = state.audition;
  if (audition && audition.restore) return audition.restore.position;
  const position = auditionPlayer().currentTime;
  return Number.isFinite(position) ? position : 0;
}

function renderAuditionControls() {
  const playable = auditionPlayable();
  const playing = auditionPlaying();
  const button = buttonById("audition-play");
  if (button.disabled !== !playable) button.disabled = !playable;
  setChangedAttribute(button, "aria-label", t(playing ? "audition.pause" : "audition.play"));
  setChangedIcon(/** @type {HTMLElement} */ (button.firstElementChild), playing ? "pause" : "play");

  const length = auditionLength();
  const position = Math.min(Math.max(0, auditionPosition()), length);
  const seek = inputById("audition-seek");
  const seekDisabled = !playable || !(length > 0);
  if (seek.disabled !== seekDisabled) seek.disabled = seekDisabled;
  if (seek.max !== String(length)) seek.max = String(length);
  if (Number(seek.value) !== position) seek.value = String(position);
  setChangedAttribute(seek, "aria-label", t("audition.position"));
  const values = { position: formatDuration(position), length: formatDuration(length) };
  setChangedAttribute(seek, "aria-valuetext", t("audition.positionOf", values));
  const progress = `${length > 0 ? (position / length) * 100 : 0}%`;
  if (seek.style.getPropertyValue("--progress") !== progress) seek.style.setProperty("--progress", progress);
  const time = `${values.position} / ${values.length}`;
  const shown = $("audition-time");
  if (shown.textContent !== time) shown.textContent = time;
}

/** The position line moved by pointer or key: the player follows. */
function seekAudition(seconds) {
  const audition = state.audition;
  if (!audition || !auditionPlayable()) return;
  const position = Math.min(Math.max(0, seconds), auditionLength());
  if (audition.restore) {
    audition.restore.position = position;
  } else {
    try {
      auditionPlayer().currentTime = position;
    } catch {
      // Not seekable yet: the line goes back to where the player is.
    }
  }
  renderAuditionControls();
}

function onAuditionSeekInput() {
  seekAudition(Number(inputById("audition-seek").value));
}

/**
 * Arrows move by whole seconds (the line itself has no step, so that it
 * moves smoothly); Space plays or pauses as it does elsewhere on the page.
 * @param {KeyboardEvent} event
 */
function onAuditionSeekKey(event) {
  if (event.altKey || event.ctrlKey || event.metaKey) return;
  /** @type {Record<string, number>} */
  const moves = { ArrowLeft: -1, ArrowDown: -1, ArrowRight: 1, ArrowUp: 1 };
  if (hasOwn(moves, event.key)) {
    event.preventDefault();
    seekAudition(auditionPosition() + moves[event.key] * AUDITION_SEEK_STEP_SECONDS);
  } else if (event.key === " ") {
    event.preventDefault();
    toggleAuditionPlayback();
  }
}

/** The controls follow the player's own events. */
function watchAuditionPlayer() {
  const player = auditionPlayer();
  for (const name of ["play", "pause", "timeupdate", "loadedmetadata", "durationchange", "seeked", "emptied", "error"]) {
    player.addEventListener(name, renderAuditionControls);
  }
  player.addEventListener("ended", onAuditionEnded);
  $("audition-play").addEventListener("click", () => toggleAuditionPlayback());
  $("audition-seek").addEventListener("input", onAuditionSeekInput);
  $("audition-seek").addEventListener("keydown", onAuditionSeekKey);
}

/**
 * The preview loops by starting its stretch over when it ends. The web
 * view's own looping (the loop attribute) turns its seeks into ones that do
 * not flush the player, and after such a seek of the user's the player could
 * stay playing without moving on.
 */
function onAuditionEnded() {
  const audition = state.audition;
  if (!audition || audition.playing === "") return;
  const player = auditionPlayer();
  player.currentTime = 0;
  player.play().catch(() => {});
}
