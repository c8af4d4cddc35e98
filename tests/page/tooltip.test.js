// The top bar's tooltips: drawn by the page, always inside the window.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { withPage } = require("./harness.js");
const { placeTooltip } = require("./page_script.js").page;

test("a tooltip goes below its button, moved sideways and up to stay inside the window", () => {
  const viewport = { width: 960, height: 640 };
  const button = (left, top) => ({ left, top, right: left + 32, bottom: top + 32 });
  const cases = [
    ["centred below a button in the middle", button(400, 12), { width: 100, height: 24 }, { left: 366, top: 50, above: false }],
    ["moved left at the right edge", button(920, 12), { width: 260, height: 24 }, { left: 692, top: 50, above: false }],
    ["moved right at the left edge", button(0, 12), { width: 260, height: 24 }, { left: 8, top: 50, above: false }],
    ["above a button at the bottom", button(400, 600), { width: 100, height: 24 }, { left: 366, top: 570, above: true }],
    ["below when there is no room above either", button(400, 10), { width: 100, height: 700 }, { left: 366, top: 48, above: false }],
  ];
  for (const [name, anchor, size, expected] of cases) assert.deepEqual(placeTooltip(anchor, size, viewport), expected, name);
});

test("keyboard focus shows the tooltip at once in the current language; Escape, blur and a press hide it", async () => {
  await withPage({}, async (page) => {
    const tip = page.$("tooltip");
    assert.equal(page.visible("tooltip"), false);
    assert.equal(tip.getAttribute("role"), "tooltip");
    page.$("language-button").focus();
    assert.equal(page.visible("tooltip"), true);
    assert.equal(tip.textContent, "Sprache: Deutsch (zu Englisch wechseln)");

    await page.key(page.$("language-button"), "Escape");
    assert.equal(page.visible("tooltip"), false);

    page.$("menu-button").focus();
    assert.equal(tip.textContent, "Menü");
    page.$("menu-button").blur();
    assert.equal(page.visible("tooltip"), false);

    page.$("language-button").focus();
    await page.click("language-button");
    assert.equal(page.visible("tooltip"), false, "a press answers it");
    assert.equal(page.state.language, "en");

    // Over its open menu the menu button shows none.
    page.$("menu-button").blur();
    await page.click("menu-button");
    page.$("menu-button").focus();
    assert.equal(page.visible("menu"), true);
    assert.equal(page.visible("tooltip"), false);
    await page.click("menu-button");
    page.$("menu-button").blur();

    // Shown again, it speaks the new language.
    page.$("language-button").blur();
    page.$("language-button").focus();
    assert.equal(tip.textContent, "Language: English (switch to German)");
  });
});

test("the pointer shows the tooltip after a moment and takes it away when it leaves", async () => {
  await withPage({}, async (page) => {
    const button = page.$("menu-button");
    const glyph = button.querySelector("[data-icon]");
    glyph.dispatchEvent(new page.window.MouseEvent("mouseover", { bubbles: true }));
    assert.equal(page.visible("tooltip"), false, "not at once");
    await new Promise((resolve) => setTimeout(resolve, 700));
    assert.equal(page.visible("tooltip"), true);
    assert.equal(page.text("tooltip"), "Menü");
    // Moving within the button keeps it.
    glyph.dispatchEvent(new page.window.MouseEvent("mouseout", { bubbles: true, relatedTarget: button }));
    assert.equal(page.visible("tooltip"), true);
    button.dispatchEvent(new page.window.MouseEvent("mouseout", { bubbles: true, relatedTarget: page.document.body }));
    assert.equal(page.visible("tooltip"), false);

    // Leaving before the moment is up: it never shows.
    glyph.dispatchEvent(new page.window.MouseEvent("mouseover", { bubbles: true }));
    button.dispatchEvent(new page.window.MouseEvent("mouseout", { bubbles: true, relatedTarget: page.document.body }));
    await new Promise((resolve) => setTimeout(resolve, 700));
    assert.equal(page.visible("tooltip"), false);
  });
});
