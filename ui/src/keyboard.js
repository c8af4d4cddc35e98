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
  { key: " ", ctrl: false, controls: false, run: () => toggleAuditionPlayback() || togglePlayback() },
  { key: "a", ctrl: false, run: () => toggleAuditionSide() || toggleListening() },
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
