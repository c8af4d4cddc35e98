// A file handed over by the shell (command line, second launch) goes the
// dialog's way: inspect_file, then the file panel or the error panel.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { withPage, settle, FILE, OTHER_FILE } = require("./harness.js");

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

test("openPath replaces a loaded file, is ignored while working and without a path", async () => {
  await withPage({}, async (page) => {
    await page.app.openPath("");
    await page.app.openPath(undefined);
    assert.equal(page.bridge.callsOf("inspect_file").length, 0);

    await page.reach("done");
    page.app.openPath(OTHER_FILE.path);
    await settle();
    await page.bridge.answer("inspect_file", OTHER_FILE);
    assert.equal(page.state.result, null);
    assert.equal(page.text("file-name"), OTHER_FILE.name);

    await page.click("process-button");
    assert.equal(page.state.phase, "working");
    await page.app.openPath(FILE.path);
    assert.equal(page.bridge.callsOf("inspect_file").length, 2);
    assert.equal(page.state.file.path, OTHER_FILE.path);
  });
});
