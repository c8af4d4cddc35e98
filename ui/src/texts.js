// Texts of the catalogue (texts.json) in the chosen language.

const hasOwn = (object, key) =>
  object !== null && typeof object === "object" && Object.prototype.hasOwnProperty.call(object, key);

/**
 * Text of a dotted key in the current language, placeholders filled.
 * @param {string} key e.g. "result.doneTitle"
 * @param {Record<string, string | number>} [values] what fills {name} placeholders
 * @returns {string}
 */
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

/**
 * "de" or "en" from the stored choice and the preferred language tag.
 * @param {string | null | undefined} stored
 * @param {string | null | undefined} preferred
 * @returns {"de" | "en"}
 */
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

/**
 * @param {string} key
 * @returns {string}
 */
function presetLabel(key) {
  return t(`presets.${key}.label`);
}
