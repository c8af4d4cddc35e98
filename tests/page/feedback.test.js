// Feedback during long work: elapsed time and time left, the window title,
// what screen readers hear, desktop notifications, the double-click guard on
// Cancel, and the earlier result that comes back when a re-run does not.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { withPage, FILE, RESULT } = require("./harness.js");
const { measuredSecondsLeft, nextEstimate } = require("./page_script.js").page;

test("the run's own speed counts only once steady, without its first seconds", () => {
  const at = (seconds, percent) => ({ at: seconds * 1000, percent });
  const cases = [
    ["no progress yet", [], 1, null],
    ["one event gives no speed", [at(1, 1)], 3, null],
    ["the warm-up alone", [at(1, 1), at(2, 3), at(3, 5)], 3, null],
    ["steady for three seconds after the warm-up", [at(1, 1), at(2, 2), at(3, 5), at(6, 20)], 6, 16],
    ["counting down between events", [at(1, 1), at(2, 2), at(3, 5), at(6, 20)], 9, 13],
    ["never below zero", [at(1, 1), at(2, 2), at(3, 5), at(6, 20)], 60, 0],
    ["no rise since", [at(1, 1), at(3, 5), at(6, 5)], 6, null],
    // Only the last twelve seconds count: here 15 % in 5 s.
    ["a recent window", [at(1, 1), at(3, 2), at(4, 3), at(15, 35), at(20, 50)], 20, 16.667],
  ];
  for (const [name, marks, now, expected] of cases) {
    const left = measuredSecondsLeft(marks, now * 1000);
    assert.equal(left === null ? null : Math.round(left * 1000) / 1000, expected, name);
  }
});

test("a shown estimate holds a second, then moves by less than half toward the new figure", () => {
  const shown = { at: 10000, seconds: 40 };
  const cases = [
    ["nothing known yet", null, null, 10000, null],
    ["the first figure shows as it is", null, 33, 10000, { at: 10000, seconds: 33 }],
    ["held within the second", shown, 10, 10900, shown],
    ["held while no figure is known", shown, null, 12000, shown],
    ["counting down while the figure agrees within a tenth", shown, 42, 11000, shown],
    ["half way to a figure further off", shown, 31, 11000, { at: 11000, seconds: 35 }],
    ["a far lower figure: down by half at most", shown, 0, 11000, { at: 11000, seconds: 19.5 }],
    ["a far higher figure: up by half at most", { at: 10000, seconds: 11 }, 100, 11000, { at: 11000, seconds: 15 }],
    ["near the end it may still grow by a second", { at: 10000, seconds: 1 }, 9, 11000, { at: 11000, seconds: 1 }],
  ];
  for (const [name, before, raw, now, expected] of cases) {
    assert.deepEqual(nextEstimate(before, raw, now), expected, name);
  }
});

/**
 * A job of `total` seconds whose progress creeps for its first two seconds
 * (as ffmpeg's does) and then runs evenly, reported every half second as
 * whole percents; the page's shown time left read at every whole second.
 * `rate`: what processing_rate answers, as a share of the true rate.
 */
async function shownTimesLeft(page, { total, rate }) {
  await page.reach("working");
  const duration = 3725; // FILE's length
  await page.bridge.answer("processing_rate", rate === null ? null : (rate * total) / duration);
  const slowStart = 2;
  const percentAt = (t) => {
    const early = 2; // percent done after the slow start
    return t <= slowStart ? (early * t) / slowStart : early + ((100 - early) * (t - slowStart)) / (total - slowStart);
  };
  const seen = [];
  for (let step = 1; step * 500 < total * 1000; step += 1) {
    page.advance(500);
    await page.bridge.emit("process-progress", { percent: Math.floor(percentAt(step / 2)) });
    if (step % 2 !== 0) continue;
    const match = /noch etwa (\d\d):(\d\d)/.exec(page.text("working-time"));
    seen.push({ elapsed: step / 2, left: match ? Number(match[1]) * 60 + Number(match[2]) : null });
  }
  return seen;
}

test("the time left is right early and never contradicted by the next second", async () => {
  // [name, job length, kept rate as a share of the true one, from when the
  //  estimate is within a quarter of the truth]
  const cases = [
    ["a kept rate that is right", 36, 1, 1],
    ["no kept rate: the run's own speed", 36, null, 6],
    ["a kept rate from a busier machine", 36, 2, 12],
    ["a kept rate from an idler machine", 36, 0.5, 12],
    ["a long job without a kept rate", 120, null, 6],
    ["a short job", 8, 1, 1],
  ];
  for (const [name, total, rate, closeFrom] of cases) {
    await withPage({}, async (page) => {
      const seen = await shownTimesLeft(page, { total, rate });
      const shown = seen.filter((s) => s.left !== null);
      if (rate !== null) assert.equal(shown.length, seen.length, `${name}: an estimate from the start`);
      // Once there, an estimate stays.
      assert.deepEqual(seen.slice(seen.length - shown.length), shown, name);
      for (const { elapsed, left } of shown) {
        const truth = total - elapsed;
        if (elapsed >= closeFrom) {
          assert.ok(Math.abs(left - truth) <= Math.max(2, truth / 4), `${name}: ${left} s left at ${elapsed} s, truly ${truth}`);
        }
      }
      // One second on, a shown estimate (whole seconds, rounded up) has
      // come down by about a second, or moved by less than half.
      shown.slice(1).forEach(({ elapsed, left }, at) => {
        const due = shown[at].left - 1;
        assert.ok(left >= Math.floor(due / 2) && left <= Math.max(Math.ceil(due * 1.5), due + 2),
          `${name}: ${shown[at].left} s left at ${shown[at].elapsed} s, then ${left} s at ${elapsed} s`);
      });
    });
  }
});

test("the working block shows the elapsed time and the time left, from the kept rate before the run's speed", async () => {
  for (const [language, estimating, first, later, next] of [
    ["de", "00:00 vergangen · Restzeit wird geschätzt …", "00:00 vergangen · noch etwa 00:38",
      "00:03 vergangen · noch etwa 00:35", /^00:04 .*00:34/],
    ["en", "00:00 elapsed · estimating time left …", "00:00 elapsed · about 00:38 left",
      "00:03 elapsed · about 00:35 left", /^00:04 .*00:34/],
  ]) {
    await withPage({ language }, async (page) => {
      await page.reach("working");
      assert.equal(page.text("working-time"), estimating);
      assert.deepEqual(page.bridge.callsOf("processing_rate").map((call) => call.args), [{ preset: "balanced" }]);
      await page.bridge.answer("processing_rate", 0.01); // FILE lasts 3725 s: 37.25 s expected
      assert.equal(page.text("working-time"), first);
      page.advance(3000);
      await page.bridge.emit("process-progress", { percent: 8 });
      assert.equal(page.text("working-time"), later);
      // The clock redraws by itself between events.
      page.advance(1000);
      await new Promise((resolve) => setTimeout(resolve, 1100));
      assert.match(page.text("working-time"), next);
    });
  }
});

test("without a kept rate the time left waits for the run's own speed", async () => {
  await withPage({}, async (page) => {
    await page.reach("working");
    await page.bridge.fail("processing_rate", "io_failed");
    for (const [seconds, percent] of [[1, 1], [2, 2], [3, 5], [4, 10], [5, 15]]) {
      page.advance(1000);
      await page.bridge.emit("process-progress", { percent });
      assert.match(page.text("working-time"), /geschätzt/, `${seconds} s`);
    }
    page.advance(1000);
    await page.bridge.emit("process-progress", { percent: 20 });
    assert.equal(page.text("working-time"), "00:06 vergangen · noch etwa 00:16");
  });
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
