// The audio player: its source, the side that plays, its volume and the level match.

function dropPendingRestore() {
  if (!state.pendingRestore) return;
  audioPlayer().removeEventListener("loadedmetadata", state.pendingRestore.handler);
  state.pendingRestore = null;
}

function stopAudio() {
  const audio = audioPlayer();
  dropPendingRestore();
  audio.pause();
  audio.removeAttribute("src");
  audio.load();
  setPlayerVolume(state.userVolume);
}

/**
 * @param {number} volume
 */
function setPlayerVolume(volume) {
  const audio = audioPlayer();
  state.pageVolume = Math.min(1, Math.max(0, volume));
  if (audio.volume !== state.pageVolume) audio.volume = state.pageVolume;
}

/** The volume of the side that plays, matched or not. */
function applyVolume() {
  setPlayerVolume(state.userVolume * sideGain(state.listening));
}

/** A change on the player's own controls becomes the user's volume. */
function onVolumeChange() {
  const audio = audioPlayer();
  if (Math.abs(audio.volume - state.pageVolume) < 1e-6) return; // the page's own change
  const gain = sideGain(state.listening);
  state.userVolume = Math.min(1, gain > 0 ? audio.volume / gain : audio.volume);
  state.pageVolume = audio.volume;
}

/**
 * @param {boolean} on
 */
function setLevelMatch(on) {
  state.levelMatch = Boolean(on);
  applyVolume();
  renderResult();
}

/**
 * @param {Side} side
 */
function setListening(side) {
  const result = state.result;
  if (!result) return;
  if (side === "original" && result.originalReplaced) return;
  const audio = audioPlayer();

  // A switch before the last one's metadata arrived keeps what that one noted.
  let position;
  let playing;
  if (state.pendingRestore) {
    ({ position, playing } = state.pendingRestore);
    dropPendingRestore();
  } else {
    playing = !audio.paused;
    position = Number.isFinite(audio.currentTime) ? audio.currentTime : 0;
  }

  state.listening = side === "original" ? "original" : "fixed";
  const path = state.listening === "original" ? result.file.path : result.outputPath;
  applyVolume();

  // Read when the metadata is there: Space may change `playing` meanwhile.
  const restore = { position, playing, handler: null };
  restore.handler = () => {
    state.pendingRestore = null;
    const duration = audio.duration;
    const target = Number.isFinite(duration) ? Math.min(restore.position, duration) : restore.position;
    try {
      audio.currentTime = Math.max(0, target);
    } catch {
      // A player that cannot seek starts from the beginning.
    }
    if (restore.playing) {
      const started = audio.play();
      if (started && typeof started.catch === "function") started.catch(() => {});
    }
  };
  state.pendingRestore = restore;
  audio.addEventListener("loadedmetadata", restore.handler, { once: true });
  audio.src = callBridge("convertFileSrc", path);
  audio.load();
  renderResult();
}

/** The A/B key: the other side, when there is one to go to. Answers whether it switched. */
function toggleListening() {
  if (state.phase !== "done" || !state.result || originalReplaced()) return false;
  setListening(state.listening === "original" ? "fixed" : "original");
  return true;
}

/** Space outside buttons: play or pause what the player holds. Answers whether it did. */
function togglePlayback() {
  const audio = audioPlayer();
  if (state.phase !== "done" || !audio.getAttribute("src")) return false;
  if (state.pendingRestore) {
    state.pendingRestore.playing = !state.pendingRestore.playing; // applies once it has loaded
  } else if (audio.paused) {
    const started = audio.play();
    if (started && typeof started.catch === "function") started.catch(() => {});
  } else {
    audio.pause();
  }
  return true;
}
