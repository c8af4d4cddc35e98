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
function preview(preset) {
  return {
    preset,
    outputPath: `/cache/jobs/preview-${preset || "original"}.mp3`,
    stretch: { fromSeconds: STRETCH.fromSeconds, seconds: STRETCH.seconds },
  };
}

/** measure_preview's answer. */
function measures({ loudnessLufs = -14, suggestion = null } = {}) {
  return { loudnessLufs, excessDb: 1, suggestion };
}

const region = (page) => page.$("audition");
const playing = (page) => decodeURIComponent(page.$("audition-audio").getAttribute("src") || "");
/** Where the player rests between previews. */
const PARKED = "asset://localhost/silence.wav";
const lastRender = (page) => page.bridge.callsOf("render_preview").at(-1).args;

/** Answers the open render with its preset's preview, then its measurement; answers what it rendered. */
async function answerRender(page, options) {
  const call = page.bridge.calls.find((c) => c.kind === "render_preview" && !c.settled);
  await page.bridge.answer("render_preview", preview(call.args.preset));
  await page.bridge.answer("measure_preview", measures(options));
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
    const { requestId, ...request } = lastRender(page);
    assert.deepEqual(request, { path: FILE.path, preset: "balanced", fromSeconds: 80, seconds: 10, ahead: false });
    assert.equal(typeof requestId, "number");
    assert.equal(page.text("audition-status"), "Balanced wird vorbereitet …");

    // The stretches rendered ahead take no node of the preview's buttons
    // away: one replaced between a press and its release loses the click.
    const replaced = [];
    const observer = new page.window.MutationObserver((records) => replaced.push(...records));
    for (const id of ["audition-original", "audition-fixed", "audition-play"])
      observer.observe(page.$(id), { childList: true, subtree: true, characterData: true });
    const order = [];
    for (let i = 0; i < 7; ++i) order.push([await answerRender(page), page.bridge.callsOf("render_preview").at(-1).args.ahead]);
    replaced.push(...observer.takeRecords());
    assert.deepEqual(replaced.map((record) => record.target.id || record.target.nodeName), []);
    assert.deepEqual(order.map(([preset]) => preset), ["balanced", null, "gentle", "strong", "deep", "rescue", "total"]);
    assert.equal(region(page).dataset.state, "ready");
    assert.equal(playing(page), "asset://localhost//cache/jobs/preview-balanced.mp3");
    // It loops: at its end the stretch starts over and plays on.
    const audio = page.auditionMedia;
    audio.loaded(10);
    await page.key("audition-title", " ");
    audio.at(10);
    audio.paused = true; // as the player leaves it at the end
    page.$("audition-audio").dispatchEvent(new page.window.Event("ended"));
    assert.equal(audio.currentTime, 0);
    assert.equal(audio.paused, false);
    assert.deepEqual(page.bridge.callsOf("render_preview").slice(1).map((c) => c.args.ahead), Array(6).fill(true));
    const ids = page.bridge.callsOf("render_preview").map((c) => c.args.requestId);
    assert.equal(new Set(ids).size, 7, "every render has its own requestId");
    assert.equal(page.bridge.calls.filter((c) => c.kind === "render_preview" && !c.settled).length, 0);
  });
});

test("a stretch plays from the moment its render starts, and leaves the player if the render then fails", async () => {
  await withPage({}, async (page) => {
    await page.loadFile(FILE);
    await page.bridge.answer("preview_stretch", STRETCH);
    const render = page.bridge.callsOf("render_preview").at(-1);
    const started = (requestId, name) =>
      page.bridge.emit("preview-started", { requestId, outputPath: `/cache/jobs/${name}.wav` });

    await started(render.args.requestId + 1, "someone-else"); // another call's, or a dropped preview's
    assert.equal(region(page).dataset.state, "rendering");
    assert.equal(playing(page), PARKED, "the player was built while the open dialog was up, and waits");

    await started(render.args.requestId, "stretch-1");
    assert.equal(region(page).dataset.state, "ready");
    assert.equal(playing(page), "asset://localhost//cache/jobs/stretch-1.wav");
    assert.equal(page.bridge.callsOf("measure_preview").length, 0, "measured only once it is complete");
    assert.equal(page.bridge.callsOf("render_preview").length, 1, "the next render waits for this one");

    await page.bridge.fail("render_preview", "ffmpeg_failed\nbroken");
    assert.equal(region(page).dataset.state, "failed");
    assert.equal(playing(page), PARKED, "the broken stretch left the player");
    assert.equal(page.bridge.callsOf("render_preview").length, 2, "the others go on");
  });
});

test("a stretch stuck while it rendered is taken again once complete, at the same position and playing on", async () => {
  await withPage({}, async (page) => {
    await page.loadFile(FILE);
    await page.bridge.answer("preview_stretch", STRETCH);
    const render = page.bridge.callsOf("render_preview").at(-1);
    await page.bridge.emit("preview-started", { requestId: render.args.requestId, outputPath: "/cache/jobs/s.wav" });
    const audio = page.auditionMedia;
    audio.loaded(10);
    await page.key("audition-title", " ");
    audio.currentTime = 0.4;
    const loads = audio.loads;
    // The player plays but has nothing to play (its readyState stays below HAVE_FUTURE_DATA).
    await page.bridge.answer("render_preview", { ...preview("balanced"), outputPath: "/cache/jobs/s.wav" });
    assert.equal(audio.loads, loads + 1, "the complete stretch was taken again");
    assert.equal(playing(page), "asset://localhost//cache/jobs/s.wav");
    audio.loaded(10);
    assert.equal(audio.currentTime, 0.4);
    assert.equal(audio.paused, false);
  });
});

test("the player is built when the user sets out to open a file, not in an idle window", async () => {
  for (const setOut of [
    (page) => page.click("dropzone"), // the open dialog is asked for
    (page) => page.bridge.emit("drag-enter", {}),
  ]) {
    await withPage({}, async (page) => {
      assert.equal(playing(page), "", "an idle window keeps the memory a player takes");
      await setOut(page);
      assert.equal(playing(page), PARKED);
      assert.equal(page.auditionMedia.paused, true);
      assert.equal(page.$("audition-play").disabled, true, "the silence is nothing to play");
    });
  }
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
    await page.bridge.answer("render_preview", preview("balanced"));
    assert.deepEqual(page.bridge.callsOf("measure_preview").map((c) => c.args), [{ path: FILE.path, preset: "balanced",
      fromSeconds: 80, seconds: 10, outputPath: "/cache/jobs/preview-balanced.mp3" }]);
    await page.bridge.answer("render_preview", preview(null));
    // Each stretch is measured once it plays; the match waits for both.
    await page.bridge.answer("measure_preview", measures({ loudnessLufs: -16 }));
    await page.bridge.answer("measure_preview", measures({ loudnessLufs: -13 }));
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
    assert.equal(playing(page), PARKED, "the earlier place's stretch no longer plays");
    await page.bridge.answer("preview_stretch", { fromSeconds: 120, seconds: 10, harshest: false });
    assert.equal(page.text("audition-where"), "02:00–02:10");

    // The whole file's run: the preview goes, the suggestion stays on its card.
    await page.click("process-button");
    assert.equal(cancels(), 2);
    assert.equal(page.visible("audition"), false);
    assert.equal(page.card("strong").dataset.suggested, "true");
    // A render answer of the dropped preview changes nothing.
    await page.bridge.answer("render_preview", preview("balanced"));
    assert.equal(playing(page), PARKED);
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

/** The preview's own controls as a listener meets them. */
function controls(page) {
  const button = page.$("audition-play");
  const seek = page.$("audition-seek");
  return {
    name: button.getAttribute("aria-label"),
    glyph: page.glyphOf(button.firstElementChild),
    playDisabled: button.disabled,
    seekDisabled: seek.disabled,
    value: Number(seek.value),
    max: Number(seek.max),
    valueText: seek.getAttribute("aria-valuetext"),
    progress: seek.style.getPropertyValue("--progress"),
    time: page.text("audition-time"),
  };
}

test("the play button plays and pauses the preview, named after what it does in both languages", async () => {
  await withPage({}, async (page) => {
    const audio = page.auditionMedia;
    await page.loadFile(FILE);
    assert.equal(page.$("audition-audio").hasAttribute("controls"), false, "the web view's own controls stay away");
    assert.deepEqual([controls(page).playDisabled, controls(page).seekDisabled], [true, true], "nothing to play yet");
    await page.bridge.answer("preview_stretch", STRETCH);
    assert.equal(controls(page).playDisabled, true, "the stretch is not rendered yet");
    assert.equal(controls(page).time, "00:00 / 00:10");

    await answerRender(page);
    audio.loaded(10);
    assert.deepEqual([controls(page).name, controls(page).glyph, controls(page).playDisabled], ["Abspielen", "play", false]);
    await page.click("audition-play");
    assert.equal(audio.paused, false);
    assert.deepEqual([controls(page).name, controls(page).glyph], ["Anhalten", "pause"]);

    await page.click("language-button");
    assert.equal(controls(page).name, "Pause");
    await page.click("audition-play");
    assert.equal(audio.paused, true);
    assert.deepEqual([controls(page).name, controls(page).glyph], ["Play", "play"]);

    // Paused from elsewhere (the player's own events): the button follows.
    await page.key("audition-title", " ");
    assert.equal(controls(page).name, "Pause");
    page.$("audition-audio").pause();
    await new Promise((resolve) => setImmediate(resolve));
    assert.equal(controls(page).name, "Play");

    // A stretch the player cannot play leaves nothing to press.
    Object.defineProperty(page.$("audition-audio"), "error", { configurable: true, get: () => ({ code: 4 }) });
    page.$("audition-audio").dispatchEvent(new page.window.Event("error"));
    assert.deepEqual([controls(page).playDisabled, controls(page).seekDisabled], [true, true]);
    await page.click("audition-play");
    assert.equal(audio.paused, true);
    delete page.$("audition-audio").error;

    await page.click("file-remove");
    assert.equal(controls(page).playDisabled, true, "a removed file leaves nothing to play");
  });
});

test("the position line and time follow the player, and seek within the stretch by pointer and keys", async () => {
  await withPage({}, async (page) => {
    const audio = page.auditionMedia;
    await page.loadFile(FILE);
    await page.bridge.answer("preview_stretch", STRETCH);
    await answerRender(page);
    audio.loaded(9.8);
    assert.deepEqual(controls(page), { ...controls(page), value: 0, max: 9.8, time: "00:00 / 00:10", progress: "0%",
      valueText: "00:00 von 00:10", seekDisabled: false });

    audio.at(4.9);
    assert.deepEqual([controls(page).value, controls(page).time, controls(page).progress, controls(page).valueText],
      [4.9, "00:05 / 00:10", "50%", "00:05 von 00:10"]);

    // Dragged or clicked to a place: the player goes there.
    const seek = page.$("audition-seek");
    seek.value = "7.25";
    seek.dispatchEvent(new page.window.Event("input", { bubbles: true }));
    assert.equal(audio.currentTime, 7.25);
    assert.equal(controls(page).time, "00:07 / 00:10");

    // Arrows move by a second, within the stretch; Space plays there too.
    const cases = [["ArrowLeft", 6.25], ["ArrowDown", 5.25], ["ArrowUp", 6.25], ["ArrowRight", 7.25], ["ArrowRight", 8.25],
      ["ArrowRight", 9.25], ["ArrowRight", 9.8]];
    for (const [key, expected] of cases) {
      const event = await page.key(seek, key);
      assert.equal(event.defaultPrevented, true, key);
      assert.equal(audio.currentTime, expected, key);
      assert.equal(controls(page).value, expected, key);
    }
    await page.key(seek, " ");
    assert.equal(audio.paused, false, "Space on the line plays");
    assert.equal(page.state.preset, "balanced");

    await page.click("language-button");
    audio.at(1.2);
    assert.deepEqual([controls(page).valueText, controls(page).time], ["00:01 of 00:10", "00:01 / 00:10"]);
  });
});

test("switching again before a stretch has loaded keeps the position and playing state; a new place starts afresh", async () => {
  await withPage({}, async (page) => {
    const audio = page.auditionMedia;
    await page.loadFile(FILE);
    await page.bridge.answer("preview_stretch", STRETCH);
    await answerRender(page); // balanced
    await answerRender(page); // the original's
    audio.loaded(10);
    await page.click("audition-play");
    audio.at(6.5);

    // The original, then straight back, before either has loaded.
    await page.key("audition-title", "a");
    assert.equal(playing(page), "asset://localhost//cache/jobs/preview-original.mp3");
    assert.deepEqual([controls(page).name, controls(page).time], ["Anhalten", "00:07 / 00:10"], "shown as it will go on");
    await page.key("audition-title", "a");
    audio.loaded(10);
    assert.equal(playing(page), "asset://localhost//cache/jobs/preview-balanced.mp3");
    assert.deepEqual([audio.currentTime, audio.paused], [6.5, false]);

    // Paused and moved while the next side loads: it stays paused there.
    await page.click("audition-original");
    await page.click("audition-play");
    assert.equal(controls(page).name, "Abspielen");
    await page.key("audition-seek", "ArrowLeft");
    audio.loaded(10);
    assert.deepEqual([audio.currentTime, audio.paused], [5.5, true]);

    // A switch still loading when another place is chosen leaves the new preview alone.
    await page.click("audition-play");
    await page.click("audition-fixed");
    const place = page.$("audition-position");
    place.value = "120";
    place.dispatchEvent(new page.window.Event("change"));
    await new Promise((resolve) => setImmediate(resolve));
    await page.bridge.answer("preview_stretch", { fromSeconds: 120, seconds: 10, harshest: false });
    await page.bridge.answer("render_preview", preview("balanced"));
    audio.loaded(10);
    assert.deepEqual([audio.currentTime, audio.paused], [0, true]);
    assert.deepEqual([controls(page).name, controls(page).time], ["Abspielen", "00:00 / 00:10"]);
  });
});
