/*
 * Klarvo Audio — the page script.
 *
 * One state record drives everything: an action changes `state`, then the
 * affected regions are redrawn from it. Only the audio player (source,
 * position, playing) and the menu (open or closed) keep state of their own.
 *
 * The native side is reached through the shell's bridge `window.klarvo`.
 * A classic script without modules: in the page it starts itself; under
 * node its pure parts are exported for tests.
 */
"use strict";

const DEFAULT_PRESET = "balanced";
const PRESET_ORDER = ["gentle", "balanced", "strong", "deep", "rescue", "total"];
const PRESET_ICONS = {
  gentle: "feather",
  balanced: "sliders",
  strong: "wave",
  deep: "sparkles",
  rescue: "medkit",
  total: "zap",
};
const LANGUAGE_KEY = "klarvo-audio-language";
const DROPPABLE_AUDIO = /\.(mp3|m4a)$/i;

// Glyphs: SVG child markup inside a 24 × 24 view box, stroked by `icon`.
// ICONS:BEGIN
const ICONS = {
  feather: '<path d="M20 4c-7.5 0-12.5 4.5-13.5 12.5L6 18h2.5c7-.5 11-5 11.5-14z"/><path d="M4 20 15 9"/><path d="M9 14.5h5.5"/>',
  sliders: '<path d="M4 6h16M4 12h16M4 18h16"/><path d="M8 4v4M15.5 10v4M10.5 16v4"/>',
  wave: '<path d="M4 20v-5M7.2 20V9M10.4 20V5M13.6 20v-8M16.8 20V7M20 20v-4"/>',
  sparkles: '<path d="M10 6q.8 6.2 7 7-6.2.8-7 7-.8-6.2-7-7 6.2-.8 7-7z"/><path d="M19 2.5v5M16.5 5h5"/>',
  medkit: '<rect x="3" y="7" width="18" height="13" rx="2.5"/><path d="M9 7V5.5a1.5 1.5 0 0 1 1.5-1.5h3A1.5 1.5 0 0 1 15 5.5V7"/><path d="M12 10.5v6M9 13.5h6"/>',
  zap: '<path d="M13.5 2.5 5 13.5h6.5l-1 8 8.5-11h-6.5z"/>',
  check: '<path d="m5 12.5 4.5 4.5L19 7.5"/>',
  plus: '<path d="M12 5v14M5 12h14"/>',
  x: '<path d="m6 6 12 12M18 6 6 18"/>',
  arrow: '<path d="M5 12h14M13 6l6 6-6 6"/>',
  lock: '<rect x="5" y="11" width="14" height="10" rx="2"/><path d="M8 11V8a4 4 0 0 1 8 0v3M12 15v2"/>',
  menu: '<path d="M4 6h16M4 12h16M4 18h16"/>',
  inbox: '<path d="M3 13h5l1.5 3h5l1.5-3h5"/><path d="M6 5h12l3 8v5a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-5z"/>',
  download: '<path d="M12 3.5v11M7.5 10l4.5 4.5 4.5-4.5"/><path d="M4 15v3a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-3"/>',
  folder: '<path d="M3 7a2 2 0 0 1 2-2h4l2 2.5h8a2 2 0 0 1 2 2V18a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/>',
  rotate: '<path d="M4 12a8 8 0 1 0 2.34-5.66"/><path d="M6.34 2.34v4h4"/>',
  swap: '<path d="M4 8h15M15 4l4 4-4 4"/><path d="M20 16H5M9 12l-4 4 4 4"/>',
  alert: '<circle cx="12" cy="12" r="9"/><path d="M12 7.5V13M12 16.5v.01"/>',
  wand: '<path d="M4 20 13.5 10.5M15.5 8.5 17 7"/><path d="M19 2.5v4M17 4.5h4M19.5 12.5v3M18 14h3M9.5 3v3M8 4.5h3"/>',
  languages: '<path d="M3 6h9M7.5 3.5V6M10 6c-1 4-3.5 7-7 9M5.5 9.5c1.5 2.5 3.5 4 6 5"/><path d="m13 21 4-10 4 10M14.5 17.5h5"/>',
};
// ICONS:END

// The catalogue: identical keys in both languages; leaves are texts.
const I18N = {
  de: {
    top: {
      language: "Sprache: Deutsch (zu Englisch wechseln)",
      menu: "Menü",
    },
    menu: {
      open: "Datei öffnen …",
      reset: "Zurücksetzen",
    },
    file: {
      title: "Audiodatei",
      choose: "MP3 oder M4A auswählen",
      limit: "MP3, M4A · Bis 100 MB",
      local: "100 % lokal. Dein Audio bleibt bei dir.",
      change: "Andere Datei",
      remove: "Entfernen",
      none: "Keine Datei ausgewählt",
      dropHere: "Datei hier ablegen",
      dialogTitle: "Audiodatei auswählen",
      filter: "Audio (MP3, M4A)",
    },
    preset: {
      title: "Intensität wählen",
      recommended: "Empfohlen",
    },
    result: {
      title: "Ergebnis",
      emptyTitle: "Noch kein Ergebnis",
      emptyText: "Deine bearbeitete Datei erscheint hier.",
      workingTitle: "Audio wird bearbeitet",
      workingText: "{name} · {preset}",
      doneTitle: "Fertig bearbeitet",
      original: "Original",
      fixed: "Bearbeitet",
      save: "Speichern unter …",
      saved: "Gespeichert: {path}",
      level: "Stufe",
      length: "Länge",
      format: "Format",
      size: "Größe",
      errorTitle: "Hat nicht geklappt",
    },
    action: {
      process: "Datei bearbeiten",
      again: "Erneut bearbeiten",
      cancel: "Abbrechen",
    },
    errors: {
      unsupported: "Nur MP3 und M4A werden unterstützt.",
      too_large: "Die Datei ist leer oder größer als 100 MB.",
      not_found: "Die Datei wurde nicht gefunden.",
      no_audio: "In dieser Datei wurde kein nutzbares Audio gefunden.",
      ffmpeg_missing: "ffmpeg konnte nicht gestartet werden.",
      ffmpeg_failed: "Die Datei konnte nicht bearbeitet werden.",
      invalid_preset: "Bitte wähle eine gültige Intensität.",
      busy: "Es läuft bereits eine Bearbeitung.",
      save_failed: "Die Datei konnte nicht gespeichert werden.",
      io_failed: "Ein Dateifehler ist aufgetreten.",
      unknown: "Ein unerwarteter Fehler ist aufgetreten.",
    },
    presets: {
      gentle: {
        label: "Sanft",
        description: "Leichte Reduktion für Dateien, die nur etwas zu hell wirken.",
      },
      balanced: {
        label: "Balanced",
        description: "Empfohlener Startpunkt für die meisten Dateien.",
      },
      strong: {
        label: "Kräftig",
        description: "Stärkere Reduktion, wenn Balanced noch zu hell klingt.",
      },
      deep: {
        label: "Deep Fix",
        description: "Deutliche Reduktion für sehr präsente Höhen.",
      },
      rescue: {
        label: "Suno Rescue",
        description: "Sehr starke Reduktion für problematische Dateien.",
      },
      total: {
        label: "Total Control",
        description: "Maximale Reduktion, wenn die anderen Stufen nicht ausreichen.",
      },
    },
  },
  en: {
    top: {
      language: "Language: English (switch to German)",
      menu: "Menu",
    },
    menu: {
      open: "Open file …",
      reset: "Reset",
    },
    file: {
      title: "Audio file",
      choose: "Choose MP3 or M4A",
      limit: "MP3, M4A · Up to 100 MB",
      local: "100% local. Your audio stays with you.",
      change: "Other file",
      remove: "Remove",
      none: "No file selected",
      dropHere: "Drop file here",
      dialogTitle: "Choose audio file",
      filter: "Audio (MP3, M4A)",
    },
    preset: {
      title: "Choose intensity",
      recommended: "Recommended",
    },
    result: {
      title: "Result",
      emptyTitle: "No result yet",
      emptyText: "Your processed file will appear here.",
      workingTitle: "Processing audio",
      workingText: "{name} · {preset}",
      doneTitle: "Processing complete",
      original: "Original",
      fixed: "Processed",
      save: "Save as …",
      saved: "Saved: {path}",
      level: "Level",
      length: "Length",
      format: "Format",
      size: "Size",
      errorTitle: "Something went wrong",
    },
    action: {
      process: "Process file",
      again: "Process again",
      cancel: "Cancel",
    },
    errors: {
      unsupported: "Only MP3 and M4A are supported.",
      too_large: "The file is empty or larger than 100 MB.",
      not_found: "The file was not found.",
      no_audio: "No usable audio was found in this file.",
      ffmpeg_missing: "ffmpeg could not be started.",
      ffmpeg_failed: "The file could not be processed.",
      invalid_preset: "Please choose a valid intensity.",
      busy: "Processing is already running.",
      save_failed: "The file could not be saved.",
      io_failed: "A file error occurred.",
      unknown: "An unexpected error occurred.",
    },
    presets: {
      gentle: {
        label: "Gentle",
        description: "Light reduction for files that sound only slightly too bright.",
      },
      balanced: {
        label: "Balanced",
        description: "Recommended starting point for most files.",
      },
      strong: {
        label: "Strong",
        description: "Stronger reduction when Balanced still sounds too bright.",
      },
      deep: {
        label: "Deep Fix",
        description: "Clear reduction for very prominent highs.",
      },
      rescue: {
        label: "Suno Rescue",
        description: "Very strong reduction for problematic files.",
      },
      total: {
        label: "Total Control",
        description: "Maximum reduction when the other levels are not enough.",
      },
    },
  },
};

// ---------------------------------------------------------------------------
// State

const state = {
  language: "de",
  preset: DEFAULT_PRESET,
  file: null,
  phase: "idle",
  progress: 0,
  result: null,
  error: null,
  savedPath: null,
  listening: "fixed",
};

// ---------------------------------------------------------------------------
// Texts

const hasOwn = (object, key) =>
  object !== null && typeof object === "object" && Object.prototype.hasOwnProperty.call(object, key);

/** Text of a dotted key in the current language, placeholders filled. */
function t(key, values) {
  let node = I18N[state.language] || I18N.de;
  for (const part of String(key).split(".")) {
    node = hasOwn(node, part) ? node[part] : undefined;
    if (node === undefined) break;
  }
  return typeof node === "string" ? fillPlaceholders(node, values) : String(key);
}

/**
 * Replaces the first `{name}` of each value, in the order given. Values go in
 * literally (no `$` patterns) and are never searched for later placeholders,
 * so the text is kept as pieces: template pieces and inserted pieces.
 */
function fillPlaceholders(text, values) {
  if (!values) return text;
  const pieces = [{ text, inserted: false }];
  for (const [name, value] of Object.entries(values)) {
    const placeholder = `{${name}}`;
    const index = pieces.findIndex((piece) => !piece.inserted && piece.text.includes(placeholder));
    if (index < 0) continue;
    const piece = pieces[index].text;
    const at = piece.indexOf(placeholder);
    pieces.splice(
      index,
      1,
      { text: piece.slice(0, at), inserted: false },
      { text: String(value), inserted: true },
      { text: piece.slice(at + placeholder.length), inserted: false },
    );
  }
  return pieces.map((piece) => piece.text).join("");
}

/** "de" or "en" from the stored choice and the preferred language tag. */
function pickLanguage(stored, preferred) {
  if (stored === "de" || stored === "en") return stored;
  const tag = String(preferred || "de").toLowerCase();
  return tag.startsWith("de") ? "de" : "en";
}

function chooseLanguage() {
  let stored = null;
  try {
    stored = window.localStorage.getItem(LANGUAGE_KEY);
  } catch {
    stored = null; // unreadable storage counts as nothing stored
  }
  const preferred = typeof navigator !== "undefined" ? navigator.language : "";
  return pickLanguage(stored, preferred);
}

function switchLanguage() {
  state.language = state.language === "de" ? "en" : "de";
  try {
    window.localStorage.setItem(LANGUAGE_KEY, state.language);
  } catch {
    // Without storage the choice holds for this run only.
  }
  render();
}

function presetLabel(key) {
  return t(`presets.${key}.label`);
}

// ---------------------------------------------------------------------------
// Formatting and parsing

function formatDuration(seconds) {
  const value = typeof seconds === "number" && Number.isFinite(seconds) ? seconds : 0;
  const total = Math.max(0, Math.round(value));
  const minutes = Math.floor(total / 60);
  const rest = total % 60;
  return `${String(minutes).padStart(2, "0")}:${String(rest).padStart(2, "0")}`;
}

function formatSize(bytes) {
  const value = typeof bytes === "number" && Number.isFinite(bytes) ? bytes : 0;
  const number = new Intl.NumberFormat(state.language, {
    minimumFractionDigits: 1,
    maximumFractionDigits: 1,
  }).format(value / (1024 * 1024));
  return `${number} MB`;
}

/** The text of a failure: a string as is, else its message, else the value. */
function errorText(error) {
  if (typeof error === "string") return error || "unknown";
  const message = error !== null && error !== undefined ? error.message : undefined;
  if (message !== undefined && message !== null && String(message) !== "") return String(message);
  const text = error === null || error === undefined ? "" : String(error);
  return text || "unknown";
}

/** Splits an error string into a known code and its detail. */
function parseError(error) {
  const text = errorText(error);
  const [first, ...rest] = text.split(/\r\n|\n|\r/);
  if (hasOwn(I18N.de.errors, first)) {
    return { code: first, detail: rest.join("\n").trim() };
  }
  return { code: "unknown", detail: text };
}

/** Of dropped paths, the first MP3 or M4A, else the first; null when none. */
function pickDroppedPath(paths) {
  if (!Array.isArray(paths) || paths.length === 0) return null;
  const audio = paths.find((path) => typeof path === "string" && DROPPABLE_AUDIO.test(path));
  return audio !== undefined ? audio : paths[0];
}

// ---------------------------------------------------------------------------
// Glyphs

function icon(key) {
  const shapes = hasOwn(ICONS, key) ? ICONS[key] : "";
  return (
    '<svg viewBox="0 0 24 24" aria-hidden="true" fill="none" stroke="currentColor" ' +
    'stroke-width="2" stroke-linecap="round" stroke-linejoin="round">' +
    shapes +
    "</svg>"
  );
}

function hydrateIcons(root) {
  const scope = root || document;
  const elements = Array.from(scope.querySelectorAll("[data-icon]"));
  if (scope.matches && scope.matches("[data-icon]")) elements.unshift(scope);
  for (const element of elements) element.innerHTML = icon(element.dataset.icon);
}

// ---------------------------------------------------------------------------
// Drawing

const $ = (id) => document.getElementById(id);

function show(element, visible) {
  element.classList.toggle("hidden", !visible);
}

function render() {
  renderStaticTexts();
  renderPresets();
  renderFile();
  renderResult();
  renderActionBar();
}

function renderStaticTexts() {
  document.documentElement.lang = state.language;
  for (const element of document.querySelectorAll("[data-i18n]")) {
    element.textContent = t(element.dataset.i18n);
  }
  for (const element of document.querySelectorAll("[data-i18n-title]")) {
    const text = t(element.dataset.i18nTitle);
    element.title = text;
    element.setAttribute("aria-label", text);
  }
}

function renderPresets() {
  const grid = $("preset-grid");
  // Rebuilding the cards drops keyboard focus; give it back to the same card.
  const focused = grid.contains(document.activeElement) ? document.activeElement.dataset.preset : null;
  grid.replaceChildren(...PRESET_ORDER.map(presetCard));
  if (focused) {
    const card = grid.querySelector(`[data-preset="${focused}"]`);
    if (card && !card.disabled) card.focus();
  }
}

function presetCard(key) {
  const card = document.createElement("button");
  card.type = "button";
  card.className = "preset";
  card.setAttribute("role", "radio");
  card.setAttribute("aria-checked", String(key === state.preset));
  card.disabled = state.phase === "working";
  card.dataset.preset = key;

  if (key === "balanced") card.append(element("span", "badge", t("preset.recommended")));
  const radio = element("span", "radio");
  radio.innerHTML = icon("check");
  const glyph = element("span", "preset-icon");
  glyph.dataset.icon = PRESET_ICONS[key];
  glyph.innerHTML = icon(PRESET_ICONS[key]);
  card.append(radio, glyph, element("strong", "", presetLabel(key)), element("small", "", t(`presets.${key}.description`)));
  return card;
}

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function renderFile() {
  const file = state.file;
  show($("dropzone-empty"), !file);
  show($("dropzone-file"), Boolean(file));
  if (file) {
    $("file-name").textContent = file.name;
    $("file-name").title = file.path;
    const parts = [formatSize(file.sizeBytes)];
    if (file.durationSeconds > 0) parts.push(formatDuration(file.durationSeconds));
    if (file.codec) parts.push(String(file.codec).toUpperCase());
    $("file-meta").textContent = parts.join(" · ");
  } else {
    $("file-name").textContent = "";
    $("file-name").removeAttribute("title");
    $("file-meta").textContent = "";
  }
  const working = state.phase === "working";
  $("file-change").disabled = working;
  $("file-remove").disabled = working;
}

function renderResult() {
  show($("state-empty"), state.phase === "idle");
  show($("state-working"), state.phase === "working");
  show($("state-error"), state.phase === "error");
  show($("state-done"), state.phase === "done");

  if (state.phase === "working") renderWorking();
  if (state.phase === "error" && state.error) renderError(state.error);
  if (state.phase === "done" && state.result) renderDone(state.result);

  $("listen-original").classList.toggle("active", state.listening === "original");
  $("listen-fixed").classList.toggle("active", state.listening === "fixed");

  const note = $("saved-note");
  const saved = state.phase === "done" && state.savedPath;
  note.textContent = saved ? t("result.saved", { path: state.savedPath }) : "";
  show(note, Boolean(saved));
}

function renderWorking() {
  $("ring").style.setProperty("--p", String(state.progress));
  $("ring-percent").textContent = `${state.progress} %`;
  $("working-text").textContent = t("result.workingText", {
    name: state.file ? state.file.name : "",
    preset: presetLabel(state.preset),
  });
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
  const format = [String(file.extension || "").toUpperCase(), String(file.sampleRate || "")]
    .filter(Boolean)
    .join(" · ");
  const rows = [
    ["result.level", presetLabel(result.preset)],
    ["result.length", formatDuration(file.durationSeconds)],
    ["result.format", format],
    ["result.size", formatSize(result.sizeBytes)],
  ];
  $("metrics").replaceChildren(
    ...rows.map(([term, value]) => {
      const row = element("div", "metric");
      const cell = element("dd", "", value);
      cell.title = value;
      row.append(element("dt", "", t(term)), cell);
      return row;
    }),
  );
}

function renderActionBar() {
  const working = state.phase === "working";
  $("summary-icon").innerHTML = icon(PRESET_ICONS[state.preset]);
  $("summary-preset").textContent = presetLabel(state.preset);
  $("summary-file").textContent = state.file ? state.file.name : t("file.none");

  show($("bar-progress"), working);
  $("bar-fill").style.width = `${state.progress}%`;

  const button = $("process-button");
  button.classList.toggle("cancel", working);
  button.disabled = !working && !state.file;

  let label = "action.process";
  if (working) label = "action.cancel";
  else if (isRepeatOfResult()) label = "action.again";
  $("process-label").textContent = t(label);
  button.querySelector('[data-icon="wand"]').innerHTML = icon(working ? "x" : "wand");
  show(button.querySelector(".trailing"), !working);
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

// ---------------------------------------------------------------------------
// Shared steps

// A position and playing flag to restore once the player's new source has
// loaded its metadata (see setListening).
let pendingRestore = null;

function dropPendingRestore() {
  if (!pendingRestore) return;
  $("audio").removeEventListener("loadedmetadata", pendingRestore.handler);
  pendingRestore = null;
}

function stopAudio() {
  const audio = $("audio");
  dropPendingRestore();
  audio.pause();
  audio.removeAttribute("src");
  audio.load();
}

function clearResult() {
  stopAudio();
  state.result = null;
  state.error = null;
  state.savedPath = null;
  state.progress = 0;
  state.listening = "fixed";
  state.phase = "idle";
}

function showError(error) {
  stopAudio();
  state.result = null;
  state.error = parseError(error);
  state.phase = "error";
  render();
}

// ---------------------------------------------------------------------------
// Bridge

function bridge() {
  return window.klarvo;
}

/** A native command; always a promise, even if the bridge is missing. */
function invoke(command, args) {
  return Promise.resolve().then(() => bridge().invoke(command, args));
}

// ---------------------------------------------------------------------------
// Actions

async function loadFile(path) {
  if (state.phase === "working" || !path) return;
  let info;
  try {
    info = await invoke("inspect_file", { path });
  } catch (error) {
    // An answer that arrives after a job started must not disturb the job.
    if (state.phase !== "working") showError(error);
    return;
  }
  if (state.phase === "working") return;
  clearResult();
  state.file = info;
  render();
}

async function chooseFile() {
  if (state.phase === "working") return;
  let answer;
  try {
    answer = await bridge().openDialog({
      title: t("file.dialogTitle"),
      multiple: false,
      directory: false,
      filters: [{ name: t("file.filter"), extensions: ["mp3", "m4a"] }],
    });
  } catch {
    return; // a failing dialog changes nothing
  }
  const path = Array.isArray(answer) ? answer[0] : answer;
  if (typeof path === "string" && path) await loadFile(path);
}

/**
 * A file handed over by the shell (from the command line or a second launch),
 * loaded exactly as if it had been chosen in the open dialog.
 */
function openPath(path) {
  if (typeof path === "string" && path) return loadFile(path);
  return Promise.resolve();
}

function removeFile() {
  if (state.phase === "working") return;
  clearResult();
  state.file = null;
  render();
}

function resetAll() {
  if (state.phase === "working") return;
  clearResult();
  state.file = null;
  state.preset = DEFAULT_PRESET;
  render();
}

function choosePreset(key) {
  if (state.phase === "working" || !PRESET_ORDER.includes(key)) return;
  state.preset = key;
  // The result panel keeps the earlier result; only the label may change.
  renderPresets();
  renderActionBar();
}

async function startProcessing() {
  if (!state.file || state.phase === "working") return;
  const file = state.file;
  const preset = state.preset;

  stopAudio();
  state.result = null;
  state.error = null;
  state.savedPath = null;
  state.progress = 0;
  state.phase = "working";
  render();

  let answer;
  try {
    answer = await invoke("process_file", { path: file.path, preset });
  } catch (error) {
    if (errorText(error).startsWith("cancelled")) {
      state.phase = "idle";
      state.progress = 0;
      render();
    } else {
      showError(error);
    }
    return;
  }

  state.result = {
    outputPath: answer.outputPath,
    suggestedName: answer.suggestedName,
    sizeBytes: answer.sizeBytes,
    preset,
    file,
  };
  state.progress = 100;
  state.phase = "done";
  state.listening = "fixed";
  render();
  setListening("fixed");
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
  state.progress = Math.max(state.progress, Math.min(100, percent));
  renderResult();
  renderActionBar();
}

function setListening(side) {
  const result = state.result;
  if (!result) return;
  const audio = $("audio");

  // A switch before the last one's metadata arrived keeps what that one noted.
  let position;
  let playing;
  if (pendingRestore) {
    ({ position, playing } = pendingRestore);
    dropPendingRestore();
  } else {
    playing = !audio.paused;
    position = Number.isFinite(audio.currentTime) ? audio.currentTime : 0;
  }

  state.listening = side === "original" ? "original" : "fixed";
  const path = state.listening === "original" ? result.file.path : result.outputPath;

  const handler = () => {
    pendingRestore = null;
    const duration = audio.duration;
    const target = Number.isFinite(duration) ? Math.min(position, duration) : position;
    try {
      audio.currentTime = Math.max(0, target);
    } catch {
      // A player that cannot seek starts from the beginning.
    }
    if (playing) {
      const started = audio.play();
      if (started && typeof started.catch === "function") started.catch(() => {});
    }
  };
  pendingRestore = { position, playing, handler };
  audio.addEventListener("loadedmetadata", handler, { once: true });
  audio.src = bridge().convertFileSrc(path);
  audio.load();
  renderResult();
}

async function saveResult() {
  const result = state.result;
  if (!result) return;
  const extension = String(result.file.extension || "");

  let destination;
  try {
    destination = await bridge().saveDialog({
      title: t("result.save"),
      defaultPath: result.suggestedName,
      filters: [{ name: extension.toUpperCase(), extensions: [extension] }],
    });
  } catch {
    return; // a failing dialog changes nothing
  }
  if (typeof destination !== "string" || !destination) return;

  try {
    await invoke("save_output", { source: result.outputPath, destination });
  } catch (error) {
    if (state.result !== result) return; // the result was replaced meanwhile
    state.savedPath = null;
    showSaveFailure(parseError(error));
    return;
  }
  if (state.result !== result) return;
  state.savedPath = destination;
  renderResult();
}

/** Shown at once, without a redraw: the next redraw takes it away again. */
function showSaveFailure(error) {
  const note = $("saved-note");
  const message = t(`errors.${error.code}`);
  note.textContent = error.detail ? `${message} ${error.detail}` : message;
  show(note, true);
}

function toggleMenu(open) {
  const menu = $("menu");
  const visible = typeof open === "boolean" ? open : menu.classList.contains("hidden");
  show(menu, visible);
  $("menu-button").setAttribute("aria-expanded", String(visible));
}

function menuIsOpen() {
  return !$("menu").classList.contains("hidden");
}

function showDragOverlay(visible) {
  if (visible && state.phase === "working") return;
  show($("drag-overlay"), visible);
}

function onDrop(event) {
  showDragOverlay(false);
  const payload = event ? event.payload : undefined;
  const path = pickDroppedPath(payload ? payload.paths : undefined);
  if (path) loadFile(path);
}

// ---------------------------------------------------------------------------
// Wiring

function bindEvents() {
  $("language-button").addEventListener("click", switchLanguage);

  $("menu-button").addEventListener("click", (event) => {
    event.stopPropagation(); // the page-wide handler would close it again
    toggleMenu();
  });
  $("menu-open").addEventListener("click", () => {
    toggleMenu(false);
    chooseFile();
  });
  $("menu-reset").addEventListener("click", () => {
    toggleMenu(false);
    resetAll();
  });
  document.addEventListener("click", (event) => {
    if (menuIsOpen() && !closest(event.target, ".menu-wrap")) toggleMenu(false);
  });
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape" && menuIsOpen()) {
      const hadFocus = $("menu").contains(document.activeElement);
      toggleMenu(false);
      if (hadFocus) $("menu-button").focus();
    }
  });

  const dropzone = $("dropzone");
  dropzone.addEventListener("click", (event) => {
    if (closest(event.target, "#file-remove")) removeFile();
    else chooseFile();
  });
  dropzone.addEventListener("keydown", (event) => {
    if (event.target !== dropzone) return; // inner buttons handle their own keys
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      chooseFile();
    }
  });

  $("preset-grid").addEventListener("click", (event) => {
    const card = closest(event.target, ".preset");
    if (card) choosePreset(card.dataset.preset);
  });

  $("process-button").addEventListener("click", () => {
    if (state.phase === "working") cancelProcessing();
    else startProcessing();
  });
  $("listen-original").addEventListener("click", () => setListening("original"));
  $("listen-fixed").addEventListener("click", () => setListening("fixed"));
  $("save-button").addEventListener("click", saveResult);

  // The web view must never open or show a dropped file by itself.
  window.addEventListener("dragover", (event) => event.preventDefault());
  window.addEventListener("drop", (event) => event.preventDefault());

  // Only the error detail and the saved note have text worth copying.
  document.addEventListener("contextmenu", (event) => {
    if (!closest(event.target, "#error-detail, #saved-note")) event.preventDefault();
  });

  listen("process-progress", onProgress);
  listen("drag-enter", () => showDragOverlay(true));
  listen("drag-leave", () => showDragOverlay(false));
  listen("drag-drop", onDrop);
}

function closest(target, selector) {
  return target && typeof target.closest === "function" ? target.closest(selector) : null;
}

function listen(name, handler) {
  Promise.resolve()
    .then(() => bridge().listen(name, handler))
    .catch(() => {});
}

async function showVersion() {
  try {
    const version = await bridge().getVersion();
    $("menu-version").textContent = `Klarvo Audio ${version}`;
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

// ---------------------------------------------------------------------------
// Start

const KlarvoPage = {
  DEFAULT_PRESET,
  PRESET_ORDER,
  PRESET_ICONS,
  LANGUAGE_KEY,
  ICONS,
  I18N,
  state,
  t,
  pickLanguage,
  presetLabel,
  formatDuration,
  formatSize,
  parseError,
  pickDroppedPath,
  icon,
  openPath,
};

if (typeof module !== "undefined" && module.exports) {
  module.exports = KlarvoPage;
} else {
  init();
}
