// Whole-file results of several presets kept while the file stays open.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { withPage, FILE, OTHER_FILE, RESULT } = require("./harness.js");

const DEEP_RESULT = Object.freeze({
  outputPath: "/cache/jobs/song-deep.mp3",
  suggestedName: "song (Klarvo Deep).mp3",
  sizeBytes: 3 * 1024 * 1024,
});

/** FILE processed with balanced, then with deep: deep's result shows. */
async function twoResults(page) {
  await page.reach("done");
  await page.click(page.card("deep"));
  await page.processToDone(DEEP_RESULT);
  assert.equal(page.state.result.outputPath, DEEP_RESULT.outputPath);
}

const playing = (page) => page.$("audio").getAttribute("src");

test("a second preset keeps the first one's result: its card brings it back with its analysis and A/B", async () => {
  await withPage({}, async (page) => {
    await twoResults(page);
    // Listening to the original at 42 s while deep is shown.
    await page.click("listen-original");
    page.media.loaded(FILE.durationSeconds);
    page.media.currentTime = 42;
    const analyses = page.bridge.callsOf("analyse_result").length;

    await page.click(page.card("balanced"));
    assert.equal(page.state.phase, "done");
    assert.equal(page.state.preset, "balanced");
    assert.equal(page.state.result.outputPath, RESULT.outputPath);
    assert.equal(page.state.listening, "original", "the side that played stays");
    assert.equal(page.text("process-label"), "Erneut bearbeiten");
    assert.equal(page.bridge.callsOf("process_file").length, 2, "nothing is processed again");
    // Its analysis was dropped by the newer job: asked for again.
    assert.equal(page.bridge.callsOf("analyse_result").length, analyses + 1);
    assert.deepEqual(page.bridge.callsOf("analyse_result").at(-1).args, {
      input: FILE.path,
      output: RESULT.outputPath,
    });

    await page.click("listen-fixed");
    assert.equal(playing(page), page.bridge.api.convertFileSrc(RESULT.outputPath));
    await page.click(page.card("deep"));
    assert.equal(page.state.result.outputPath, DEEP_RESULT.outputPath);
    assert.equal(playing(page), page.bridge.api.convertFileSrc(DEEP_RESULT.outputPath));

    // A preset without a result of its own keeps the shown one.
    await page.click(page.card("gentle"));
    assert.equal(page.state.result.outputPath, DEEP_RESULT.outputPath);
    assert.equal(page.text("process-label"), "Datei bearbeiten");
  });
});

test("every unsaved kept result is asked about before the file goes; saving one asks about the next", async () => {
  await withPage({}, async (page) => {
    await twoResults(page);
    await page.click("file-remove");
    assert.ok(page.dialog(), "deep's unsaved result is asked about");
    await page.answerDialog("save");
    await page.bridge.answer("saveDialog", "/home/me/deep.mp3");
    await page.bridge.answer("save_output", null);
    assert.ok(page.dialog(), "balanced's result is still unsaved");
    assert.equal(page.state.result.outputPath, RESULT.outputPath, "the result asked about is shown");
    await page.answerDialog("cancel");
    assert.equal(page.state.file.path, FILE.path, "cancelled: the file stays");

    await page.click("file-remove");
    await page.answerDialog("discard");
    assert.equal(page.state.file, null);
    assert.deepEqual({ ...page.state.keptResults }, {});
  });
});

test("the kept results go with the file: another file's preset card processes anew", async () => {
  await withPage({}, async (page) => {
    await twoResults(page);
    await page.loadFile(OTHER_FILE, { question: "discard" });
    assert.ok(page.dialog() === null, "one discard lets every result go");
    await page.processToDone({ ...RESULT, outputPath: "/cache/jobs/other-deep.m4a" });
    await page.click(page.card("balanced"));
    assert.equal(page.state.result.outputPath, "/cache/jobs/other-deep.m4a");
    assert.equal(page.text("process-label"), "Datei bearbeiten");
  });
});
