// Pure parts of the page script: formatting, error parsing, drop picking.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const page = require("./page_script.js").page;

function inLanguage(language, body) {
  const before = page.state.language;
  page.state.language = language;
  try {
    return body();
  } finally {
    page.state.language = before;
  }
}

test("formatSize writes one decimal in the current language's number format", () => {
  const MB = 1024 * 1024;
  const cases = [
    ["de", 5 * MB, "5,0 MB"],
    ["en", 5 * MB, "5.0 MB"],
    ["de", 1.25 * MB, "1,3 MB"],
    ["de", 0.04 * MB, "0,0 MB"],
    ["en", 1, "0.0 MB"],
    ["de", 1234.5 * MB, "1.234,5 MB"],
    ["en", 1234.5 * MB, "1,234.5 MB"],
    ["en", NaN, "0.0 MB"],
  ];
  for (const [language, bytes, expected] of cases) {
    assert.equal(inLanguage(language, () => page.formatSize(bytes)), expected, `${language} ${bytes}`);
  }
});

test("formatDuration writes minutes and seconds without an hour field", () => {
  const cases = [
    [3725, "62:05"],
    [59.5, "01:00"],
    [59.49, "00:59"],
    [0, "00:00"],
    [9.5, "00:10"],
    [600, "10:00"],
    [6000, "100:00"],
    [-3, "00:00"],
    [-0.5, "00:00"],
    [NaN, "00:00"],
    [Infinity, "00:00"],
    [undefined, "00:00"],
    ["90", "00:00"],
  ];
  for (const [seconds, expected] of cases) {
    assert.equal(page.formatDuration(seconds), expected, String(seconds));
  }
});

test("parseError splits a known code from its trimmed detail and keeps anything else whole", () => {
  const cases = [
    ["too_large", { code: "too_large", detail: "" }],
    ["unsupported\n   .flac files \n\n", { code: "unsupported", detail: ".flac files" }],
    ["ffmpeg_failed\nline one\nline two", { code: "ffmpeg_failed", detail: "line one\nline two" }],
    ["busy\r\nsecond job", { code: "busy", detail: "second job" }],
    ["oops\n  second line", { code: "unknown", detail: "oops\n  second line" }],
    ["cancelled", { code: "unknown", detail: "cancelled" }],
    ["not_found \nx", { code: "unknown", detail: "not_found \nx" }],
    ["TOO_LARGE", { code: "unknown", detail: "TOO_LARGE" }],
    ["toString", { code: "unknown", detail: "toString" }],
    [new Error("not_found\n/missing.mp3"), { code: "not_found", detail: "/missing.mp3" }],
    [{ message: "io_failed" }, { code: "io_failed", detail: "" }],
    [42, { code: "unknown", detail: "42" }],
    ["", { code: "unknown", detail: "" }],
    [null, { code: "unknown", detail: "" }],
    [undefined, { code: "unknown", detail: "" }],
  ];
  for (const [error, expected] of cases) {
    assert.deepEqual({ ...page.parseError(error) }, expected, JSON.stringify(String(error)));
  }
});

test("a dropped list gives its first MP3 or M4A, else its first path, else nothing", () => {
  const cases = [
    [["/a/cover.jpg", "/a/SONG.MP3", "/a/b.m4a"], "/a/SONG.MP3"],
    [["/a/notes.txt", "/a/Take.M4a"], "/a/Take.M4a"],
    [["/a/x.wav", "/a/y.flac"], "/a/x.wav"],
    [["/a/mp3", "/a/song.mp3.bak", "/a/z.ogg"], "/a/mp3"],
    [["/a/only.mp3"], "/a/only.mp3"],
    [[], null],
    [undefined, null],
    ["/a/song.mp3", null],
  ];
  for (const [paths, expected] of cases) {
    assert.equal(page.pickDroppedPath(paths), expected, JSON.stringify(paths));
  }
});

test("icon wraps a glyph in a hidden 24 × 24 stroke image; an unknown key gives an empty one", () => {
  const known = page.icon("check");
  assert.match(known, /^<svg viewBox="0 0 24 24" aria-hidden="true" fill="none" stroke="currentColor"[^>]*>.+<\/svg>$/);
  assert.ok(known.includes(page.ICONS.check));
  assert.match(page.icon("nonsense"), /^<svg [^>]*><\/svg>$/);
  assert.match(page.icon("toString"), /^<svg [^>]*><\/svg>$/);
  const glyphs = [...Object.values(page.PRESET_ICONS), "check", "plus", "x", "arrow", "lock", "menu", "inbox",
    "download", "folder", "rotate", "swap", "alert", "wand", "languages", "keyboard", "info", "headphones", "play",
    "pause"];
  assert.deepEqual(Object.keys(page.ICONS).sort(), glyphs.sort());
});
