// The preview of a loaded file: every preset's stretch, the A/B, the place,
// and the suggested preset.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { withPage, FILE, OTHER_FILE, RESULT } = require("./harness.js");

const STRETCH = Object.freeze({ fromSeconds: 80, seconds: 10, harshest: true });
const SUGGESTION = Object.freeze({
  preset: "strong",
  reason: "meets_target",
  inputExcessDb: 5.24,
  presetExcessDb: 0.4,
  targetDb: 2.5,
});

/** render_preview's answer for a preset (null: the original). */
function preview(preset, { loudnessLufs = -14, suggestion = null } = {}) {
  return {
    preset,
    outputPath: `/cache/jobs/preview-${preset || "original"}.mp3`,
    stretch: { fromSeconds: STRETCH.fromSeconds, seconds: STRETCH.seconds },
    loudnessLufs,
    excessDb: 1,
    suggestion,
  };
}

const region = (page) => page.$("audition");
const playing = (page) => decodeURIComponent(page.$("audition-audio").getAttribute("src") || "");
const lastRender = (page) => page.bridge.callsOf("render_preview").at(-1).args;

/** Answers the open render with its preset's preview; answers what it rendered. */
async function answerRender(page, options) {
  const call = page.bridge.calls.find((c) => c.kind === "render_preview" && !c.settled);
  await page.bridge.answer("render_preview", preview(call.args.preset, options));
  return call.args.preset;
}

test("a loaded file previews the chosen preset first, then the original's and the others' ahead", async () => {
  await withPage({}, async (page) => {
    await page.loadFile(FILE);
    assert.deepEqual(page.bridge.callsOf("preview_stretch").map((c) => c.args), [{ path: FILE.path, fromSeconds: null }]);
    assert.equal(page.visible("audition"), true);
    assert.equal(page.visible("empty-note"), false);
    assert.equal(region(page).dataset.state, "rendering");
    assert.equal(region(page).dataset.preset, "balanced");
    assert.equal(page.text("audition-where"), "Suche die härtesten Höhen …");

    await page.bridge.answer("preview_stretch", STRETCH);
    assert.equal(page.text("audition-where"), "01:20–01:30 · härteste Höhen");
    assert.deepEqual(lastRender(page), { path: FILE.path, preset: "balanced", fromSeconds: 80, seconds: 10, ahead: false });
    assert.equal(page.text("audition-status"), "Balanced wird vorbereitet …");

    const order = [];
    for (let i = 0; i < 7; ++i) order.push([await answerRender(page), page.bridge.callsOf("render_preview").at(-1).args.ahead]);
    assert.deepEqual(order.map(([preset]) => preset), ["balanced", null, "gentle", "strong", "deep", "rescue", "total"]);
    assert.equal(region(page).dataset.state, "ready");
    assert.equal(playing(page), "asset://localhost//cache/jobs/preview-balanced.mp3");
    assert.equal(page.$("audition-audio").loop, true);
    assert.deepEqual(page.bridge.callsOf("render_preview").slice(1).map((c) => c.args.ahead), Array(6).fill(true));
    assert.equal(page.bridge.calls.filter((c) => c.kind === "render_preview" && !c.settled).length, 0);
  });
});

test("another preset plays at the same position once its stretch is there, and is rendered next", async () => {
  await withPage({}, async (page) => {
    await page.loadFile(FILE);
    await page.bridge.answer("preview_stretch", STRETCH);
    await answerRender(page); // balanced
    const audio = page.auditionMedia;
    audio.loaded(10);
    await page.key("audition-title", " ");
    assert.equal(audio.paused, false, "Space plays the preview");
    audio.currentTime = 6.5;

    // The original's stretch renders ahead meanwhile; deep is chosen.
    await page.click(page.card("deep"));
    assert.equal(region(page).dataset.preset, "deep");
    assert.equal(region(page).dataset.state, "rendering");
    assert.equal(page.text("audition-fixed"), "Deep Fix");
    assert.equal(await answerRender(page), null);
    assert.deepEqual(lastRender(page).preset, "deep", "the chosen preset jumps the queue");
    assert.equal(lastRender(page).ahead, false);
    assert.equal(playing(page), "asset://localhost//cache/jobs/preview-balanced.mp3", "balanced plays on meanwhile");

    await answerRender(page);
    assert.equal(region(page).dataset.state, "ready");
    assert.equal(playing(page), "asset://localhost//cache/jobs/preview-deep.mp3");
    audio.loaded(10);
    assert.equal(audio.currentTime, 6.5);
    assert.equal(audio.paused, false, "it plays on");
    assert.equal(page.state.preset, "deep");
  });
});

test("the A/B of the preview is level-matched: the louder side plays turned down", async () => {
  await withPage({}, async (page) => {
    await page.loadFile(FILE);
    await page.bridge.answer("preview_stretch", STRETCH);
    await page.bridge.answer("render_preview", preview("balanced", { loudnessLufs: -16 }));
    await page.bridge.answer("render_preview", preview(null, { loudnessLufs: -13 }));
    const audio = page.$("audition-audio");
    assert.equal(audio.volume, 1, "the quieter processed side plays as it is");

    await page.click("audition-original");
    assert.equal(playing(page), "asset://localhost//cache/jobs/preview-original.mp3");
    assert.ok(Math.abs(audio.volume - Math.pow(10, -3 / 20)) < 1e-9, String(audio.volume));
    assert.equal(page.$("audition-original").classList.contains("active"), true);

    await page.key("audition-title", "a");
    assert.equal(playing(page), "asset://localhost//cache/jobs/preview-balanced.mp3");
    assert.equal(audio.volume, 1);
  });
});

test("the suggestion marks its card and gives its reason in both languages; the choice stays", async () => {
  await withPage({}, async (page) => {
    await page.loadFile(FILE);
    await page.bridge.answer("preview_stretch", STRETCH);
    for (let i = 0; i < 6; ++i) await answerRender(page);
    assert.equal(page.$("preset-grid").querySelector("[data-suggested]"), null);
    assert.equal(page.visible("suggestion-note"), false);
    await answerRender(page, { suggestion: SUGGESTION });

    const card = page.card("strong");
    assert.equal(card.dataset.suggested, "true");
    assert.deepEqual([...card.querySelectorAll(".badge")].map((b) => b.textContent), ["Passt zum Song"]);
    assert.equal(page.$("preset-grid").querySelectorAll("[data-suggested]").length, 1);
    assert.equal(page.state.preset, "balanced", "a suggestion never chooses");
    assert.equal(page.text("suggestion-note"), "8–12 kHz liegt +5,2 dB über dem Trend dieses Songs; Kräftig bringt es auf +0,4 dB.");
    assert.equal(card.querySelector(".badge.suggested").title, page.text("suggestion-note"));

    await page.click("language-button");
    assert.equal(page.text("suggestion-note"), "8–12 kHz sits +5.2 dB above this song’s trend; Strong brings it to +0.4 dB.");
    assert.equal(page.card("strong").querySelector(".badge.suggested").textContent, "Suits this song");
  });
});

test("the reasons of each kind of suggestion", async () => {
  await withPage({ language: "en-US" }, async (page) => {
    const cases = [
      [{ preset: "gentle", reason: "little_to_tame", inputExcessDb: -3.04, presetExcessDb: -4 },
        "8–12 kHz sits at \u22123.0 dB against this song’s trend: little to tame, Gentle will do."],
      [{ preset: "gentle", reason: "little_to_tame", inputExcessDb: null, presetExcessDb: null },
        "Hardly any treble to measure: little to tame, Gentle will do."],
      [{ preset: "total", reason: "none_meets_target", inputExcessDb: 14, presetExcessDb: 3.06 },
        "8–12 kHz sits +14.0 dB above this song’s trend; even Total Control leaves +3.1 dB."],
    ];
    for (const [suggestion, expected] of cases) assert.equal(page.app.suggestionReason(suggestion), expected);
  });
});

test("processing, another file, removing it and another place each drop the preview's work", async () => {
  await withPage({}, async (page) => {
    await page.loadFile(FILE);
    await page.bridge.answer("preview_stretch", STRETCH);
    for (let i = 0; i < 6; ++i) await answerRender(page);
    await answerRender(page, { suggestion: SUGGESTION });
    const cancels = () => page.bridge.callsOf("cancel_previews").length;

    // Another place: the slider let go at 2:00.
    const slider = page.$("audition-position");
    assert.equal(slider.max, String(FILE.durationSeconds - 10));
    assert.equal(slider.value, "80");
    slider.value = "120";
    slider.dispatchEvent(new page.window.Event("change"));
    await new Promise((resolve) => setImmediate(resolve));
    assert.equal(cancels(), 1);
    assert.deepEqual(page.bridge.callsOf("preview_stretch").at(-1).args, { path: FILE.path, fromSeconds: 120 });
    assert.equal(playing(page), "", "the earlier place's stretch no longer plays");
    await page.bridge.answer("preview_stretch", { fromSeconds: 120, seconds: 10, harshest: false });
    assert.equal(page.text("audition-where"), "02:00–02:10");

    // The whole file's run: the preview goes, the suggestion stays on its card.
    await page.click("process-button");
    assert.equal(cancels(), 2);
    assert.equal(page.visible("audition"), false);
    assert.equal(page.card("strong").dataset.suggested, "true");
    // A render answer of the dropped preview changes nothing.
    await page.bridge.answer("render_preview", preview("balanced"));
    assert.equal(playing(page), "");
    await page.bridge.answer("process_file", RESULT);

    // Another file: its own preview, and no suggestion from the first.
    await page.loadFile(OTHER_FILE, { question: "discard" });
    assert.equal(page.$("preset-grid").querySelector("[data-suggested]"), null);
    assert.deepEqual(page.bridge.callsOf("preview_stretch").at(-1).args, { path: OTHER_FILE.path, fromSeconds: null });
    await page.click("file-remove");
    assert.equal(cancels(), 3, "the run had dropped the first file's preview already");
    assert.equal(page.visible("audition"), false);
    assert.equal(page.visible("empty-note"), true);
  });
});

test("a cancelled run brings the preview back; a failed render shows and the others go on", async () => {
  await withPage({}, async (page) => {
    await page.loadFile(FILE);
    await page.click("process-button");
    page.pastCancelGuard();
    await page.click("process-button");
    await page.bridge.fail("process_file", "cancelled");
    assert.equal(page.visible("audition"), true);
    assert.equal(page.bridge.callsOf("preview_stretch").length, 2);

    await page.bridge.answer("preview_stretch", STRETCH); // the dropped preview's: ignored
    assert.equal(page.bridge.callsOf("render_preview").length, 0);
    await page.bridge.answer("preview_stretch", STRETCH);
    await page.bridge.fail("render_preview", "ffmpeg_failed\nbroken");
    assert.equal(region(page).dataset.state, "failed");
    assert.equal(page.text("audition-status"), "Vorhören nicht möglich");
    assert.equal(lastRender(page).preset, null, "the original's stretch is rendered next");
  });
});
