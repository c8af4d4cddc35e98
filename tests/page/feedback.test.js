// Feedback during long work: elapsed time and time left, the window title,
// what screen readers hear, desktop notifications, the double-click guard on
// Cancel, and the earlier result that comes back when a re-run does not.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { withPage, FILE, RESULT } = require("./harness.js");
const { secondsLeft } = require("./page_script.js").page;

test("secondsLeft: from the rate between the first and the latest progress, counting down", () => {
  const at = (seconds, percent) => ({ at: seconds * 1000, percent });
  const cases = [
    [null, null, 0, null],
    [at(2, 10), at(2, 10), 3, null], // one event gives no rate
    [at(2, 10), at(4, 10), 5, null], // no progress since
    [at(2, 10), at(4, 20), 4, 16], // 10 % in 2 s, 80 % to go
    [at(2, 10), at(4, 20), 7, 13], // three seconds later
    [at(2, 10), at(4, 20), 40, 0], // never below zero
    [at(1, 50), at(2, 100), 2, 0],
  ];
  for (const [first, last, now, expected] of cases) {
    assert.equal(secondsLeft(first, last, now * 1000), expected, JSON.stringify([first, last, now]));
  }
});

test("the working block shows the elapsed time and, once there is a rate, the time left", async () => {
  for (const [language, estimating, later] of [
    ["de", "00:00 vergangen · Restzeit wird geschätzt …", "00:05 vergangen · noch etwa 00:16"],
    ["en", "00:00 elapsed · estimating time left …", "00:05 elapsed · about 00:16 left"],
  ]) {
    await withPage({ language }, async (page) => {
      await page.reach("working");
      assert.equal(page.text("working-time"), estimating);
      page.advance(3000);
      await page.bridge.emit("process-progress", { percent: 10 });
      assert.match(page.text("working-time"), /^00:03 /);
      page.advance(2000);
      await page.bridge.emit("process-progress", { percent: 20 });
      assert.equal(page.text("working-time"), later);
      // The clock redraws by itself between events.
      page.advance(1000);
      await new Promise((resolve) => setTimeout(resolve, 1100));
      assert.match(page.text("working-time"), /^00:06 .*00:15/);
    });
  }
});

test("the window title carries the percentage only while a job runs", async () => {
  await withPage({}, async (page) => {
    assert.equal(page.document.title, "Klarvo Audio");
    await page.reach("working");
    assert.equal(page.document.title, "0 % — Klarvo Audio");
    await page.bridge.emit("process-progress", { percent: 42 });
    assert.equal(page.document.title, "42 % — Klarvo Audio");
    await page.bridge.answer("process_file", RESULT);
    assert.equal(page.document.title, "Klarvo Audio");
    await page.click("process-button");
    await page.bridge.fail("process_file", "ffmpeg_failed");
    assert.equal(page.document.title, "Klarvo Audio");
  });
});

test("the ring is a progressbar with its value", async () => {
  await withPage({}, async (page) => {
    await page.reach("working");
    const ring = page.$("ring");
    assert.equal(ring.getAttribute("aria-valuenow"), "0");
    await page.bridge.emit("process-progress", { percent: 37 });
    assert.equal(ring.getAttribute("aria-valuenow"), "37");
    assert.equal(ring.getAttribute("aria-valuetext"), "37 %");
    assert.equal(page.document.getElementById(ring.getAttribute("aria-labelledby")).textContent, "Audio wird bearbeitet");
  });
});

test("screen readers hear the start, the end, a cancel and errors; failures assertively", async () => {
  const heard = (page) => ({ polite: page.text("announce-polite"), alert: page.text("announce-alert") });
  await withPage({}, async (page) => {
    await page.reach("working");
    assert.deepEqual(heard(page), { polite: "Audio wird bearbeitet", alert: "" });
    await page.bridge.answer("process_file", RESULT);
    assert.deepEqual(heard(page), { polite: `Fertig bearbeitet: ${RESULT.suggestedName}`, alert: "" });

    await page.click("save-button");
    await page.bridge.answer("saveDialog", "/home/me/a.mp3");
    await page.bridge.answer("save_output", null);
    assert.deepEqual(heard(page), { polite: "Gespeichert: /home/me/a.mp3", alert: "" });
    await page.click("save-button");
    await page.bridge.answer("saveDialog", "/readonly/a.mp3");
    await page.bridge.fail("save_output", "save_failed\nPermission denied (os error 13)");
    assert.deepEqual(heard(page), {
      polite: "", alert: "Die Datei konnte nicht gespeichert werden. Permission denied (os error 13)",
    });

    await page.click("file-change");
    await page.bridge.answer("openDialog", FILE.path);
    await page.bridge.answer("inspect_file", FILE);
    await page.click("process-button");
    page.pastCancelGuard();
    await page.click("process-button");
    await page.bridge.fail("process_file", "cancelled");
    assert.deepEqual(heard(page), { polite: "Bearbeitung abgebrochen.", alert: "" });

    await page.click("process-button");
    await page.bridge.fail("process_file", "ffmpeg_failed\nInvalid data found");
    assert.deepEqual(heard(page), {
      polite: "", alert: "Hat nicht geklappt: Die Datei konnte nicht bearbeitet werden. Invalid data found",
    });
  });
});

test("a desktop notification goes out when a job ends or fails, not when it is cancelled", async () => {
  const endings = [
    ["done", (bridge) => bridge.answer("process_file", RESULT),
      { title: "Fertig bearbeitet", body: `${RESULT.suggestedName} ist bereit zum Anhören und Speichern.` }],
    ["failed", (bridge) => bridge.fail("process_file", "ffmpeg_failed\nbroken"),
      { title: "Hat nicht geklappt", body: "Die Datei konnte nicht bearbeitet werden." }],
    ["cancelled", (bridge) => bridge.fail("process_file", "cancelled"), null],
  ];
  for (const [name, end, expected] of endings) {
    await withPage({}, async (page) => {
      await page.reach("working");
      assert.equal(page.bridge.callsOf("notify").length, 0);
      await end(page.bridge);
      const sent = page.bridge.callsOf("notify").map((call) => call.args);
      assert.deepEqual(sent, expected ? [expected] : [], name);
    });
  }
});

test("a click on Cancel in the first half second is the start's double click and is ignored", async () => {
  const cases = [
    [0, false],
    [120, false],
    [499, false],
    [500, true],
    [4000, true],
  ];
  for (const [after, cancels] of cases) {
    await withPage({}, async (page) => {
      await page.reach("idle");
      await page.click("process-button");
      page.advance(after);
      await page.click("process-button");
      assert.equal(page.bridge.callsOf("cancel_processing").length, cancels ? 1 : 0, `${after} ms`);
      assert.equal(page.state.phase, "working");
    });
  }
});

test("a cancelled or failed re-run gives the earlier result back, saved state and side included", async () => {
  const endings = [
    ["cancelled", "cancelled", null],
    ["failed", "ffmpeg_failed\nError while filtering", "Die erneute Bearbeitung hat nicht geklappt: " +
      "Die Datei konnte nicht bearbeitet werden. Error while filtering Das vorige Ergebnis ist noch da."],
    ["refused", "busy", "Die erneute Bearbeitung hat nicht geklappt: Es läuft bereits eine Bearbeitung. " +
      "Das vorige Ergebnis ist noch da."],
  ];
  for (const [name, answer, note] of endings) {
    await withPage({}, async (page) => {
      await page.reach("done");
      page.media.loaded(200);
      await page.click("listen-original");
      await page.click("save-button");
      await page.bridge.answer("saveDialog", "/home/me/first.mp3");
      await page.bridge.answer("save_output", null);
      const first = page.state.result;

      await page.click(page.card("total"));
      await page.click("process-button");
      assert.equal(page.state.phase, "working");
      page.pastCancelGuard();
      if (answer === "cancelled") await page.click("process-button");
      await page.bridge.fail("process_file", answer);

      assert.equal(page.state.phase, "done", name);
      assert.equal(page.state.result, first, name);
      assert.equal(page.state.error, null, name);
      assert.equal(page.text("saved-note"), "Gespeichert: /home/me/first.mp3", name);
      assert.equal(page.state.listening, "original", name);
      assert.equal(page.$("audio").getAttribute("src"), page.bridge.api.convertFileSrc(FILE.path), name);
      assert.equal(page.media.paused, true, name);
      assert.equal(page.$("metrics").querySelector("dd").textContent, "Balanced", name);
      assert.equal(page.visible("rerun-note"), note !== null, name);
      assert.equal(page.text("rerun-note"), note ?? "", name);
      assert.equal(page.text("process-label"), "Datei bearbeiten", "Total Control is still chosen");

      // The note goes with the next run.
      await page.click("process-button");
      await page.bridge.answer("process_file", { ...RESULT, outputPath: "/cache/jobs/second.mp3" });
      assert.equal(page.visible("rerun-note"), false, name);
      assert.equal(page.state.savedPath, null, name);
    });
  }
});

test("a first run that is cancelled or fails still ends in idle or the error block", async () => {
  for (const [answer, phase] of [["cancelled", "idle"], ["ffmpeg_failed\nbroken", "error"]]) {
    await withPage({}, async (page) => {
      await page.reach("working");
      await page.bridge.fail("process_file", answer);
      assert.equal(page.state.phase, phase);
      assert.equal(page.state.result, null);
      assert.equal(page.visible("rerun-note"), false);
    });
  }
});
