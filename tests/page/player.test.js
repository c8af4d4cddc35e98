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
      filters: [
        { name: "MP3", extensions: ["mp3"] },
        { name: "FLAC", extensions: ["flac"] },
        { name: "WAV", extensions: ["wav"] },
      ],
      choices: [
        {
          id: "format",
          label: "Format",
          options: [
            { id: "same", label: "Same as the original (MP3)", extension: "mp3" },
            { id: "flac", label: "FLAC (lossless, 24-bit)", extension: "flac" },
            { id: "wav", label: "WAV (24-bit)", extension: "wav" },
          ],
          selected: "same",
        },
        {
          id: "ceiling",
          label: "Peak ceiling",
          options: [
            { id: "none", label: "None" },
            { id: "-1", label: "−1 dBTP (streaming-safe)" },
          ],
          selected: "none",
        },
      ],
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

test("the dialog's defaults save a copy; other choices render again like a job", async () => {
  await withPage({ language: "en" }, async (page) => {
    await page.reach("done");
    await page.click("save-button");
    await page.bridge.answer("saveDialog", { path: "/m/a.mp3", choices: { format: "same", ceiling: "none" } });
    assert.deepEqual(page.bridge.callsOf("save_output")[0].args, { source: RESULT.outputPath, destination: "/m/a.mp3" });
    await page.bridge.answer("save_output", null);

    const { file, preset } = page.state.result;
    await page.click("save-button");
    await page.bridge.answer("saveDialog", { path: "/m/a.flac", choices: { format: "flac", ceiling: "-1" } });
    assert.deepEqual(page.bridge.callsOf("save_output")[1].args, {
      source: RESULT.outputPath,
      destination: "/m/a.flac",
      input: file.path,
      preset,
      format: "flac",
      ceiling: "-1",
    });
    assert.equal(page.state.phase, "working");
    assert.equal(page.text("working-title"), "Saving");
    assert.equal(page.text("working-text").endsWith("FLAC (lossless, 24-bit) · −1 dBTP (streaming-safe)"), true);
    await page.bridge.emit("process-progress", { percent: 40 });
    assert.equal(page.text("ring-percent"), "40 %");

    await page.bridge.answer("save_output", null);
    assert.equal(page.state.phase, "done");
    assert.equal(page.state.result.outputPath, RESULT.outputPath, "the result stays as it was");
    assert.equal(page.state.savedPath, "/m/a.flac");
    assert.equal(page.text("saved-note"), "Saved: /m/a.flac");
  });
});

test("a cancelled or failed render for saving brings the result back", async () => {
  const cases = [
    ["cancelled", false],
    ["ffmpeg_failed\nno space left", true],
  ];
  for (const [error, noted] of cases) {
    await withPage({ language: "en" }, async (page) => {
      await page.reach("done");
      await page.click("save-button");
      await page.bridge.answer("saveDialog", { path: "/m/a.wav", choices: { format: "wav", ceiling: "none" } });
      assert.equal(page.state.phase, "working");
      await page.bridge.fail("save_output", error);
      assert.equal(page.state.phase, "done");
      assert.equal(page.state.result.outputPath, RESULT.outputPath);
      assert.equal(page.state.savedPath, null);
      assert.equal(page.visible("saved-note"), noted, error);
      // The next job is titled as processing again.
      await page.click("process-button");
      assert.equal(page.text("working-title"), "Processing audio");
    });
  }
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
