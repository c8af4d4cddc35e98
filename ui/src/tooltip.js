// Tooltips of the top bar's buttons, drawn by the page: the web view's own
// ones are cut off at the window's edge, and these buttons sit at the edge.
// One shows after a short wait under the pointer and at once on keyboard
// focus; it goes with the pointer, the focus, a press or Escape. The button's
// accessible name already says the same, so screen readers skip it.

const TOOLTIP_DELAY_MS = 500;
// Kept free between the tooltip and the window's edges, and its button.
const TOOLTIP_MARGIN = 8;
const TOOLTIP_GAP = 6;

/**
 * Where a tooltip of `size` goes for a button at `anchor` in a window of
 * `viewport`: centred below the button, moved sideways to stay inside the
 * window, above the button when there is no room below.
 * @param {{ left: number, top: number, right: number, bottom: number }} anchor
 * @param {{ width: number, height: number }} size
 * @param {{ width: number, height: number }} viewport
 * @returns {{ left: number, top: number, above: boolean }}
 */
function placeTooltip(anchor, size, viewport) {
  const centred = (anchor.left + anchor.right) / 2 - size.width / 2;
  const rightmost = viewport.width - TOOLTIP_MARGIN - size.width;
  const left = Math.max(TOOLTIP_MARGIN, Math.min(centred, rightmost));
  const below = anchor.bottom + TOOLTIP_GAP;
  const above = below + size.height > viewport.height - TOOLTIP_MARGIN && anchor.top - TOOLTIP_GAP - size.height >= 0;
  return { left, top: above ? anchor.top - TOOLTIP_GAP - size.height : below, above };
}

const tooltipState = {
  /** @type {HTMLElement | null} the button whose tooltip shows or is about to */
  anchor: null,
  /** @type {ReturnType<typeof setTimeout> | null} */
  timer: null,
};

/**
 * Shows the tooltip of `anchor` (its data-i18n-title text) now.
 * @param {HTMLElement} anchor
 */
function showTooltip(anchor) {
  clearTooltipTimer();
  tooltipState.anchor = anchor;
  // An open menu is where the tooltip would go, and says more.
  if (anchor.getAttribute("aria-expanded") === "true") return show($("tooltip"), false);
  const tip = $("tooltip");
  tip.textContent = t(anchor.dataset.i18nTitle || "");
  // Measured at the window's left edge, where nothing narrows it.
  tip.style.left = "0px";
  tip.style.top = "0px";
  show(tip, true);
  const box = anchor.getBoundingClientRect();
  const place = placeTooltip(box, { width: tip.offsetWidth, height: tip.offsetHeight }, {
    width: document.documentElement.clientWidth,
    height: document.documentElement.clientHeight,
  });
  tip.style.left = `${place.left}px`;
  tip.style.top = `${place.top}px`;
  tip.classList.toggle("above", place.above);
}

function hideTooltip() {
  clearTooltipTimer();
  tooltipState.anchor = null;
  show($("tooltip"), false);
}

function clearTooltipTimer() {
  if (tooltipState.timer !== null) clearTimeout(tooltipState.timer);
  tooltipState.timer = null;
}

/**
 * Whether focus came by keyboard (the focus ring shows), which shows the
 * tooltip at once. Engines without :focus-visible count every focus.
 * @param {HTMLElement} element
 */
function focusedByKeyboard(element) {
  try {
    return element.matches(":focus-visible");
  } catch {
    return true;
  }
}

function bindTooltips() {
  const titled = (target) => closest(target, "[data-i18n-title]");
  document.addEventListener("mouseover", (event) => {
    const anchor = titled(event.target);
    if (!anchor || anchor === tooltipState.anchor) return;
    hideTooltip();
    tooltipState.anchor = anchor;
    tooltipState.timer = setTimeout(() => showTooltip(anchor), TOOLTIP_DELAY_MS);
  });
  document.addEventListener("mouseout", (event) => {
    const anchor = titled(event.target);
    const into = /** @type {MouseEvent} */ (event).relatedTarget;
    if (anchor && anchor === tooltipState.anchor && !anchor.contains(/** @type {Node | null} */ (into))) hideTooltip();
  });
  document.addEventListener("focusin", (event) => {
    const anchor = titled(event.target);
    if (anchor && focusedByKeyboard(anchor)) showTooltip(anchor);
  });
  document.addEventListener("focusout", (event) => {
    if (titled(event.target) === tooltipState.anchor) hideTooltip();
  });
  // A press of its button, by pointer or key, answers what it would say.
  document.addEventListener("click", hideTooltip, true);
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape" && tooltipState.anchor) hideTooltip();
  });
  window.addEventListener("blur", hideTooltip);
}
