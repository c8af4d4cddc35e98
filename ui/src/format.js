// Formatting numbers, sizes, times and errors for display, and parsing what the shell answers.

/**
 * @param {number} seconds
 * @returns {string}
 */
function formatDuration(seconds) {
  const value = typeof seconds === "number" && Number.isFinite(seconds) ? seconds : 0;
  const total = Math.max(0, Math.round(value));
  const minutes = Math.floor(total / 60);
  const rest = total % 60;
  return `${String(minutes).padStart(2, "0")}:${String(rest).padStart(2, "0")}`;
}

/**
 * @param {number} bytes
 * @returns {string}
 */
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

/**
 * "44100 Hz" as "44,1 kHz" (or "44.1 kHz"); a text of another form stays as it is.
 * @param {string} text
 * @returns {string}
 */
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

/**
 * A band's range: "20–250 Hz", "250 Hz–2 kHz", "8–12 kHz".
 * @param {number} fromHz
 * @param {number} toHz
 * @returns {string}
 */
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

/** The lines of an error as the shell answers it: the code, then the detail. */
function errorLines(error) {
  return errorText(error).split(/\r\n|\n|\r/);
}

/**
 * An error as the shell answers it ("code", or "code", a line feed and a
 * detail) split into a code the catalogue knows and its detail; anything
 * else is "unknown" with the whole text as detail.
 * @param {unknown} error
 * @returns {{ code: string, detail: string }}
 */
function parseError(error) {
  const [first, ...rest] = errorLines(error);
  if (hasOwn(I18N.de.errors, first)) {
    return { code: first, detail: rest.join("\n").trim() };
  }
  return { code: "unknown", detail: errorText(error) };
}

/** Whether a command ended because it was cancelled (by the user or a newer job). */
function isCancelled(error) {
  return errorLines(error)[0] === "cancelled";
}

/**
 * A parsed error as one line: the code's text, then the detail if any.
 * @param {PageError} error
 * @returns {string}
 */
function errorMessage(error) {
  const message = t(`errors.${error.code}`);
  return error.detail ? `${message} ${error.detail}` : message;
}

/**
 * Of dropped paths, the first MP3 or M4A, else the first; null when none.
 * @param {string[]} paths
 * @returns {string | null}
 */
function pickDroppedPath(paths) {
  if (!Array.isArray(paths) || paths.length === 0) return null;
  const audio = paths.find((path) => typeof path === "string" && DROPPABLE_AUDIO.test(path));
  return audio !== undefined ? audio : paths[0];
}

function baseName(path) {
  return String(path).replace(/\/+$/, "").split("/").pop();
}
