// The phases of work and every transition between them.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { withPage, FILE, OTHER_FILE, RESULT } = require("./harness.js");

const BLOCK = { idle: "state-empty", working: "state-working", error: "state-error", done: "state-done" };

function assertPhase(page, phase) {
  assert.equal(page.state.phase, phase);
  assert.deepEqual(page.shownBlock(), [BLOCK[phase]]);
  assert.equal(page.state.result !== null, phase === "done", "result exactly in done");
  assert.equal(page.state.error !== null, phase === "error", "error exactly in error");
}

for (const from of ["idle", "done", "error"]) {
  test(`from ${from}: a successful load clears the result and keeps the preset`, async () => {
    await withPage({}, async (page) => {
      await page.reach(from);
      await page.click(page.card("deep"));
      await page.loadFile(OTHER_FILE, { question: from === "done" ? "discard" : undefined });
      assertPhase(page, "idle");
      assert.equal(page.state.file.path, OTHER_FILE.path);
      assert.equal(page.text("file-name"), "other.m4a");
      assert.equal(page.$("file-name").title, "/music/other.m4a");
      assert.equal(page.state.preset, "deep");
      assert.equal(page.state.savedPath, null);
      assert.equal(page.$("audio").hasAttribute("src"), false, "the player is stopped");
    });
  });

  test(`from ${from}: a failed load shows the error and keeps the old file`, async () => {
    await withPage({}, async (page) => {
      await page.reach(from);
      await page.click("file-change");
      await page.bridge.answer("openDialog", "/music/gone.mp3");
      if (from === "done") await page.answerDialog("discard");
      await page.bridge.fail("inspect_file", "not_found\n/music/gone.mp3");
      assertPhase(page, "error");
      assert.equal(page.text("error-text"), "Die Datei wurde nicht gefunden.");
      assert.equal(page.text("error-detail"), "/music/gone.mp3");
      assert.equal(page.text("file-name"), "song.mp3");
      assert.equal(page.text("summary-file"), "song.mp3");
      assert.equal(page.$("process-button").disabled, false);
      await page.click("process-button");
      assert.deepEqual(page.bridge.callsOf("process_file").at(-1).args, { path: FILE.path, preset: "balanced" });
    });
  });

  test(`from ${from}: removing drops the file but keeps the preset; reset restores balanced`, async () => {
    await withPage({}, async (page) => {
      await page.reach(from);
      await page.click(page.card("rescue"));
      await page.click("file-remove");
      if (from === "done") await page.answerDialog("discard");
      assertPhase(page, "idle");
      assert.equal(page.state.file, null);
      assert.equal(page.state.preset, "rescue");
      assert.equal(page.visible("dropzone-empty"), true);
      assert.equal(page.visible("dropzone-file"), false);
      assert.equal(page.text("summary-file"), "Keine Datei ausgewählt");
      assert.equal(page.$("process-button").disabled, true);
      assert.equal(page.bridge.callsOf("openDialog").length, 1, "the remove click opens no dialog");

      await page.loadFile(FILE);
      await page.click("menu-button");
      await page.click("menu-reset");
      assertPhase(page, "idle");
      assert.equal(page.state.file, null);
      assert.equal(page.state.preset, "balanced");
      assert.equal(page.card("balanced").getAttribute("aria-checked"), "true");
    });
  });

  test(`from ${from}: the process button starts a job`, async () => {
    await withPage({}, async (page) => {
      await page.reach(from);
      page.state.savedPath = "/old";
      await page.click("process-button");
      assertPhase(page, "working");
      assert.equal(page.state.progress, 0);
      assert.equal(page.state.savedPath, null);
      assert.equal(page.text("ring-percent"), "0 %");
      assert.equal(page.text("working-text"), "song.mp3 · Balanced");
      assert.equal(page.visible("bar-progress"), true);
      assert.equal(page.$("audio").hasAttribute("src"), false);
      assert.deepEqual(page.bridge.callsOf("process_file").at(-1).args, { path: FILE.path, preset: "balanced" });
    });
  });
}

test("without a file the process button is disabled and does nothing", async () => {
  await withPage({}, async (page) => {
    assert.equal(page.$("process-button").disabled, true);
    await page.click("process-button");
    await page.window.startProcessing();
    assertPhase(page, "idle");
    assert.equal(page.bridge.callsOf("process_file").length, 0);
  });
});

test("a finished job shows the result and puts the player on the processed file", async () => {
  await withPage({}, async (page) => {
    await page.reach("working");
    await page.bridge.emit("process-progress", { percent: 40 });
    await page.bridge.answer("process_file", RESULT);
    assertPhase(page, "done");
    assert.equal(page.state.progress, 100);
    assert.equal(page.state.listening, "fixed");
    assert.deepEqual({ ...page.state.result }, { ...RESULT, preset: "balanced", file: FILE });
    assert.equal(page.text("done-name"), RESULT.suggestedName);
    assert.equal(page.$("audio").getAttribute("src"), page.bridge.api.convertFileSrc(RESULT.outputPath));
    assert.equal(page.media.paused, true);
    page.media.loaded(200);
    assert.equal(page.media.currentTime, 0);
    assert.equal(page.media.plays, 0, "a new result does not start playing");
    assert.equal(page.$("listen-fixed").classList.contains("active"), true);
    assert.equal(page.$("listen-original").classList.contains("active"), false);
    assert.equal(page.visible("bar-progress"), false);
    assert.equal(page.visible("saved-note"), false);
  });
});

test("the metrics show the result's preset, the file's length and format and the output's size", async () => {
  await withPage({}, async (page) => {
    await page.loadFile({ ...FILE, durationSeconds: 0, codec: "", sampleRate: "" });
    assert.equal(page.text("file-meta"), "5,0 MB");
    await page.processToDone();
    const rows = [...page.$("metrics").children].map((row) => [
      row.querySelector("dt").textContent,
      row.querySelector("dd").textContent,
      row.querySelector("dd").title,
    ]);
    assert.deepEqual(rows, [
      ["Stufe", "Balanced", "Balanced"],
      ["Länge", "00:00", "00:00"],
      ["Format", "MP3", "MP3"],
      ["Größe", "4,0 MB", "4,0 MB"],
    ]);
  });
});

test("the error block shows the code's text and a trimmed detail, hidden when empty", async () => {
  const cases = [
    ["too_large", "Die Datei ist leer oder größer als 100 MB.", null],
    ["unsupported\n    only mp3 and m4a  ", "Nur MP3 und M4A werden unterstützt.", "only mp3 and m4a"],
    ["Segmentation fault\nat frame 12", "Ein unerwarteter Fehler ist aufgetreten.", "Segmentation fault\nat frame 12"],
  ];
  for (const [error, text, detail] of cases) {
    await withPage({}, async (page) => {
      await page.reach("working");
      await page.bridge.fail("process_file", error);
      assertPhase(page, "error");
      assert.equal(page.text("error-title"), "Hat nicht geklappt");
      assert.equal(page.text("error-text"), text);
      assert.equal(page.visible("error-detail"), detail !== null);
      if (detail !== null) assert.equal(page.text("error-detail"), detail);
      assert.equal(page.text("file-name"), "song.mp3");
    });
  }
});

test("progress rises with the events, never falls, and is ignored outside working", async () => {
  await withPage({}, async (page) => {
    await page.loadFile(FILE);
    await page.bridge.emit("process-progress", { percent: 50 });
    assert.equal(page.state.progress, 0, "ignored in idle");

    await page.click("process-button");
    const card = page.card("gentle");
    // A node replaced between a mouse press and its release loses the click.
    const replacedNodes = [];
    const replaced = new page.window.MutationObserver((records) => replacedNodes.push(...records));
    replaced.observe(page.window.document.querySelector("footer.actionbar"), { childList: true, subtree: true, characterData: true });
    const steps = [
      [{ percent: 30 }, 30],
      [{ percent: 20 }, 30],
      [{}, 30],
      [{ percent: "abc" }, 30],
      [null, 30],
      [{ percent: "55" }, 55],
      [{ percent: 99 }, 99],
    ];
    for (const [payload, shown] of steps) {
      await page.bridge.emit("process-progress", payload);
      assert.equal(page.state.progress, shown, JSON.stringify(payload));
      assert.equal(page.text("ring-percent"), `${shown} %`);
      assert.equal(page.$("ring").style.getPropertyValue("--p"), String(shown));
      assert.equal(page.$("bar-fill").style.width, `${shown}%`);
    }
    assert.equal(page.card("gentle"), card, "the preset grid is not redrawn by progress");
    replacedNodes.push(...replaced.takeRecords());
    assert.deepEqual(replacedNodes.map((record) => record.target.id || record.target.nodeName), [],
      "progress replaced nodes of the action bar");

    await page.bridge.answer("process_file", RESULT);
    await page.bridge.emit("process-progress", { percent: 12 });
    assert.equal(page.state.progress, 100);
    assertPhase(page, "done");
  });
});

test("cancelling calls cancel_processing and waits; a cancelled answer returns silently to idle", async () => {
  for (const answer of ["cancelled", "cancelled\nkilled by the user"]) {
    await withPage({}, async (page) => {
      await page.reach("working");
      await page.click(page.card("strong")); // refused while working
      await page.bridge.emit("process-progress", { percent: 60 });
      page.pastCancelGuard();
      await page.click("process-button");
      assert.deepEqual(page.bridge.callsOf("cancel_processing").map((c) => c.args), [{}]);
      assertPhase(page, "working");
      await page.bridge.fail("cancel_processing", "io_failed"); // not noticed
      assertPhase(page, "working");

      await page.bridge.fail("process_file", answer);
      assertPhase(page, "idle");
      assert.equal(page.state.progress, 0);
      assert.equal(page.state.file.path, FILE.path);
      assert.equal(page.state.preset, "balanced");
      assert.equal(page.text("process-label"), "Datei bearbeiten");
      assert.equal(page.bridge.callsOf("process_file").length, 1);
    });
  }
});

test("the process button reads process, cancel or again", async () => {
  await withPage({}, async (page) => {
    const wand = () => page.$("process-button").firstElementChild;
    const trailing = () => page.$("process-button").querySelector(".trailing");
    const look = () => ({
      label: page.text("process-label"),
      glyph: page.glyphOf(wand()),
      arrow: !trailing().classList.contains("hidden"),
      cancel: page.$("process-button").classList.contains("cancel"),
      disabled: page.$("process-button").disabled,
    });
    const PROCESS = { label: "Datei bearbeiten", glyph: "wand", arrow: true, cancel: false, disabled: false };
    const AGAIN = { ...PROCESS, label: "Erneut bearbeiten" };

    assert.deepEqual(look(), { ...PROCESS, disabled: true });
    await page.loadFile(FILE);
    assert.deepEqual(look(), PROCESS);
    await page.click("process-button");
    assert.deepEqual(look(), { label: "Abbrechen", glyph: "x", arrow: false, cancel: true, disabled: false });
    assert.equal(page.card("gentle").disabled, true);
    assert.equal(page.$("file-remove").disabled, true);
    await page.bridge.answer("process_file", RESULT);
    assert.deepEqual(look(), AGAIN);

    // Another preset in done: the label changes, the result stays as it was.
    await page.click(page.card("deep"));
    assert.deepEqual(look(), PROCESS);
    assert.equal(page.$("metrics").querySelector("dd").textContent, "Balanced");
    assert.equal(page.text("summary-preset"), "Deep Fix");
    assert.equal(page.glyphOf(page.$("summary-icon")), "sparkles");
    assert.equal(page.card("deep").getAttribute("aria-checked"), "true");
    assert.equal(page.card("balanced").getAttribute("aria-checked"), "false");
    await page.click(page.card("balanced"));
    assert.deepEqual(look(), AGAIN);

    // The same result preset with a different loaded file is no repeat.
    page.state.file = OTHER_FILE;
    page.window.render();
    assert.deepEqual(look(), PROCESS);
  });
});

test("while working, loading, dropping, removing, resetting and preset choice are refused", async () => {
  await withPage({}, async (page) => {
    await page.reach("working");
    await page.click("dropzone");
    await page.key("dropzone", "Enter");
    await page.click("menu-button");
    await page.click("menu-open");
    await page.click("menu-button");
    await page.click("menu-reset");
    await page.click(page.card("total"));
    page.$("file-remove").disabled = false; // even a click that gets through
    await page.click("file-remove");
    await page.bridge.emit("drag-drop", { paths: ["/music/other.m4a"] });

    assertPhase(page, "working");
    assert.equal(page.bridge.callsOf("openDialog").length, 1, "only the dialog of the first load");
    assert.equal(page.bridge.callsOf("inspect_file").length, 1);
    assert.equal(page.state.file.path, FILE.path);
    assert.equal(page.state.preset, "balanced");
    assert.equal(page.visible("menu"), false);
  });
});

test("an inspection that answers after a job started does not disturb the job", async () => {
  for (const settle of ["answer", "fail"]) {
    await withPage({}, async (page) => {
      await page.loadFile(FILE);
      await page.click("file-change");
      await page.bridge.answer("openDialog", OTHER_FILE.path);
      await page.click("process-button");
      if (settle === "answer") await page.bridge.answer("inspect_file", OTHER_FILE);
      else await page.bridge.fail("inspect_file", "not_found");
      assertPhase(page, "working");
      assert.equal(page.state.file.path, FILE.path);
      await page.bridge.answer("process_file", RESULT);
      assertPhase(page, "done");
    });
  }
});
