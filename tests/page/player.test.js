// A/B listening and saving the result.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { withPage, FILE, RESULT } = require("./harness.js");

const originalUrl = (page) => page.bridge.api.convertFileSrc(FILE.path);
const processedUrl = (page) => page.bridge.api.convertFileSrc(RESULT.outputPath);

/** Done, with the processed file loaded (200 s) and at `position`. */
async function listening(page, { position, playing }) {
  await page.reach("done");
  page.media.loaded(200);
  page.media.currentTime = position;
  page.media.paused = !playing;
}

test("switching sides keeps the position and the playing state, clamped to the new length", async () => {
  const cases = [
    // [from position, playing, side clicked, new duration, expected position]
    [42, true, "listen-original", 300, 42],
    [42, false, "listen-original", 300, 42],
    [250, true, "listen-original", 120, 120],
    [90, true, "listen-original", Infinity, 90],
    [90, false, "listen-original", NaN, 90],
    [42, true, "listen-fixed", 200, 42],
  ];
  for (const [position, playing, side, duration, expected] of cases) {
    await withPage({}, async (page) => {
      await listening(page, { position, playing });
      const playsBefore = page.media.plays;
      await page.click(side);

      const original = side === "listen-original";
      assert.equal(page.state.listening, original ? "original" : "fixed");
      assert.equal(page.$("audio").getAttribute("src"), original ? originalUrl(page) : processedUrl(page));
      assert.equal(page.$("listen-original").classList.contains("active"), original);
      assert.equal(page.$("listen-fixed").classList.contains("active"), !original);

      page.media.loaded(duration);
      assert.equal(page.media.currentTime, expected);
      assert.equal(page.media.paused, !playing);
      assert.equal(page.media.plays - playsBefore, playing ? 1 : 0);

      page.media.loaded(duration); // later metadata (a seek, a replay) changes nothing
      assert.equal(page.media.plays - playsBefore, playing ? 1 : 0);
    });
  }
});

test("a refused start leaves the player paused without a report", async () => {
  await withPage({}, async (page) => {
    await listening(page, { position: 10, playing: true });
    page.media.playRefused = true;
    await page.click("listen-original");
    page.media.loaded(300);
    assert.equal(page.media.plays, 1);
    assert.equal(page.media.paused, true);
    assert.equal(page.media.currentTime, 10);
    assert.equal(page.state.phase, "done");
  });
});

test("a second switch before the first one's metadata keeps the first position", async () => {
  await withPage({}, async (page) => {
    await listening(page, { position: 75, playing: true });
    await page.click("listen-original");
    await page.click("listen-fixed"); // the player now reads 0 and paused
    page.media.loaded(200);
    assert.equal(page.$("audio").getAttribute("src"), processedUrl(page));
    assert.equal(page.media.currentTime, 75);
    assert.equal(page.media.paused, false);
  });
});

test("listening is only possible with a result", async () => {
  await withPage({}, async (page) => {
    await page.loadFile(FILE);
    const loads = page.media.loads;
    await page.click("listen-original");
    assert.equal(page.state.listening, "fixed");
    assert.equal(page.media.loads, loads);
  });
});

test("saving asks for a place and copies the output there", async () => {
  await withPage({ language: "en" }, async (page) => {
    await page.reach("done");
    await page.click("save-button");
    assert.deepEqual(page.bridge.callsOf("saveDialog")[0].args, {
      title: "Save as …",
      defaultPath: RESULT.suggestedName,
      filters: [{ name: "MP3", extensions: ["mp3"] }],
    });
    await page.bridge.answer("saveDialog", "/home/me/Music/$1 final.mp3");
    assert.deepEqual(page.bridge.callsOf("save_output")[0].args, {
      source: RESULT.outputPath,
      destination: "/home/me/Music/$1 final.mp3",
    });
    assert.equal(page.visible("saved-note"), false, "nothing shows before the answer");
    await page.bridge.answer("save_output", null);
    assert.equal(page.state.savedPath, "/home/me/Music/$1 final.mp3");
    assert.equal(page.visible("saved-note"), true);
    assert.equal(page.text("saved-note"), "Saved: /home/me/Music/$1 final.mp3");

    // A new job takes the note away.
    await page.click("process-button");
    await page.bridge.answer("process_file", RESULT);
    assert.equal(page.visible("saved-note"), false);
    assert.equal(page.text("saved-note"), "");
  });
});

test("a failed save shows the error in the note until the next redraw", async () => {
  const cases = [
    ["save_failed\nPermission denied (os error 13)", "Die Datei konnte nicht gespeichert werden. Permission denied (os error 13)"],
    ["save_failed", "Die Datei konnte nicht gespeichert werden."],
    ["disk on fire", "Ein unerwarteter Fehler ist aufgetreten. disk on fire"],
  ];
  for (const [error, note] of cases) {
    await withPage({}, async (page) => {
      await page.reach("done");
      await page.click("save-button");
      await page.bridge.answer("saveDialog", "/home/me/a.mp3");
      await page.bridge.answer("save_output", null);
      await page.click("save-button");
      await page.bridge.answer("saveDialog", "/readonly/a.mp3");
      await page.bridge.fail("save_output", error);

      assert.equal(page.state.phase, "done");
      assert.equal(page.state.savedPath, null);
      assert.equal(page.visible("saved-note"), true);
      assert.equal(page.text("saved-note"), note);

      await page.click("listen-original");
      assert.equal(page.visible("saved-note"), false);
      assert.equal(page.text("saved-note"), "");
    });
  }
});

test("a cancelled or failing save dialog changes nothing", async () => {
  await withPage({}, async (page) => {
    await page.reach("done");
    await page.click("save-button");
    await page.bridge.answer("saveDialog", null);
    await page.click("save-button");
    await page.bridge.fail("saveDialog", "dialog broke");
    assert.equal(page.bridge.callsOf("save_output").length, 0);
    assert.equal(page.state.phase, "done");
    assert.equal(page.visible("saved-note"), false);
  });
});

test("a save answer for a result that was replaced meanwhile is dropped", async () => {
  await withPage({}, async (page) => {
    await page.reach("done");
    await page.click("save-button");
    await page.bridge.answer("saveDialog", "/home/me/a.mp3");
    await page.click("process-button"); // a new run replaces the result
    await page.bridge.answer("save_output", null);
    assert.equal(page.state.savedPath, null);
    assert.equal(page.visible("saved-note"), false);
  });
});
