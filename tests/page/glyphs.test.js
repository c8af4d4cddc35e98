// The glyph table: every glyph the page names exists and is well-formed markup.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { JSDOM } = require("jsdom");
const { withPage } = require("./harness.js");
const page = require("./page_script.js").page;

const SHAPES = new Set(["path", "circle", "rect", "line", "polyline", "ellipse"]);

test("every glyph named in the document, the preset table and the drawing exists", async () => {
  await withPage({}, async (view) => {
    const named = new Set(Array.from(view.document.querySelectorAll("[data-icon]"), (el) => el.dataset.icon));
    for (const glyph of Object.values(page.PRESET_ICONS)) named.add(glyph);
    // Swapped in by the drawing rules rather than named by data-icon.
    named.add("x");
    named.add("check");
    named.add("pause");
    const missing = [...named].filter((key) => !Object.hasOwn(page.ICONS, key));
    assert.deepEqual(missing, []);
    for (const el of view.document.querySelectorAll("[data-icon]")) {
      assert.ok(el.querySelector("svg > *"), `${el.dataset.icon} drew no shapes`);
    }
  });
});

test("each glyph parses as SVG and holds only bare stroke shapes", () => {
  const { window } = new JSDOM("");
  const parser = new window.DOMParser();
  for (const [key, markup] of Object.entries(page.ICONS)) {
    const doc = parser.parseFromString(`<svg xmlns="http://www.w3.org/2000/svg">${markup}</svg>`, "image/svg+xml");
    assert.equal(doc.getElementsByTagName("parsererror").length, 0, `${key} is not well-formed`);
    const shapes = Array.from(doc.documentElement.children);
    assert.ok(shapes.length > 0, `${key} is empty`);
    for (const shape of shapes) {
      assert.ok(SHAPES.has(shape.localName), `${key}: unexpected <${shape.localName}>`);
      // Colour and stroke come from icon(), so the glyph follows currentColor.
      for (const attribute of ["fill", "stroke", "stroke-width", "style"]) {
        assert.equal(shape.hasAttribute(attribute), false, `${key}: own ${attribute}`);
      }
    }
  }
});
