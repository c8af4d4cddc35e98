// Drawing: the regions of the page redrawn from the state record.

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
  for (const element of /** @type {NodeListOf<HTMLElement>} */ (document.querySelectorAll("[data-i18n]"))) {
    element.textContent = t(element.dataset.i18n);
  }
  // Their tooltips are the page's own (tooltip.js), not the web view's.
  for (const element of /** @type {NodeListOf<HTMLElement>} */ (document.querySelectorAll("[data-i18n-title]"))) {
    element.setAttribute("aria-label", t(element.dataset.i18nTitle));
  }
}

function renderPresets() {
  const grid = $("preset-grid");
  // Replacing a card drops keyboard focus; give it back to the same card.
  const focused = grid.contains(document.activeElement) ? /** @type {HTMLElement} */ (document.activeElement).dataset.preset : null;
  const fresh = PRESET_ORDER.map(presetCard);
  const shown = Array.from(grid.children);
  // Only the cards that look different are replaced: a card replaced under
  // a pressed mouse button would lose its click.
  if (shown.length !== fresh.length) grid.replaceChildren(...fresh);
  else fresh.forEach((card, at) => !card.isEqualNode(shown[at]) && shown[at].replaceWith(card));
  if (focused && !grid.contains(document.activeElement)) focusPresetCard(focused);
}

function focusPresetCard(key) {
  const card = /** @type {HTMLButtonElement | null} */ ($("preset-grid").querySelector(`[data-preset="${key}"]`));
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

  const badges = element("span", "badges");
  const suggestion = currentSuggestion();
  if (suggestion && suggestion.preset === key) {
    card.dataset.suggested = "true";
    const badge = element("span", "badge suggested", t("preset.suggested"));
    badge.title = suggestionReason(suggestion);
    badges.append(badge);
  }
  if (key === "balanced") {
    const badge = element("span", "badge", t("preset.recommended"));
    badge.title = badge.textContent;
    badges.append(badge);
  }
  if (badges.childElementCount > 0) card.append(badges);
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
  buttonById("file-change").disabled = working;
  buttonById("file-remove").disabled = working;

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
