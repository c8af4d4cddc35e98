// The stored document: structure, starting states, German texts and the
// rules of the page's security policy (no inline script, no inline handlers).
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { JSDOM } = require("jsdom");
const { withPage } = require("./harness.js");
const { I18N, t, PRESET_ORDER } = require("./page_script.js").page;

const HTML = fs.readFileSync(path.join(__dirname, "..", "..", "ui", "index.html"), "utf8");
// The document as stored, before any script ran.
const stored = new JSDOM(HTML).window.document;
const $ = (id) => stored.getElementById(id);
const hidden = (id) => $(id).classList.contains("hidden");

test("the document's frame: language, title, style sheet, logo, script last", () => {
  assert.equal(stored.documentElement.lang, "de");
  assert.equal(stored.title, "Klarvo Audio");
  assert.equal(stored.querySelector('link[rel="stylesheet"]').getAttribute("href"), "style.css");
  const logo = stored.querySelector(".topbar img");
  assert.deepEqual([logo.getAttribute("src"), logo.getAttribute("width"), logo.getAttribute("height"), logo.getAttribute("alt")],
    ["logo.png", "26", "26", ""]);
  const scripts = stored.querySelectorAll("script");
  assert.equal(scripts.length, 1);
  assert.equal(scripts[0].getAttribute("src"), "app.js");
  assert.equal(stored.body.lastElementChild, scripts[0]);
  assert.deepEqual([...stored.body.children].map((e) => e.tagName.toLowerCase() + (e.className ? `.${e.className.split(" ")[0]}` : "")),
    ["header.topbar", "main.workspace", "footer.actionbar", "div.drag-overlay", "div.dialog-layer", "div.tooltip",
      "div.announcer", "script"]);
});

test("nothing inline that the security policy would block or that styles by attribute", () => {
  for (const element of stored.querySelectorAll("*")) {
    for (const attribute of element.attributes) {
      assert.doesNotMatch(attribute.name, /^on/, `${element.tagName} ${attribute.name}`);
      assert.notEqual(attribute.name, "style", element.tagName);
    }
  }
  assert.equal(stored.querySelectorAll("script:not([src]), style").length, 0);
  assert.doesNotMatch(HTML, /javascript:/i);
});

test("every element the script uses is there, in its starting state", () => {
  const startsHidden = ["menu", "dropzone-file", "state-working", "state-error", "state-done", "error-detail",
    "saved-note", "done-foot", "saved-row", "show-folder", "folder-failed", "tooltip", "bar-progress", "drag-overlay", "working-pending", "rerun-note", "dialog-layer"];
  const startsShown = ["dropzone-empty", "state-empty"];
  const others = ["language-button", "menu-button", "menu-open", "menu-reset", "menu-version", "dropzone",
    "file-name", "file-meta", "file-change", "file-remove", "preset-grid", "result", "ring", "ring-percent",
    "working-text", "error-title", "error-text", "done-name", "metrics", "listen-original", "listen-fixed",
    "audio", "save-button", "summary-icon", "summary-preset", "summary-file", "bar-fill", "process-button",
    "process-label", "file-title", "preset-title", "result-title", "menu-shortcuts", "menu-about", "working-title",
    "working-time", "dialog", "dialog-title", "dialog-body", "dialog-buttons", "announce-polite", "announce-alert"];
  for (const id of startsHidden) assert.equal(hidden(id), true, id);
  for (const id of [...startsShown, ...others]) assert.equal($(id) !== null && !hidden(id), true, id);

  assert.equal($("ring-percent").textContent, "0 %");
  assert.equal($("menu-version").textContent, "Klarvo Audio");
  assert.equal($("summary-preset").textContent, "Balanced");
  assert.equal($("process-label").textContent, "Datei bearbeiten");
  assert.equal($("process-button").disabled, true);
  assert.equal($("preset-grid").children.length, 0);
  assert.equal($("listen-fixed").classList.contains("active"), true);
  assert.equal($("listen-original").classList.contains("active"), false);
  assert.equal($("audio").hasAttribute("controls"), true);
  assert.equal($("audio").getAttribute("preload"), "metadata");
  assert.equal($("error-detail").tagName, "PRE");
  assert.equal($("metrics").tagName, "DL");
});

test("roles, labels and focus order of the interactive parts", () => {
  const cases = [
    ["menu", "role", "menu"],
    ["menu-open", "role", "menuitem"],
    ["menu-reset", "role", "menuitem"],
    ["menu-shortcuts", "role", "menuitem"],
    ["menu-about", "role", "menuitem"],
    ["ring", "role", "progressbar"],
    ["ring", "aria-valuemin", "0"],
    ["ring", "aria-valuemax", "100"],
    ["ring", "aria-labelledby", "working-title"],
    ["bar-progress", "aria-hidden", "true"],
    ["dialog", "aria-modal", "true"],
    ["dialog", "aria-labelledby", "dialog-title"],
    ["announce-polite", "aria-live", "polite"],
    ["announce-alert", "role", "alert"],
    ["announce-alert", "aria-live", "assertive"],
    ["dropzone", "role", "button"],
    ["dropzone", "tabindex", "0"],
    ["preset-grid", "role", "radiogroup"],
    ["menu-button", "aria-haspopup", "true"],
    ["menu-button", "aria-expanded", "false"],
  ];
  for (const [id, attribute, value] of cases) assert.equal($(id).getAttribute(attribute), value, `${id} ${attribute}`);
  assert.equal($("listen-original").parentElement.getAttribute("role"), "group");
  assert.equal($("listen-fixed").parentElement, $("listen-original").parentElement);
  assert.ok($("menu-button").closest(".menu-wrap").contains($("menu")));
  assert.equal($("language-button").classList.contains("accent"), true);
  assert.equal($("language-button").hasAttribute("title"), false, "titles come with the first drawing");

  const panels = [...stored.querySelectorAll("main.workspace > section.panel")];
  assert.deepEqual(panels.map((p) => p.getAttribute("aria-labelledby")), ["file-title", "preset-title", "result-title"]);
  assert.deepEqual(panels.map((p) => p.querySelector("h2.panel-title .step").textContent), ["01", "02", "03"]);
  assert.deepEqual(panels.map((p) => p.querySelector("h2").id), ["file-title", "preset-title", "result-title"]);
  for (const button of stored.querySelectorAll("button")) assert.equal(button.getAttribute("type"), "button", button.id);
});

test("static texts name their keys and already hold the German text", () => {
  const keys = [...stored.querySelectorAll("[data-i18n]")].map((e) => e.dataset.i18n);
  assert.deepEqual([...new Set(keys)].sort(), ["analysis.bands", "analysis.match", "analysis.pending",
    "analysis.reduction", "analysis.title", "analysis.unavailable", "analysis.unavailableText", "audition.place",
    "audition.title", "file.change", "file.choose", "file.dropHere", "file.limit",
    "file.local", "file.remove", "file.title", "menu.about", "menu.open", "menu.reset", "menu.shortcuts",
    "preset.title", "result.doneTitle",
    "result.emptyText", "result.emptyTitle", "result.fixed", "result.folderFailed", "result.original", "result.save",
    "result.showInFolder", "result.title",
    "result.workingTitle"]);
  for (const element of stored.querySelectorAll("[data-i18n]")) {
    assert.equal(element.children.length, 0, `${element.dataset.i18n} holds only its text`);
    assert.equal(element.textContent, t(element.dataset.i18n), element.dataset.i18n);
  }
  const titled = [...stored.querySelectorAll("[data-i18n-title]")].map((e) => [e.id, e.dataset.i18nTitle]);
  assert.deepEqual(titled, [["language-button", "top.language"], ["menu-button", "top.menu"]]);
  assert.equal(I18N.de.action.process, $("process-label").textContent);
});

test("glyph slots name known glyphs, including the process button's three", () => {
  const glyphs = [...stored.querySelectorAll("[data-icon]")].map((e) => e.dataset.icon);
  const expected = ["languages", "menu", "folder", "rotate", "keyboard", "info", "plus", "swap", "x", "lock", "inbox", "headphones", "play", "alert", "check",
    "download", "folder", "wand", "arrow", "download"];
  assert.deepEqual(glyphs, expected);
  const button = $("process-button");
  assert.deepEqual([...button.children].map((e) => e.dataset.icon || e.id), ["wand", "process-label", "arrow"]);
  assert.equal(button.lastElementChild.classList.contains("trailing"), true);
});

test("the started page fills glyphs and cards and reports no script error", async () => {
  await withPage({}, async (page) => {
    for (const element of page.document.querySelectorAll("[data-icon]")) {
      assert.equal(element.firstElementChild?.tagName.toLowerCase(), "svg", element.dataset.icon);
    }
    const cards = [...page.$("preset-grid").children];
    assert.deepEqual(cards.map((c) => c.dataset.preset), PRESET_ORDER);
    const balanced = page.card("balanced");
    assert.deepEqual([...balanced.children].map((c) => c.tagName.toLowerCase() + (c.className ? `.${c.className}` : "")),
      ["span.badges", "span.radio", "span.preset-icon", "strong", "small"]);
    assert.equal(balanced.querySelector(".badge").textContent, "Empfohlen");
    assert.equal(page.glyphOf(balanced.querySelector(".radio")), "check");
    assert.equal(balanced.querySelector("[data-icon]").dataset.icon, "sliders");
    assert.equal(page.card("gentle").querySelector(".badge"), null);
    assert.equal(page.card("gentle").querySelector("small").textContent,
      "Leichte Reduktion für Dateien, die nur etwas zu hell wirken.");
    for (const card of cards) {
      assert.equal(card.getAttribute("role"), "radio");
      assert.equal(card.getAttribute("aria-checked"), String(card === balanced));
      assert.equal(card.disabled, false);
    }
    assert.equal(page.glyphOf(page.$("summary-icon")), "sliders");
    assert.equal(page.text("summary-file"), "Keine Datei ausgewählt");
    assert.equal(page.$("menu-button").getAttribute("aria-label"), "Menü");
    // The page draws these tooltips itself: the web view's would show too.
    assert.equal(page.$("menu-button").hasAttribute("title"), false);
  });
});
