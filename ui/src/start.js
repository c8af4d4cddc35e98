// Wiring the page's events and starting it; the exports for tests under node.

function bindEvents() {
  $("language-button").addEventListener("click", switchLanguage);

  $("menu-button").addEventListener("click", (event) => {
    event.stopPropagation(); // the page-wide handler would close it again
    toggleMenu();
    // Opened from the keyboard (a click without a pointer): focus goes in.
    if (menuIsOpen() && event.detail === 0) menuItems()[0].focus();
  });
  $("menu").addEventListener("keydown", onMenuKey);
  // An item closes the menu, handing the focus back to its button, then acts.
  const menuAction = (action) => () => {
    const hadFocus = $("menu").contains(document.activeElement);
    toggleMenu(false);
    if (hadFocus) $("menu-button").focus();
    action();
  };
  $("menu-open").addEventListener("click", menuAction(() => runFlow(chooseFile)));
  $("menu-reset").addEventListener("click", menuAction(() => runFlow(resetAll)));
  $("menu-shortcuts").addEventListener("click", menuAction(() => runFlow(showShortcuts)));
  $("menu-about").addEventListener("click", menuAction(() => runFlow(showAbout)));
  document.addEventListener("click", (event) => {
    if (menuIsOpen() && !closest(event.target, ".menu-wrap")) toggleMenu(false);
  });
  document.addEventListener("keydown", onKeyDown);
  bindTooltips();

  const dropzone = $("dropzone");
  // Empty, the whole zone opens a file; with a file only its buttons act.
  dropzone.addEventListener("click", (event) => {
    if (closest(event.target, "#file-remove")) runFlow(removeFile);
    else if (!state.file || closest(event.target, "#file-change")) runFlow(chooseFile);
  });
  dropzone.addEventListener("keydown", (event) => {
    if (event.target !== dropzone) return; // inner buttons handle their own keys
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      runFlow(chooseFile);
    }
  });

  $("preset-grid").addEventListener("click", (event) => {
    const card = closest(event.target, ".preset");
    if (card) choosePreset(card.dataset.preset);
  });
  $("preset-grid").addEventListener("keydown", onPresetKey);

  $("process-button").addEventListener("click", () => {
    if (state.phase === "working") cancelFromUser();
    else startProcessing();
  });
  $("listen-original").addEventListener("click", () => setListening("original"));
  $("listen-fixed").addEventListener("click", () => setListening("fixed"));
  $("save-button").addEventListener("click", () => runFlow(saveResult));
  $("show-folder").addEventListener("click", () => void showSavedInFolder());
  $("level-match").addEventListener("change", (event) => setLevelMatch(/** @type {HTMLInputElement} */ (event.target).checked));
  audioPlayer().addEventListener("volumechange", onVolumeChange);
  $("audition-original").addEventListener("click", () => setAuditionSide("original"));
  $("audition-fixed").addEventListener("click", () => setAuditionSide("fixed"));
  $("audition-position").addEventListener("change", onAuditionPlace);
  $("audition-position").addEventListener("input", onAuditionPlaceInput);
  watchAuditionPlayer();

  // The web view must never open or show a dropped file by itself.
  window.addEventListener("dragover", (event) => event.preventDefault());
  window.addEventListener("drop", (event) => event.preventDefault());

  // Only the error detail and the saved note have text worth copying.
  document.addEventListener("contextmenu", (event) => {
    if (!closest(event.target, "#error-detail, #saved-note")) event.preventDefault();
  });

  listen("process-progress", onProgress);
  listen("drag-enter", () => {
    prepareAuditionPlayer();
    showDragOverlay(true);
  });
  listen("drag-leave", () => showDragOverlay(false));
  listen("drag-drop", onDrop);
  listen("preview-started", onPreviewStarted);
}


async function showVersion() {
  try {
    const version = await askBridge("getVersion");
    state.appVersion = String(version);
    $("menu-version").textContent = `${PRODUCT_NAME} ${version}`;
  } catch {
    // The note keeps its plain name.
  }
}

function init() {
  state.language = chooseLanguage();
  hydrateIcons(document);
  bindEvents();
  render();
  return showVersion();
}

// What the shell calls in the page (openPath, requestClose) and what the
// tests read.
const KlarvoPage = {
  PRESET_ORDER,
  PRESET_ICONS,
  CANCEL_GUARD_MS,
  ICONS,
  I18N,
  state,
  clock,
  t,
  pickLanguage,
  presetLabel,
  formatDuration,
  formatSize,
  parseError,
  pickDroppedPath,
  suggestionReason,
  placeTooltip,
  measuredSecondsLeft,
  rawSecondsLeft,
  nextEstimate,
  shownSeconds,
  icon,
  openPath,
  requestClose,
};

// Under node (the tests) the page's parts are exported instead of started.
const nodeModule = typeof module !== "undefined" ? module : undefined;
if (nodeModule && nodeModule.exports) {
  nodeModule.exports = KlarvoPage;
} else {
  init();
}
