// The document: elements by id (typed where the page uses their own
// properties), shown and hidden, built and searched.

/**
 * @param {string} id
 * @returns {HTMLElement}
 */
const $ = (id) => document.getElementById(id);

/** The page's one audio player. */
function audioPlayer() {
  return /** @type {HTMLAudioElement} */ ($("audio"));
}

/** @param {string} id */
function buttonById(id) {
  return /** @type {HTMLButtonElement} */ ($(id));
}

/** @param {string} id */
function inputById(id) {
  return /** @type {HTMLInputElement} */ ($(id));
}

/**
 * @param {Element} element
 * @param {boolean} visible
 */
function show(element, visible) {
  element.classList.toggle("hidden", !visible);
}

/**
 * @param {string} tag
 * @param {string} [className]
 * @param {string} [text]
 * @returns {HTMLElement}
 */
function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

/**
 * The nearest element from target up that matches selector, or null (also
 * for targets that are not elements).
 * @param {EventTarget | null} target
 * @param {string} selector
 * @returns {HTMLElement | null}
 */
function closest(target, selector) {
  const node = /** @type {any} */ (target);
  return node && typeof node.closest === "function" ? node.closest(selector) : null;
}
