// The text catalogue, the lookup and the language choice.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { withPage, FILE, RESULT } = require("./harness.js");
const { I18N, t, state, pickLanguage } = require("./page_script.js").page;

function leafKeys(tree, prefix = "") {
  return Object.entries(tree).flatMap(([key, value]) =>
    typeof value === "string" ? [prefix + key] : leafKeys(value, `${prefix}${key}.`),
  );
}

test("both catalogues hold the same texts, none of them empty", () => {
  const de = leafKeys(I18N.de).sort();
  assert.deepEqual(leafKeys(I18N.en).sort(), de);
  assert.deepEqual(Object.keys(I18N), ["de", "en"]);
  for (const group of Object.values(I18N)) {
    assert.deepEqual(Object.keys(group), ["top", "menu", "file", "preset", "result", "analysis", "action", "ask", "shortcuts",
      "keys", "about", "announce", "notify", "errors", "presets", "audition", "suggestion"]);
  }
  for (const language of ["de", "en"]) {
    for (const key of de) {
      const text = key.split(".").reduce((node, part) => node[part], I18N[language]);
      assert.ok(text.trim().length > 0, `${language} ${key}`);
    }
  }
});

test("texts with special characters are written with them", () => {
  assert.equal(I18N.de.menu.open, "Datei öffnen \u2026");
  assert.equal(I18N.en.result.save, "Save as \u2026");
  assert.equal(I18N.de.file.limit, "MP3, M4A \u00b7 Bis 100 MB");
  assert.equal(I18N.en.result.workingText, "{name} \u00b7 {preset}");
  assert.equal(I18N.de.result.size, "Größe");
  for (const text of leafKeys(I18N.de).map((key) => t(key))) {
    assert.doesNotMatch(text, /\.\.\.|\u00a0/, text);
  }
});

test("t walks dotted keys and gives the key itself when it names no text", () => {
  const cases = [
    ["file.none", "Keine Datei ausgewählt"],
    ["presets.deep.label", "Deep Fix"],
    ["errors.too_large", "Die Datei ist leer oder größer als 100 MB."],
    ["flie.none", "flie.none"],
    ["presets.deep", "presets.deep"],
    ["presets", "presets"],
    ["file.none.more", "file.none.more"],
    ["errors.cancelled", "errors.cancelled"],
    ["file.toString", "file.toString"],
    ["__proto__", "__proto__"],
    ["", ""],
  ];
  for (const [key, expected] of cases) assert.equal(t(key), expected, key);
});

test("placeholders take their values literally, first occurrence only", () => {
  const cases = [
    [{ name: "a $& $1 $$.mp3", preset: "X" }, "a $& $1 $$.mp3 · X"],
    [{ name: "{preset}.mp3", preset: "Balanced" }, "{preset}.mp3 · Balanced"],
    [{ preset: "{name}", name: "song" }, "song · {name}"],
    [{ name: "song" }, "song · {preset}"],
    [{ name: "song", preset: "P", other: "unused" }, "song · P"],
    [{ name: "", preset: "" }, " · "],
    [{ name: 7, preset: null }, "7 · null"],
    [undefined, "{name} · {preset}"],
  ];
  for (const [values, expected] of cases) {
    assert.equal(t("result.workingText", values), expected, JSON.stringify(values));
  }
  state.language = "en";
  try {
    assert.equal(t("result.saved", { path: "/tmp/$'x" }), "Saved: /tmp/$'x");
  } finally {
    state.language = "de";
  }
});

test("the language at start: a stored de or en wins, else the preferred tag", async () => {
  const cases = [
    [undefined, "de-AT", "de"],
    [undefined, "de-CH", "de"],
    [undefined, "DE", "de"],
    [undefined, "en-US", "en"],
    [undefined, "fr", "en"],
    [undefined, "", "de"],
    ["en", "de-DE", "en"],
    ["de", "en-US", "de"],
    ["EN", "de-DE", "de"],
    ["EN", "en-GB", "en"],
    ["", "fr-FR", "en"],
    ["fr", "de", "de"],
  ];
  for (const [stored, preferred, expected] of cases) {
    assert.equal(pickLanguage(stored, preferred), expected, `${stored} / ${preferred}`);
  }
  // The same through a real start, which must not store anything by itself.
  await withPage({ language: "en-US" }, async (page) => {
    assert.equal(page.state.language, "en");
    assert.equal(page.document.documentElement.lang, "en");
    assert.equal(page.text("process-label"), "Process file");
    assert.equal(page.storage.getItem("klarvo-audio-language"), null);
  });
  await withPage({ language: "en-US", stored: new Error("denied") }, async (page) => {
    assert.equal(page.state.language, "en");
  });
  await withPage({ language: "de-AT", stored: "EN" }, async (page) => {
    assert.equal(page.text("summary-file"), "Keine Datei ausgewählt");
  });
});

test("the switch flips the language, stores it and the next start uses it", async () => {
  let stored;
  await withPage({ language: "de-DE" }, async (page) => {
    assert.equal(page.$("language-button").title, "Sprache: Deutsch (zu Englisch wechseln)");
    await page.click("language-button");
    assert.equal(page.document.documentElement.lang, "en");
    assert.equal(page.$("language-button").title, "Language: English (switch to German)");
    assert.equal(page.$("language-button").getAttribute("aria-label"), "Language: English (switch to German)");
    assert.equal(page.$("menu-button").getAttribute("aria-label"), "Menu");
    assert.equal(page.text("summary-file"), "No file selected");
    assert.equal(page.card("gentle").querySelector("strong").textContent, "Gentle");
    stored = page.storage.getItem("klarvo-audio-language");
    assert.equal(stored, "en");
  });
  await withPage({ language: "de-DE", stored }, async (page) => {
    assert.equal(page.state.language, "en");
    await page.click("language-button");
    assert.equal(page.storage.getItem("klarvo-audio-language"), "de");
    assert.equal(page.text("summary-file"), "Keine Datei ausgewählt");
  });
  await withPage({ language: "de-DE", storageWrites: false }, async (page) => {
    await page.click("language-button");
    assert.equal(page.state.language, "en");
    assert.equal(page.text("summary-file"), "No file selected");
  });
});

test("switching redraws working and done in the new language at once", async () => {
  await withPage({}, async (page) => {
    await page.loadFile({ ...FILE, name: "a $& {preset}.mp3" });
    await page.click(page.card("strong"));
    await page.click("process-button");
    assert.equal(page.text("working-text"), "a $& {preset}.mp3 · Kräftig");
    assert.equal(page.text("process-label"), "Abbrechen");
    await page.click("language-button");
    assert.equal(page.text("working-text"), "a $& {preset}.mp3 · Strong");
    assert.equal(page.text("process-label"), "Cancel");
  });

  await withPage({}, async (page) => {
    await page.reach("done");
    page.media.paused = false; // playing
    await page.click("save-button");
    await page.bridge.answer("saveDialog", "/home/me/song.mp3");
    await page.bridge.answer("save_output", null);
    assert.equal(page.text("saved-note"), "Gespeichert: /home/me/song.mp3");
    assert.equal(page.text("metrics"), "StufeBalancedLänge62:05FormatMP3 · 44,1 kHzGröße4,0 MB");

    const loadsBefore = page.media.loads;
    await page.click("language-button");
    assert.equal(page.text("saved-note"), "Saved: /home/me/song.mp3");
    assert.equal(page.text("metrics"), "LevelBalancedLength62:05FormatMP3 · 44.1 kHzSize4.0 MB");
    assert.equal(page.text("file-meta"), "5.0 MB · 62:05 · MP3");
    assert.equal(page.text("process-label"), "Process again");
    assert.equal(page.media.loads, loadsBefore, "the player is not reloaded");
    assert.equal(page.media.paused, false, "playback goes on");
    assert.equal(RESULT.suggestedName, page.text("done-name"));
  });
});
