// A file handed over by the shell (command line, second launch) goes the
// dialog's way: inspect_file, then the file panel or the error panel.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { withPage, settle, FILE, OTHER_FILE, RESULT } = require("./harness.js");

/** What the page shows: its phase, the file panel and the result panel. */
const shown = (page) => ({
  phase: page.state.phase,
  file: page.visible("dropzone-file") ? page.text("file-name") : null,
  blocks: page.shownBlock(),
  error: page.visible("state-error") ? [page.text("error-title"), page.text("error-detail")] : null,
});

test("openPath loads the file through inspect_file, as the open dialog does", async () => {
  const outcomes = [
    ["an accepted file", (bridge) => bridge.answer("inspect_file", FILE)],
    ["a refused file", (bridge) => bridge.fail("inspect_file", "unsupported\nonly mp3 and m4a")],
  ];
  for (const [name, settleInspection] of outcomes) {
    let viaDialog;
    await withPage({}, async (page) => {
      await page.click("dropzone");
      await page.bridge.answer("openDialog", FILE.path);
      await settleInspection(page.bridge);
      viaDialog = shown(page);
    });
    await withPage({}, async (page) => {
      const opened = page.app.openPath(FILE.path);
      await settle();
      assert.deepEqual(page.bridge.callsOf("inspect_file").map((c) => c.args), [{ path: FILE.path }], name);
      await settleInspection(page.bridge);
      await opened;
      assert.deepEqual(shown(page), viaDialog, name);
      assert.equal(page.bridge.callsOf("openDialog").length, 0, name);
    });
  }
});

test("openPath replaces a loaded file, waits while working and ignores an empty path", async () => {
  await withPage({}, async (page) => {
    await page.app.openPath("");
    await page.app.openPath(undefined);
    assert.equal(page.bridge.callsOf("inspect_file").length, 0);

    await page.reach("idle");
    page.app.openPath(OTHER_FILE.path);
    await settle();
    await page.bridge.answer("inspect_file", OTHER_FILE);
    assert.equal(page.text("file-name"), OTHER_FILE.name);

    await page.click("process-button");
    assert.equal(page.state.phase, "working");
    await page.app.openPath(FILE.path);
    assert.equal(page.bridge.callsOf("inspect_file").length, 2, "not while the job runs");
    assert.equal(page.state.file.path, OTHER_FILE.path);
    assert.equal(page.visible("working-pending"), true);
    assert.equal(page.text("working-pending"), "Danach wird geöffnet: song.mp3");

    // The job's new result is not saved: the file waits for the answer.
    await page.bridge.answer("process_file", RESULT);
    assert.equal(page.dialog()?.title, "Bearbeitete Datei zuerst speichern?");
    await page.answerDialog("discard");
    assert.deepEqual(page.bridge.callsOf("inspect_file").at(-1).args, { path: FILE.path });
    await page.bridge.answer("inspect_file", FILE);
    assert.equal(page.state.file.path, FILE.path);
    assert.equal(page.state.pendingOpen, null);
  });
});
