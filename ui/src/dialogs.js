// The page's dialog: one question or note at a time, over everything.

// What the shortcuts dialog lists: the key combinations (names of the `keys`
// group are translated, other keys are shown as they are), then what they do.
/** @type {Array<[string[][], string]>} */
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

function dialogIsOpen() {
  return state.dialog !== null;
}

/**
 * Shows a dialog and answers the value of the button chosen (Escape gives
 * `cancel`). `buttons`: { value, label, kind: "primary" | "danger" | "plain",
 * isDefault } in reading order; the default one has the focus.
 */
function showDialog({ role = "alertdialog", title, body, buttons, cancel }) {
  if (state.dialog) closeDialog(state.dialog.cancel);
  const box = $("dialog");
  box.setAttribute("role", role);
  $("dialog-title").textContent = title;
  $("dialog-body").replaceChildren(...body);
  $("dialog-buttons").replaceChildren(...buttons.map(dialogButton));
  setPageInert(true);
  show($("dialog-layer"), true);

  return new Promise((resolve) => {
    state.dialog = { resolve, cancel, returnFocus: document.activeElement };
    const first = buttons.find((button) => button.isDefault) || buttons[0];
    /** @type {HTMLButtonElement} */ ($("dialog-buttons").querySelector(`[data-value="${first.value}"]`)).focus();
  });
}

function dialogButton({ value, label, kind = "plain", isDefault = false }) {
  const button = /** @type {HTMLButtonElement} */ (element("button", `dialog-button ${kind}`, label));
  button.type = "button";
  button.dataset.value = value;
  if (isDefault) button.classList.add("default");
  button.addEventListener("click", () => closeDialog(value));
  return button;
}

function closeDialog(value) {
  if (!state.dialog) return;
  const { resolve, returnFocus } = state.dialog;
  state.dialog = null;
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
    closeDialog(state.dialog.cancel);
  } else if (event.key === "Tab") {
    event.preventDefault();
    const buttons = Array.from($("dialog-buttons").querySelectorAll("button"));
    const at = buttons.indexOf(/** @type {HTMLButtonElement} */ (document.activeElement));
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
  const logo = /** @type {HTMLImageElement} */ (element("img", "about-logo"));
  logo.src = "logo.png";
  logo.alt = "";
  const about = element("div", "about");
  about.append(
    logo,
    element("p", "about-name", PRODUCT_NAME),
    paragraph(state.appVersion ? t("about.version", { version: state.appVersion }) : "", "about-version"),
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
