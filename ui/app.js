/*
 * Klarvo Audio — the page script.
 *
 * One state record drives everything: an action changes `state`, then the
 * affected regions are redrawn from it. Only the audio player (source,
 * position, playing), the menu (open or closed) and the page's dialog (the
 * question on screen) keep state of their own.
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
const PRODUCT_NAME = "Klarvo Audio";
// A click on Cancel this soon after the job started is the second half of
// the double click that started it, not a decision to stop.
const CANCEL_GUARD_MS = 500;
const CLOCK_TICK_MS = 1000;

// The spectrum picture: 20 Hz–20 kHz on a logarithmic axis, drawn into a
// view box of SPECTRUM_WIDTH × SPECTRUM_HEIGHT that the page stretches to the
// box; its level axis spans SPECTRUM_RANGE_DB below a top rounded up to
// SPECTRUM_STEP_DB, with a tick every SPECTRUM_STEP_DB.
const SPECTRUM_MIN_HZ = 20;
const SPECTRUM_MAX_HZ = 20000;
const SPECTRUM_WIDTH = 1000;
const SPECTRUM_HEIGHT = 100;
const SPECTRUM_RANGE_DB = 60;
const SPECTRUM_STEP_DB = 20;
// Labelled frequencies (the axis's three decades) and the finer grid lines.
const SPECTRUM_LABELS_HZ = [20, 200, 2000, 20000];
const SPECTRUM_GRID_HZ = [50, 100, 500, 1000, 5000, 10000];
// A band lowered by at least this much is set off in the accent colour.
const NOTABLE_CUT_DB = 0.5;
// Loudness closer than this counts as the same: no side is turned down.
const SAME_LOUDNESS_LU = 0.05;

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
  keyboard: '<rect x="2.5" y="6" width="19" height="12" rx="2"/><path d="M6.5 10h.01M10 10h.01M14 10h.01M17.5 10h.01M6.5 14h.01M17.5 14h.01M9.5 14h5"/>',
  info: '<circle cx="12" cy="12" r="9"/><path d="M12 11v5.5M12 7.5v.01"/>',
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
      shortcuts: "Tastenkürzel",
      about: "Über Klarvo Audio",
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
      opensAfter: "Danach wird geöffnet: {name}",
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
      workingTime: "{elapsed} vergangen · noch etwa {left}",
      workingEstimating: "{elapsed} vergangen · Restzeit wird geschätzt …",
      doneTitle: "Fertig bearbeitet",
      original: "Original",
      fixed: "Bearbeitet",
      originalReplaced: "Die Originaldatei wurde mit dem Ergebnis überschrieben.",
      save: "Speichern unter …",
      saved: "Gespeichert: {path}",
      level: "Stufe",
      length: "Länge",
      format: "Format",
      size: "Größe",
      errorTitle: "Hat nicht geklappt",
      rerunFailed: "Die erneute Bearbeitung hat nicht geklappt: {error} Das vorige Ergebnis ist noch da.",
    },
    analysis: {
      title: "Spektrum",
      picture: "Spektrum vorher und nachher, 20 Hz bis 20 kHz",
      reduction: "Absenkung",
      pending: "Analyse läuft …",
      unavailable: "Analyse nicht verfügbar",
      unavailableText: "Anhören und speichern geht trotzdem.",
      loudness: "Lautheit",
      truePeak: "True Peak",
      bands: "Änderung je Band",
      bandMissing: "Liegt über der halben Abtastrate: nicht in der Datei",
      match: "Lautheit angleichen",
      matchDetail: "{side} {gain} dB",
      matchEqual: "Beide gleich laut",
      matchOff: "Pegel wie in den Dateien",
      matchWaiting: "Wartet auf die Messung",
      matchUnavailable: "Ohne Lautheitsmessung nicht möglich",
    },
    action: {
      process: "Datei bearbeiten",
      again: "Erneut bearbeiten",
      cancel: "Abbrechen",
    },
    ask: {
      unsavedCloseTitle: "Bearbeitete Datei vor dem Schließen speichern?",
      unsavedReplaceTitle: "Bearbeitete Datei zuerst speichern?",
      unsavedText: "Sie ist noch nicht gespeichert und geht sonst verloren.",
      discard: "Verwerfen",
      cancel: "Abbrechen",
      stopTitle: "Bearbeitung stoppen und schließen?",
      stopText: "Die Datei ist noch nicht fertig bearbeitet.",
      keepWorking: "Weiter bearbeiten",
      stopAndClose: "Stoppen und schließen",
      originalTitle: "Die geöffnete Datei ersetzen?",
      originalText: "Das ist die Datei, die du geöffnet hast; ihr unbearbeitetes Audio geht verloren.",
      replace: "Ersetzen",
      close: "Schließen",
    },
    shortcuts: {
      open: "Datei öffnen",
      save: "Ergebnis speichern unter …",
      playPause: "Wiedergabe starten oder anhalten",
      switchSide: "Zwischen Original und Bearbeitet wechseln",
      preset: "Intensität wählen (in den Karten)",
      escape: "Bearbeitung abbrechen, Menü oder Dialog schließen",
      close: "Fenster schließen",
      help: "Tastenkürzel anzeigen",
    },
    keys: {
      ctrl: "Strg",
      space: "Leertaste",
      arrows: "Pfeiltasten",
    },
    about: {
      version: "Version {version}",
      summary: "Zähmt scharfe, überhelle Höhen und Rauschen in fertigen Musikdateien. Alles bleibt auf deinem Rechner.",
      licence: "Lizenz: GNU General Public License, Version 3 oder neuer",
    },
    announce: {
      done: "Fertig bearbeitet: {name}",
      cancelled: "Bearbeitung abgebrochen.",
      error: "Hat nicht geklappt: {error}",
    },
    notify: {
      doneBody: "{name} ist bereit zum Anhören und Speichern.",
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
      shortcuts: "Keyboard shortcuts",
      about: "About Klarvo Audio",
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
      opensAfter: "Opens next: {name}",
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
      workingTime: "{elapsed} elapsed · about {left} left",
      workingEstimating: "{elapsed} elapsed · estimating time left …",
      doneTitle: "Processing complete",
      original: "Original",
      fixed: "Processed",
      originalReplaced: "The original file was replaced by the result.",
      save: "Save as …",
      saved: "Saved: {path}",
      level: "Level",
      length: "Length",
      format: "Format",
      size: "Size",
      errorTitle: "Something went wrong",
      rerunFailed: "Processing again did not work: {error} The previous result is still here.",
    },
    analysis: {
      title: "Spectrum",
      picture: "Spectrum before and after, 20 Hz to 20 kHz",
      reduction: "Reduction",
      pending: "Analysing …",
      unavailable: "Analysis unavailable",
      unavailableText: "You can still listen to and save the result.",
      loudness: "Loudness",
      truePeak: "True Peak",
      bands: "Change per band",
      bandMissing: "Above half the sample rate: not in the file",
      match: "Match loudness",
      matchDetail: "{side} {gain} dB",
      matchEqual: "Both equally loud",
      matchOff: "Levels as in the files",
      matchWaiting: "Waiting for the measurement",
      matchUnavailable: "Needs a loudness measurement",
    },
    action: {
      process: "Process file",
      again: "Process again",
      cancel: "Cancel",
    },
    ask: {
      unsavedCloseTitle: "Save the processed file before closing?",
      unsavedReplaceTitle: "Save the processed file first?",
      unsavedText: "It has not been saved yet and will otherwise be lost.",
      discard: "Discard",
      cancel: "Cancel",
      stopTitle: "Stop processing and close?",
      stopText: "The file has not finished processing.",
      keepWorking: "Keep processing",
      stopAndClose: "Stop and close",
      originalTitle: "Replace the file you opened?",
      originalText: "This is the file you opened; its unprocessed audio will be lost.",
      replace: "Replace",
      close: "Close",
    },
    shortcuts: {
      open: "Open a file",
      save: "Save the result as …",
      playPause: "Play or pause",
      switchSide: "Switch between Original and Processed",
      preset: "Choose the intensity (in the cards)",
      escape: "Cancel processing, close the menu or a dialog",
      close: "Close the window",
      help: "Show keyboard shortcuts",
    },
    keys: {
      ctrl: "Ctrl",
      space: "Space",
      arrows: "Arrow keys",
    },
    about: {
      version: "Version {version}",
      summary: "Tames harsh, over-bright highs and hiss in finished music files. Everything stays on your computer.",
      licence: "Licence: GNU General Public License, version 3 or later",
    },
    announce: {
      done: "Processing complete: {name}",
      cancelled: "Processing cancelled.",
      error: "Something went wrong: {error}",
    },
    notify: {
      doneBody: "{name} is ready to listen to and save.",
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

// What the shortcuts dialog lists: the key combinations (names of the `keys`
// group are translated, other keys are shown as they are), then what they do.
const SHORTCUT_ROWS = [
  [[["ctrl", "O"]], "shortcuts.open"],
  [[["ctrl", "S"]], "shortcuts.save"],
  [[["space"]], "shortcuts.playPause"],
  [[["A"]], "shortcuts.switchSide"],
  [[["arrows"]], "shortcuts.preset"],
  [[["Esc"]], "shortcuts.escape"],
  [[["ctrl", "Q"], ["ctrl", "W"]], "shortcuts.close"],
  [[["ctrl", "?"]], "shortcuts.help"],
];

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
  // The job's clock: when it started and its first and latest progress
  // ({ at, percent }), for the elapsed time and the estimate of time left.
  startedAt: null,
  firstProgress: null,
  lastProgress: null,
  // A re-run's failure, shown beside the earlier result it gave back.
  rerunError: null,
  // A file handed over by the shell while the page was busy, opened next.
  pendingOpen: null,
  // Whether the louder side of the A/B comparison plays turned down.
  levelMatch: true,
};

// Milliseconds of a steady clock; tests put their own in its place.
const clock = {
  now: () => (typeof performance !== "undefined" ? performance.now() : Date.now()),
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

/**
 * A number in the current language's format with `digits` decimals and a
 * true minus sign; `signed` also writes the plus of a rise.
 */
function formatNumber(value, digits, signed = false) {
  const text = new Intl.NumberFormat(state.language, {
    minimumFractionDigits: digits,
    maximumFractionDigits: digits,
    signDisplay: signed ? "exceptZero" : "auto",
  }).format(value);
  return text.replace(/-/g, "\u2212");
}

/** "44100 Hz" as "44,1 kHz" (or "44.1 kHz"); a text of another form stays as it is. */
function formatSampleRate(text) {
  const match = /^\s*(\d+(?:\.\d+)?)\s*Hz\s*$/i.exec(String(text || ""));
  if (!match) return String(text || "");
  const hertz = Number(match[1]);
  if (hertz < 1000) return `${formatHertz(hertz)} Hz`;
  return `${formatHertz(hertz / 1000)} kHz`;
}

function formatHertz(value) {
  return new Intl.NumberFormat(state.language, { maximumFractionDigits: 3 }).format(value);
}

/** A band's range: "20–250 Hz", "250 Hz–2 kHz", "8–12 kHz". */
function formatBand(fromHz, toHz) {
  const kilo = (hertz) => hertz >= 1000;
  const value = (hertz) => formatHertz(kilo(hertz) ? hertz / 1000 : hertz);
  const unit = (hertz) => (kilo(hertz) ? "kHz" : "Hz");
  if (kilo(fromHz) === kilo(toHz)) return `${value(fromHz)}\u2013${value(toHz)} ${unit(toHz)}`;
  return `${value(fromHz)} ${unit(fromHz)}\u2013${value(toHz)} ${unit(toHz)}`;
}

/** A measured level with one decimal, or a dash when there is none. */
function formatLevel(value, signed = false) {
  return value === null ? "\u2014" : formatNumber(value, 1, signed);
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

/** A parsed error as one line: the code's text, then the detail if any. */
function errorMessage(error) {
  const message = t(`errors.${error.code}`);
  return error.detail ? `${message} ${error.detail}` : message;
}

/** Of dropped paths, the first MP3 or M4A, else the first; null when none. */
function pickDroppedPath(paths) {
  if (!Array.isArray(paths) || paths.length === 0) return null;
  const audio = paths.find((path) => typeof path === "string" && DROPPABLE_AUDIO.test(path));
  return audio !== undefined ? audio : paths[0];
}

function baseName(path) {
  return String(path).replace(/\/+$/, "").split("/").pop();
}

/**
 * Seconds of work left at `now`, from the rate between the first and the
 * latest progress (ffmpeg's start-up before the first one does not count),
 * counting down between events; null until two events give a rate.
 */
function secondsLeft(first, last, now) {
  if (!first || !last || last.percent <= first.percent || last.at <= first.at) return null;
  const percentPerMs = (last.percent - first.percent) / (last.at - first.at);
  const left = (100 - last.percent) / percentPerMs - (now - last.at);
  return Math.max(0, left) / 1000;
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

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function render() {
  renderStaticTexts();
  renderPresets();
  renderFile();
  renderResult();
  renderActionBar();
  renderTitle();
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
  if (focused) focusPresetCard(focused);
}

function focusPresetCard(key) {
  const card = $("preset-grid").querySelector(`[data-preset="${key}"]`);
  if (card && !card.disabled) card.focus();
}

function presetCard(key) {
  const card = document.createElement("button");
  card.type = "button";
  card.className = "preset";
  card.setAttribute("role", "radio");
  card.setAttribute("aria-checked", String(key === state.preset));
  // One tab stop for the group: the chosen card; arrows move the choice.
  card.tabIndex = key === state.preset ? 0 : -1;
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

  // Empty, the drop zone is the button that opens a file. With a file its
  // own buttons do that: a button holding buttons confuses screen readers.
  const dropzone = $("dropzone");
  if (file) {
    if (document.activeElement === dropzone) $("file-change").focus();
    dropzone.removeAttribute("role");
    dropzone.removeAttribute("tabindex");
  } else {
    dropzone.setAttribute("role", "button");
    dropzone.tabIndex = 0;
  }
}

function renderResult() {
  show($("state-empty"), state.phase === "idle");
  show($("state-working"), state.phase === "working");
  show($("state-error"), state.phase === "error");
  show($("state-done"), state.phase === "done");

  if (state.phase === "working") renderWorking();
  if (state.phase === "error" && state.error) renderError(state.error);
  if (state.phase === "done" && state.result) renderDone(state.result);

  renderListenSwitch();

  const note = $("saved-note");
  const saved = state.phase === "done" && state.savedPath;
  note.classList.remove("failed");
  note.textContent = saved ? t("result.saved", { path: state.savedPath }) : "";
  show(note, Boolean(saved));
}

function renderWorking() {
  const ring = $("ring");
  ring.style.setProperty("--p", String(state.progress));
  ring.setAttribute("aria-valuenow", String(state.progress));
  ring.setAttribute("aria-valuetext", `${state.progress} %`);
  $("ring-percent").textContent = `${state.progress} %`;
  $("working-text").textContent = t("result.workingText", {
    name: state.file ? state.file.name : "",
    preset: presetLabel(state.preset),
  });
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
  const left = secondsLeft(state.firstProgress, state.lastProgress, now);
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
  const box = $("level-match");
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
  const original = $("listen-original");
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

// ---------------------------------------------------------------------------
// The analysis: what the processing changed, as the native side measured it

const finite = (value) => (typeof value === "number" && Number.isFinite(value) ? value : null);

/**
 * The answer of analyse_result as the page draws it, or null when it is no
 * analysis: loudness and true peak of both sides, the bands, and the
 * spectrum's points { hz, input, output } (levels null where not measured).
 */
function readAnalysis(data) {
  if (data === null || typeof data !== "object") return null;
  const side = (record) => ({
    loudness: finite(record ? record.loudnessLufs : null),
    truePeak: finite(record ? record.truePeakDbtp : null),
  });
  const bands = (Array.isArray(data.bands) ? data.bands : [])
    .filter((band) => band && finite(band.fromHz) !== null && finite(band.toHz) !== null)
    .map((band) => ({ fromHz: band.fromHz, toHz: band.toHz, changeDb: finite(band.changeDb) }));
  const spectrum = data.spectrum !== null && typeof data.spectrum === "object" ? data.spectrum : {};
  const list = (name) => (Array.isArray(spectrum[name]) ? spectrum[name] : []);
  const inputDb = list("inputDb");
  const outputDb = list("outputDb");
  const points = [];
  list("frequenciesHz").forEach((hz, at) => {
    // A little slack for frequencies rounded at the axis's ends.
    if (finite(hz) === null || hz < SPECTRUM_MIN_HZ * 0.99 || hz > SPECTRUM_MAX_HZ * 1.01) return;
    points.push({ hz, input: finite(inputDb[at]), output: finite(outputDb[at]) });
  });
  return { input: side(data.input), output: side(data.output), bands, points };
}

// Each result's analysis ({ status: "running" | "ready" | "failed" |
// "dropped", data }), kept beside the result record rather than in it.
const analyses = new WeakMap();

function analysisOf(result) {
  return result ? analyses.get(result) || null : null;
}

/**
 * Measures a result in the background. The answer only ever reaches the
 * result it was asked for, so a late one can never show beside a newer result.
 */
function startAnalysis(result) {
  const analysis = { status: "running", data: null };
  analyses.set(result, analysis);
  invoke("analyse_result", { input: result.file.path, output: result.outputPath })
    .then(
      (data) => {
        analysis.data = readAnalysis(data);
        analysis.status = analysis.data ? "ready" : "failed";
      },
      (error) => {
        // A newer job dropped it: a re-run that fails brings its result back
        // and asks again. Shown, it is no longer coming: unavailable.
        const dropped = errorText(error).startsWith("cancelled") && state.result !== result;
        analysis.status = dropped ? "dropped" : "failed";
      },
    )
    .then(() => {
      if (state.result !== result || state.phase !== "done" || analysisOf(result) !== analysis) return;
      renderResult();
      applyVolume();
    });
}

/** A result brought back without a finished analysis asks for one again. */
function resumeAnalysis(result) {
  const analysis = analysisOf(result);
  const status = analysis ? analysis.status : null;
  if (status !== "ready" && status !== "failed") startAnalysis(result);
}

/** The shown result goes: its measurement, still running, is stopped. */
function dropAnalysis() {
  const analysis = analysisOf(state.result);
  if (!analysis || analysis.status !== "running") return;
  analysis.status = "dropped";
  invoke("cancel_analysis", {}).catch(() => {});
}

/** Processed minus original loudness in LU, or null without both measured. */
function loudnessDifference(result) {
  const analysis = analysisOf(result);
  if (!analysis || analysis.status !== "ready") return null;
  const { input, output } = analysis.data;
  if (input.loudness === null || output.loudness === null) return null;
  return output.loudness - input.loudness;
}

/** The gain a side plays at: the louder one, with matching on, is turned down to the other. */
function sideGain(side) {
  if (state.phase !== "done" || !state.levelMatch) return 1;
  const difference = loudnessDifference(state.result);
  if (difference === null || Math.abs(difference) < SAME_LOUDNESS_LU) return 1;
  const louder = difference > 0 ? "fixed" : "original";
  return side === louder ? 10 ** (-Math.abs(difference) / 20) : 1;
}

// ---------------------------------------------------------------------------
// The spectrum picture

const SVG_NS = "http://www.w3.org/2000/svg";

function svgElement(tag, attributes) {
  const node = document.createElementNS(SVG_NS, tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, String(value));
  return node;
}

const coordinate = (value) => String(Math.round(value * 10) / 10);

function spectrumX(hz) {
  const share = Math.log(hz / SPECTRUM_MIN_HZ) / Math.log(SPECTRUM_MAX_HZ / SPECTRUM_MIN_HZ);
  return Math.min(1, Math.max(0, share)) * SPECTRUM_WIDTH;
}

/** The level axis: its top, rounded up to a tick, and its bottom. */
function spectrumScale(points) {
  const levels = points.flatMap((point) => [point.input, point.output]).filter((level) => level !== null);
  const loudest = levels.length > 0 ? Math.max(...levels) : -SPECTRUM_STEP_DB;
  const top = Math.ceil((loudest + 1) / SPECTRUM_STEP_DB) * SPECTRUM_STEP_DB + 0; // + 0: never -0
  return { top, bottom: top - SPECTRUM_RANGE_DB };
}

function spectrumY(level, scale) {
  const clamped = Math.min(scale.top, Math.max(scale.bottom, level));
  return ((scale.top - clamped) / SPECTRUM_RANGE_DB) * SPECTRUM_HEIGHT;
}

/** One side's curve; it breaks where a level is missing. */
function curvePath(points, side, scale) {
  let path = "";
  let drawing = false;
  for (const point of points) {
    if (point[side] === null) {
      drawing = false;
      continue;
    }
    path += `${drawing ? "L" : "M"}${coordinate(spectrumX(point.hz))} ${coordinate(spectrumY(point[side], scale))}`;
    drawing = true;
  }
  return path;
}

/** The area the processing took away: from the original's curve down to a lower processed one. */
function reductionPath(points, scale) {
  const runs = [[]];
  for (const point of points) {
    if (point.input === null || point.output === null) runs.push([]);
    else runs[runs.length - 1].push(point);
  }
  return runs
    .filter((run) => run.length > 1)
    .map((run) => {
      const upper = run.map((point) => [point.hz, point.input]);
      const lower = run.map((point) => [point.hz, Math.min(point.input, point.output)]).reverse();
      const corners = [...upper, ...lower].map(
        ([hz, level]) => `${coordinate(spectrumX(hz))} ${coordinate(spectrumY(level, scale))}`,
      );
      return `M${corners.join("L")}Z`;
    })
    .join("");
}

/** An axis label: the first with its unit ("20 Hz"), the rest short ("200", "2k"). */
function frequencyTick(hz, first) {
  if (first) return `${formatHertz(hz)} Hz`;
  return hz >= 1000 ? `${formatHertz(hz / 1000)}k` : formatHertz(hz);
}

/**
 * Draws both spectra into box: the curves and the reduction in an SVG that
 * stretches to the box (its lines keep their width), the axes' labels as
 * text placed over it, so that they keep their size at any width.
 */
function drawSpectrum(box, points) {
  const scale = spectrumScale(points);
  const svg = svgElement("svg", {
    viewBox: `0 0 ${SPECTRUM_WIDTH} ${SPECTRUM_HEIGHT}`,
    preserveAspectRatio: "none",
    "aria-hidden": "true",
    focusable: "false",
  });
  const line = (className, x1, y1, x2, y2) =>
    svgElement("line", {
      class: className,
      x1: coordinate(x1),
      y1: coordinate(y1),
      x2: coordinate(x2),
      y2: coordinate(y2),
      "vector-effect": "non-scaling-stroke",
    });
  const grid = svgElement("g", { class: "spectrum-grid" });
  for (const hz of SPECTRUM_GRID_HZ) grid.append(line("minor", spectrumX(hz), 0, spectrumX(hz), SPECTRUM_HEIGHT));
  for (const hz of SPECTRUM_LABELS_HZ) grid.append(line("major", spectrumX(hz), 0, spectrumX(hz), SPECTRUM_HEIGHT));
  const levels = [];
  for (let level = scale.top; level >= scale.bottom; level -= SPECTRUM_STEP_DB) levels.push(level);
  for (const level of levels) {
    const y = spectrumY(level, scale);
    grid.append(line("major", 0, y, SPECTRUM_WIDTH, y));
  }
  const path = (className, d) => svgElement("path", { class: className, d, "vector-effect": "non-scaling-stroke" });
  svg.append(grid);
  const reduction = reductionPath(points, scale);
  if (reduction) svg.append(path("spectrum-reduction", reduction));
  for (const [side, className] of [
    ["input", "spectrum-original"],
    ["output", "spectrum-processed"],
  ]) {
    const d = curvePath(points, side, scale);
    if (d) svg.append(path(className, d));
  }
  const plot = element("div", "spectrum-plot");
  plot.append(svg);

  const frequencies = element("div", "spectrum-axis hz");
  SPECTRUM_LABELS_HZ.forEach((hz, at) => {
    const label = element("span", "tick", frequencyTick(hz, at === 0));
    if (at === 0) label.classList.add("start");
    if (at === SPECTRUM_LABELS_HZ.length - 1) label.classList.add("end");
    label.style.left = `${coordinate((spectrumX(hz) / SPECTRUM_WIDTH) * 100)}%`;
    frequencies.append(label);
  });
  const decibels = element("div", "spectrum-axis db");
  for (const level of levels) {
    const label = element("span", "tick", formatNumber(level, 0));
    label.style.top = `${coordinate((spectrumY(level, scale) / SPECTRUM_HEIGHT) * 100)}%`;
    decibels.append(label);
  }
  box.replaceChildren(plot, frequencies, decibels, element("span", "spectrum-unit", "dB"));
}

// ---------------------------------------------------------------------------
// Announcements for screen readers

/** Says text once through the polite or the assertive ("alert") live region. */
function announce(text, urgency = "polite") {
  const region = $(urgency === "alert" ? "announce-alert" : "announce-polite");
  const other = $(urgency === "alert" ? "announce-polite" : "announce-alert");
  other.textContent = "";
  // The same text twice in a row is only read again after a change.
  if (region.textContent === text) region.textContent = "";
  region.textContent = text;
}

// ---------------------------------------------------------------------------
// The page's dialog: one question or note at a time, over everything

// The dialog on screen: its settle function, the answer Escape gives and the
// element that had the focus before it opened.
let dialog = null;

function dialogIsOpen() {
  return dialog !== null;
}

/**
 * Shows a dialog and answers the value of the button chosen (Escape gives
 * `cancel`). `buttons`: { value, label, kind: "primary" | "danger" | "plain",
 * isDefault } in reading order; the default one has the focus.
 */
function showDialog({ role = "alertdialog", title, body, buttons, cancel }) {
  if (dialog) closeDialog(dialog.cancel);
  const box = $("dialog");
  box.setAttribute("role", role);
  $("dialog-title").textContent = title;
  $("dialog-body").replaceChildren(...body);
  $("dialog-buttons").replaceChildren(...buttons.map(dialogButton));
  setPageInert(true);
  show($("dialog-layer"), true);

  return new Promise((resolve) => {
    dialog = { resolve, cancel, returnFocus: document.activeElement };
    const first = buttons.find((button) => button.isDefault) || buttons[0];
    $("dialog-buttons").querySelector(`[data-value="${first.value}"]`).focus();
  });
}

function dialogButton({ value, label, kind = "plain", isDefault = false }) {
  const button = element("button", `dialog-button ${kind}`, label);
  button.type = "button";
  button.dataset.value = value;
  if (isDefault) button.classList.add("default");
  button.addEventListener("click", () => closeDialog(value));
  return button;
}

function closeDialog(value) {
  if (!dialog) return;
  const { resolve, returnFocus } = dialog;
  dialog = null;
  show($("dialog-layer"), false);
  setPageInert(false);
  if (returnFocus && returnFocus.isConnected && typeof returnFocus.focus === "function") returnFocus.focus();
  resolve(value);
}

/** Everything behind the dialog is out of reach of keyboard and readers. */
function setPageInert(inert) {
  for (const region of document.querySelectorAll("body > header, body > main, body > footer")) {
    if (inert) region.setAttribute("inert", "");
    else region.removeAttribute("inert");
  }
}

/** Escape answers Cancel; Tab stays among the dialog's buttons. */
function onDialogKey(event) {
  if (event.key === "Escape") {
    event.preventDefault();
    closeDialog(dialog.cancel);
  } else if (event.key === "Tab") {
    event.preventDefault();
    const buttons = Array.from($("dialog-buttons").querySelectorAll("button"));
    const at = buttons.indexOf(document.activeElement);
    const step = event.shiftKey ? -1 : 1;
    const next = at < 0 ? (step > 0 ? 0 : buttons.length - 1) : (at + step + buttons.length) % buttons.length;
    buttons[next].focus();
  }
}

function paragraph(text, className) {
  return element("p", className || "dialog-text", text);
}

/** Asks before an unsaved result goes: "save", "discard" or "cancel". */
function askUnsavedResult(closing) {
  return showDialog({
    title: t(closing ? "ask.unsavedCloseTitle" : "ask.unsavedReplaceTitle"),
    body: [paragraph(t("ask.unsavedText"))],
    buttons: [
      { value: "cancel", label: t("ask.cancel") },
      { value: "discard", label: t("ask.discard"), kind: "danger" },
      { value: "save", label: t("result.save"), kind: "primary", isDefault: true },
    ],
    cancel: "cancel",
  });
}

/** Asks before closing stops a running job: "stop" or "keep". */
function askStopJob() {
  return showDialog({
    title: t("ask.stopTitle"),
    body: [paragraph(t("ask.stopText"))],
    buttons: [
      { value: "keep", label: t("ask.keepWorking"), kind: "primary", isDefault: true },
      { value: "stop", label: t("ask.stopAndClose"), kind: "danger" },
    ],
    cancel: "keep",
  });
}

/** Asks before the result replaces the opened file: "replace" or "cancel". */
function askReplaceOriginal() {
  return showDialog({
    title: t("ask.originalTitle"),
    body: [paragraph(t("ask.originalText"))],
    buttons: [
      { value: "cancel", label: t("ask.cancel"), isDefault: true },
      { value: "replace", label: t("ask.replace"), kind: "danger" },
    ],
    cancel: "cancel",
  });
}

function showShortcuts() {
  return showDialog({
    role: "dialog",
    title: t("menu.shortcuts"),
    body: [shortcutTable()],
    buttons: [{ value: "close", label: t("ask.close"), kind: "primary", isDefault: true }],
    cancel: "close",
  });
}

function shortcutTable() {
  const table = element("dl", "shortcut-list");
  for (const [combos, action] of SHORTCUT_ROWS) {
    const keys = element("dt");
    combos.forEach((combo, index) => {
      if (index > 0) keys.append(" ");
      const keyGroup = element("span", "combo");
      combo.forEach((key, at) => {
        if (at > 0) keyGroup.append("+");
        keyGroup.append(element("kbd", "", hasOwn(I18N.de.keys, key) ? t(`keys.${key}`) : key));
      });
      keys.append(keyGroup);
    });
    const row = element("div", "shortcut");
    row.append(keys, element("dd", "", t(action)));
    table.append(row);
  }
  return table;
}

function showAbout() {
  const logo = element("img", "about-logo");
  logo.src = "logo.png";
  logo.alt = "";
  const about = element("div", "about");
  about.append(
    logo,
    element("p", "about-name", PRODUCT_NAME),
    paragraph(appVersion ? t("about.version", { version: appVersion }) : "", "about-version"),
    paragraph(t("about.summary")),
    paragraph(t("about.licence"), "about-licence"),
  );
  return showDialog({
    role: "dialog",
    title: t("menu.about"),
    body: [about],
    buttons: [{ value: "close", label: t("ask.close"), kind: "primary", isDefault: true }],
    cancel: "close",
  });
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
  setPlayerVolume(userVolume);
}

// The player's volume as the user set it on its controls; a side turned
// down by the level match plays at a share of it.
let userVolume = 1;
// The volume the page itself gave the player last.
let pageVolume = 1;

function setPlayerVolume(volume) {
  const audio = $("audio");
  pageVolume = Math.min(1, Math.max(0, volume));
  if (audio.volume !== pageVolume) audio.volume = pageVolume;
}

/** The volume of the side that plays, matched or not. */
function applyVolume() {
  setPlayerVolume(userVolume * sideGain(state.listening));
}

/** A change on the player's own controls becomes the user's volume. */
function onVolumeChange() {
  const audio = $("audio");
  if (Math.abs(audio.volume - pageVolume) < 1e-6) return; // the page's own change
  const gain = sideGain(state.listening);
  userVolume = Math.min(1, gain > 0 ? audio.volume / gain : audio.volume);
  pageVolume = audio.volume;
}

function setLevelMatch(on) {
  state.levelMatch = Boolean(on);
  applyVolume();
  renderResult();
}

function clearResult() {
  dropAnalysis();
  stopAudio();
  state.result = null;
  state.error = null;
  state.savedPath = null;
  state.rerunError = null;
  state.progress = 0;
  state.listening = "fixed";
  state.phase = "idle";
}

function showError(error) {
  dropAnalysis();
  stopAudio();
  state.result = null;
  state.error = parseError(error);
  state.phase = "error";
  render();
}

/** A result of which no save has succeeded (a later failed one does not undo an earlier copy). */
function hasUnsavedResult() {
  return state.phase === "done" && state.result !== null && !state.result.savedTo;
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

/** An optional operation of the bridge; answers `fallback` when it is missing. */
function bridgeCall(name, fallback, ...args) {
  return Promise.resolve().then(() => {
    const api = bridge();
    return api && typeof api[name] === "function" ? api[name](...args) : fallback;
  });
}

/** A desktop notification; the shell shows it only when the window is not focused. */
function notifyUser(title, body) {
  bridgeCall("notify", null, { title, body }).catch(() => {});
}

/** Whether two paths name the same file on disk (the shell follows links). */
function isSameFile(first, second) {
  return bridgeCall("sameFile", first === second, first, second).then(
    (same) => same === true,
    () => first === second,
  );
}

function closeWindow() {
  bridgeCall("closeWindow", undefined).then(
    (answer) => {
      if (answer === undefined) window.close(); // a shell without closeWindow
    },
    () => window.close(),
  );
}

// ---------------------------------------------------------------------------
// Flows: actions that may ask before they act run one at a time

// The asking action under way, or null. A close request or a file handed
// over meanwhile waits for it to end.
let flow = null;
let closeAfterFlow = false;
// Set while a flow waits for inspect_file's answer ({ givenUp }).
let inspection = null;
// Set when closing stopped a job: the close goes on once the job answered.
let closeAfterJob = false;

/** Runs action unless another flow runs; answers its promise (or the running one's). */
function runFlow(action) {
  if (flow) return flow;
  const current = Promise.resolve()
    .then(action)
    .catch(() => {})
    .finally(() => {
      if (flow !== current) return; // given up by a close request (see requestClose)
      flow = null;
      afterFlow();
    });
  flow = current;
  return current;
}

function afterFlow() {
  if (closeAfterFlow) {
    closeAfterFlow = false;
    requestClose();
  } else {
    openPendingFile();
  }
}

/**
 * Asks whether an unsaved result may go, offering to save it first. Answers
 * true when nothing is lost: nothing to lose, discarded, or saved.
 */
async function confirmLosingResult(closing) {
  if (!hasUnsavedResult()) return true;
  const choice = await askUnsavedResult(closing);
  if (choice === "discard") return true;
  if (choice === "save") return saveResult();
  return false;
}

// ---------------------------------------------------------------------------
// Actions: files

async function loadFile(path) {
  if (state.phase === "working" || !path) return;
  const waiting = { givenUp: false };
  inspection = waiting;
  let info;
  try {
    info = await invoke("inspect_file", { path });
  } catch (error) {
    // An answer that arrives after a job started must not disturb the job.
    if (!waiting.givenUp && state.phase !== "working") showError(error);
    return;
  } finally {
    if (inspection === waiting) inspection = null;
  }
  if (waiting.givenUp || state.phase === "working") return;
  clearResult();
  state.file = info;
  render();
}

/** Loads path once an unsaved result may go. */
async function openFile(path) {
  if (state.phase === "working" || !path) return;
  if (!(await confirmLosingResult(false))) return;
  await loadFile(path);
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
  if (typeof path === "string" && path) await openFile(path);
}

/**
 * A file handed over by the shell (from the command line or a second launch),
 * opened exactly as if it had been chosen in the open dialog. While a job
 * runs or a question is open it waits, and the working block names it.
 */
function openPath(path) {
  if (typeof path !== "string" || !path) return Promise.resolve();
  if (state.phase === "working" || flow) {
    state.pendingOpen = path;
    if (state.phase === "working") renderResult();
    return Promise.resolve();
  }
  return runFlow(() => openFile(path));
}

function openPendingFile() {
  const path = state.pendingOpen;
  if (!path || state.phase === "working" || flow) return;
  state.pendingOpen = null;
  runFlow(() => openFile(path));
}

async function removeFile() {
  if (state.phase === "working") return;
  if (!(await confirmLosingResult(false))) return;
  clearResult();
  state.file = null;
  render();
}

async function resetAll() {
  if (state.phase === "working") return;
  if (!(await confirmLosingResult(false))) return;
  clearResult();
  state.file = null;
  state.preset = DEFAULT_PRESET;
  render();
}

// ---------------------------------------------------------------------------
// Actions: presets

function choosePreset(key) {
  if (state.phase === "working" || !PRESET_ORDER.includes(key)) return;
  state.preset = key;
  // The result panel keeps the earlier result; only the label may change.
  renderPresets();
  renderActionBar();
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

// ---------------------------------------------------------------------------
// Actions: processing

async function startProcessing() {
  if (!state.file || state.phase === "working") return;
  const file = state.file;
  const preset = state.preset;
  const previous = keepPreviousResult();

  stopAudio();
  state.result = null;
  state.error = null;
  state.savedPath = null;
  state.rerunError = null;
  state.progress = 0;
  state.phase = "working";
  startJobClock();
  render();
  announce(t("result.workingTitle"));

  let answer;
  try {
    answer = await invoke("process_file", { path: file.path, preset });
  } catch (error) {
    stopJobClock();
    if (errorText(error).startsWith("cancelled")) endCancelledJob(previous);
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
  state.result = {
    outputPath: answer.outputPath,
    suggestedName: answer.suggestedName,
    sizeBytes: answer.sizeBytes,
    preset: answer.preset,
    file: answer.file,
  };
  startAnalysis(state.result);
  state.progress = 100;
  state.phase = "done";
  state.listening = "fixed";
  render();
  refreshPlayerControls();
  setListening("fixed");
  announce(t("announce.done", { name: answer.suggestedName }));
  notifyUser(t("result.doneTitle"), t("notify.doneBody", { name: answer.suggestedName }));
}

function endCancelledJob(previous) {
  if (previous) {
    restoreResult(previous, null);
  } else {
    state.phase = "idle";
    state.progress = 0;
    render();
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
  state.result = previous.result;
  state.savedPath = previous.savedPath;
  state.listening = previous.result.originalReplaced ? "fixed" : previous.listening;
  state.error = null;
  state.rerunError = rerunError;
  state.progress = 100;
  state.phase = "done";
  resumeAnalysis(state.result);
  render();
  refreshPlayerControls();
  setListening(state.listening);
}

/**
 * The web view's own player controls miss a pause that happens while they
 * are hidden (the player stops when a job starts and the done block goes):
 * shown again they would offer Pause at 0:00. Built anew, they show the
 * player's true state.
 */
function refreshPlayerControls() {
  const audio = $("audio");
  audio.controls = false;
  void audio.offsetHeight; // lets the controls go before they come back
  audio.controls = true;
}

/** What waited for the job: a close request, else a handed-over file. */
function afterJob() {
  if (closeAfterJob) {
    closeAfterJob = false;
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
  jobTicker = setInterval(renderWorkingTime, CLOCK_TICK_MS);
}

function stopJobClock() {
  stopTicking();
  state.startedAt = null;
}

let jobTicker = null;

function stopTicking() {
  if (jobTicker !== null) clearInterval(jobTicker);
  jobTicker = null;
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

// ---------------------------------------------------------------------------
// Actions: listening

function setListening(side) {
  const result = state.result;
  if (!result) return;
  if (side === "original" && result.originalReplaced) return;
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
  applyVolume();

  // Read when the metadata is there: Space may change `playing` meanwhile.
  const restore = { position, playing, handler: null };
  restore.handler = () => {
    pendingRestore = null;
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
  pendingRestore = restore;
  audio.addEventListener("loadedmetadata", restore.handler, { once: true });
  audio.src = bridge().convertFileSrc(path);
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
  const audio = $("audio");
  if (state.phase !== "done" || !audio.getAttribute("src")) return false;
  if (pendingRestore) {
    pendingRestore.playing = !pendingRestore.playing; // applies once it has loaded
  } else if (audio.paused) {
    const started = audio.play();
    if (started && typeof started.catch === "function") started.catch(() => {});
  } else {
    audio.pause();
  }
  return true;
}

// ---------------------------------------------------------------------------
// Actions: saving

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
    const destination = await bridge().saveDialog({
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

/** Shown at once, without a redraw: the next redraw takes it away again. */
function showSaveFailure(error) {
  const note = $("saved-note");
  const glyph = element("span", "note-icon");
  glyph.innerHTML = icon("alert");
  note.replaceChildren(glyph, element("span", "", errorMessage(error)));
  note.classList.add("failed");
  show(note, true);
  announce(note.textContent, "alert");
}

// ---------------------------------------------------------------------------
// Actions: closing

/**
 * The window is asked to close (its close button, through the shell, or the
 * keyboard). Nothing to lose: it closes. Otherwise the page asks first and
 * closes on the answer. Answers "asking" or "closing" to the shell.
 */
function requestClose() {
  if (flow && flow === closingFlow) return "asking"; // its question is on screen already
  if (flow && inspection && !dialog) {
    // Closing does not wait for an inspection, which may take long (a slow
    // or hanging disk): the file is not opened and its answer is ignored.
    inspection.givenUp = true;
    inspection = null;
    flow = null;
  }
  if (flow) {
    // A question on screen gives way; the close request comes next.
    closeAfterFlow = true;
    if (dialog) closeDialog(dialog.cancel);
    return "asking";
  }
  if (state.phase !== "working" && !hasUnsavedResult()) {
    closeWindow();
    return "closing";
  }
  closingFlow = runFlow(closeFlow);
  return "asking";
}

let closingFlow = null;

async function closeFlow() {
  if (state.phase === "working") {
    if ((await askStopJob()) !== "stop") return;
    if (state.phase === "working") {
      // The job's answer decides what comes next (afterJob): a result that
      // came back or arrived meanwhile is asked about before the window goes.
      closeAfterJob = true;
      cancelProcessing();
      return;
    }
  }
  if (await confirmLosingResult(true)) closeWindow();
}

// ---------------------------------------------------------------------------
// Menu and drag and drop

function toggleMenu(open) {
  const menu = $("menu");
  const visible = typeof open === "boolean" ? open : menu.classList.contains("hidden");
  show(menu, visible);
  $("menu-button").setAttribute("aria-expanded", String(visible));
}

function menuIsOpen() {
  return !$("menu").classList.contains("hidden");
}

function menuItems() {
  return Array.from($("menu").querySelectorAll('[role="menuitem"]'));
}

/** Up and down, Home and End move among the menu's items. */
function onMenuKey(event) {
  const items = menuItems();
  const at = items.indexOf(document.activeElement);
  let next = null;
  if (event.key === "ArrowDown") next = (at + 1) % items.length;
  else if (event.key === "ArrowUp") next = at < 0 ? items.length - 1 : (at - 1 + items.length) % items.length;
  else if (event.key === "Home") next = 0;
  else if (event.key === "End") next = items.length - 1;
  if (next === null) return;
  event.preventDefault();
  items[next].focus();
}

function showDragOverlay(visible) {
  if (visible && (state.phase === "working" || flow)) return;
  show($("drag-overlay"), visible);
}

function onDrop(event) {
  showDragOverlay(false);
  const payload = event ? event.payload : undefined;
  const path = pickDroppedPath(payload ? payload.paths : undefined);
  if (path && state.phase !== "working") runFlow(() => openFile(path));
}

// ---------------------------------------------------------------------------
// Keyboard

// Page-wide keys. `ctrl` must match; Shift is free (Ctrl+? needs it on most
// layouts); Alt and Meta never take part. `controls: false`: not on buttons
// and the player, which use the key themselves. A key whose action answers
// false did nothing and keeps its default.
const KEYS = [
  { key: "o", ctrl: true, run: () => runFlow(chooseFile) },
  { key: "s", ctrl: true, run: () => runFlow(saveResult) },
  { key: "q", ctrl: true, run: requestClose },
  { key: "w", ctrl: true, run: requestClose },
  { key: "?", ctrl: true, run: () => runFlow(showShortcuts) },
  { key: " ", ctrl: false, controls: false, run: togglePlayback },
  { key: "a", ctrl: false, run: toggleListening },
];

function onKeyDown(event) {
  if (dialogIsOpen()) {
    onDialogKey(event);
    return;
  }
  if (event.key === "Escape") {
    onEscape(event);
    return;
  }
  if (event.altKey || event.metaKey || event.defaultPrevented) return;
  const key = String(event.key).toLowerCase();
  const entry = KEYS.find((candidate) => candidate.key === key && candidate.ctrl === event.ctrlKey);
  if (!entry || isTextField(event.target)) return;
  if (entry.controls === false && isControl(event.target)) return;
  if (entry.run() !== false) event.preventDefault();
}

/** Escape closes the menu, else cancels a running job (guarded as the button). */
function onEscape(event) {
  if (menuIsOpen()) {
    const hadFocus = $("menu").contains(document.activeElement);
    toggleMenu(false);
    if (hadFocus) $("menu-button").focus();
  } else if (state.phase === "working") {
    event.preventDefault();
    cancelFromUser();
  }
}

function isTextField(target) {
  return Boolean(
    closest(target, 'input:not([type="checkbox"]), textarea, select, [contenteditable=""], [contenteditable="true"]'),
  );
}

/** Buttons, switches and the player keep Space for themselves. */
function isControl(target) {
  return Boolean(
    closest(target, 'button, audio, a[href], input, [role="button"], [role="radio"], [role="menuitem"]'),
  );
}

// ---------------------------------------------------------------------------
// Wiring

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

  const dropzone = $("dropzone");
  dropzone.addEventListener("click", (event) => {
    if (closest(event.target, "#file-remove")) runFlow(removeFile);
    else runFlow(chooseFile);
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
  $("level-match").addEventListener("change", (event) => setLevelMatch(event.target.checked));
  $("audio").addEventListener("volumechange", onVolumeChange);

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

// The version text of the shell, once it answered; the about dialog shows it.
let appVersion = "";

async function showVersion() {
  try {
    const version = await bridge().getVersion();
    appVersion = String(version);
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

// ---------------------------------------------------------------------------
// Start

const KlarvoPage = {
  DEFAULT_PRESET,
  PRESET_ORDER,
  PRESET_ICONS,
  LANGUAGE_KEY,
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
  formatNumber,
  formatSampleRate,
  formatBand,
  parseError,
  pickDroppedPath,
  secondsLeft,
  icon,
  openPath,
  requestClose,
};

if (typeof module !== "undefined" && module.exports) {
  module.exports = KlarvoPage;
} else {
  init();
}
