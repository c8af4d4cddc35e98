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

// Controls redraw on every event of a job or the player. A write that
// changes nothing still costs a repaint, and one that replaces a node under
// a pressed mouse button loses the click: the browser only clicks where the
// press and the release share a node.

/**
 * @param {Element} element
 * @param {string} name
 * @param {string} value
 */
function setChangedAttribute(element, name, value) {
  if (element.getAttribute(name) !== value) element.setAttribute(name, value);
}

/**
 * @param {Element} element
 * @param {string} text
 */
function setChangedText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

/**
 * Draws the icon `key` into `holder` unless it shows that one already.
 * @param {HTMLElement} holder
 * @param {string} key
 */
function setChangedIcon(holder, key) {
  if (holder.dataset.icon === key && holder.firstElementChild) return;
  holder.dataset.icon = key;
  holder.innerHTML = icon(key);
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
