// The result's analysis: the spectrum picture, the figures as text, the
// level-matched A/B and what happens to an analysis the page no longer needs.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { withPage, FILE, OTHER_FILE, RESULT } = require("./harness.js");

const BANDS = [
  [20, 250],
  [250, 2000],
  [2000, 4000],
  [4000, 8000],
  [8000, 12000],
  [12000, 16000],
  [16000, 20000],
];
const FREQUENCIES = Array.from({ length: 121 }, (_, i) => Math.round(20 * 1000 ** (i / 120) * 100) / 100);

/**
 * An analysis answer as the native side gives it. `input`/`output`: the
 * level at a frequency; `nyquist`: levels and bands above it are null.
 */
function analysisAnswer({
  loudness = [-13.1, -13.3],
  truePeak = [-0.3, -1.25],
  changes = [0.04, -0.01, -0.3, -1.4, -6.2, -9.75, -12],
  input = (hz) => -22 - 10 * Math.log10(hz / 20),
  output = (hz) => input(hz) - (hz > 4000 ? 6 : 0),
  nyquist = Infinity,
} = {}) {
  const level = (curve, hz) => (hz * 2 ** (1 / 24) > nyquist ? null : Math.round(curve(hz) * 100) / 100);
  return {
    input: { loudnessLufs: loudness[0], truePeakDbtp: truePeak[0] },
    output: { loudnessLufs: loudness[1], truePeakDbtp: truePeak[1] },
    bands: BANDS.map(([fromHz, toHz], at) => ({ fromHz, toHz, changeDb: fromHz >= nyquist ? null : changes[at] })),
    spectrum: {
      frequenciesHz: FREQUENCIES,
      inputDb: FREQUENCIES.map((hz) => level(input, hz)),
      outputDb: FREQUENCIES.map((hz) => level(output, hz)),
    },
  };
}

/** Done, with the analysis asked for and answered with `answer`. */
async function analysed(page, answer = analysisAnswer()) {
  await page.reach("done");
  await page.bridge.answer("analyse_result", answer);
}

/** The points of an SVG path's commands, one list per subpath. */
function subpaths(d) {
  return d
    .split("M")
    .filter(Boolean)
    .map((part) =>
      part
        .replace(/Z$/, "")
        .split("L")
        .map((pair) => pair.trim().split(/\s+/).map(Number)),
    );
}

/** The enclosed area of a path's closed subpaths (shoelace). */
function area(d) {
  return subpaths(d).reduce((sum, points) => {
    let twice = 0;
    points.forEach(([x1, y1], at) => {
      const [x2, y2] = points[(at + 1) % points.length];
      twice += x1 * y2 - x2 * y1;
    });
    return sum + Math.abs(twice) / 2;
  }, 0);
}

const x = (hz) => (Math.log(hz / 20) / Math.log(1000)) * 1000;

test("a finished job asks for the analysis of its original and its result, with a quiet placeholder meanwhile", async () => {
  await withPage({}, async (page) => {
    await page.reach("done");
    const [call] = page.bridge.callsOf("analyse_result");
    assert.deepEqual(call.args, { input: FILE.path, output: RESULT.outputPath });
    assert.equal(page.visible("analysis-pending"), true);
    assert.equal(page.text("analysis-pending"), "Analyse läuft …");
    assert.equal(page.visible("analysis-ready"), false);
    assert.equal(page.visible("analysis-failed"), false);
    assert.equal(page.$("analysis").getAttribute("aria-busy"), "true");
    assert.equal(page.$("level-match").disabled, true);
    assert.equal(page.text("level-match-detail"), "Wartet auf die Messung");

    await page.bridge.answer("analyse_result", analysisAnswer());
    assert.equal(page.visible("analysis-pending"), false);
    assert.equal(page.visible("analysis-ready"), true);
    assert.equal(page.$("analysis").getAttribute("aria-busy"), "false");
    assert.equal(page.$("level-match").disabled, false);
  });
});

test("the spectrum draws both curves over labelled axes and shades only what was taken away", async () => {
  await withPage({}, async (page) => {
    await analysed(page);
    const spectrum = page.$("spectrum");
    assert.equal(spectrum.getAttribute("role"), "img");
    assert.equal(spectrum.getAttribute("aria-label"), "Spektrum vorher und nachher, 20 Hz bis 20 kHz");
    assert.equal(spectrum.getAttribute("aria-describedby"), "band-changes loudness");

    const ticks = (axis) => [...spectrum.querySelectorAll(`.spectrum-axis.${axis} .tick`)];
    assert.deepEqual(ticks("hz").map((tick) => tick.textContent), ["20 Hz", "200", "2k", "20k"]);
    assert.deepEqual(ticks("hz").map((tick) => tick.style.left), ["0%", "33.3%", "66.7%", "100%"]);
    // The loudest level is -22 dB: the axis runs from -20 dB down 60 dB.
    assert.deepEqual(ticks("db").map((tick) => tick.textContent), ["\u221220", "\u221240", "\u221260", "\u221280"]);
    assert.deepEqual(ticks("db").map((tick) => tick.style.top), ["0%", "33.3%", "66.7%", "100%"]);
    assert.equal(spectrum.querySelector(".spectrum-unit").textContent, "dB");

    const original = spectrum.querySelector("path.spectrum-original").getAttribute("d");
    const processed = spectrum.querySelector("path.spectrum-processed").getAttribute("d");
    assert.equal(subpaths(original).length, 1);
    assert.equal(subpaths(original)[0].length, 121);
    assert.deepEqual(subpaths(original)[0][0], [0, 3.3], "20 Hz at -22 dB");
    assert.deepEqual(subpaths(original)[0][120], [1000, 53.3], "20 kHz at -52 dB");
    assert.deepEqual(subpaths(processed)[0][120], [1000, 63.3]);

    // The shaded area: 6 dB (10 units) over the part above 4 kHz.
    const shaded = spectrum.querySelector("path.spectrum-reduction").getAttribute("d");
    const expected = 10 * (1000 - x(FREQUENCIES.find((hz) => hz > 4000)));
    assert.ok(Math.abs(area(shaded) - expected) < 0.03 * expected, `${area(shaded)} vs ${expected}`);
  });

  // A processed side that is louder everywhere, or equal, shades nothing.
  for (const output of [(hz) => -22 - 10 * Math.log10(hz / 20) + 3, (hz) => -22 - 10 * Math.log10(hz / 20)]) {
    await withPage({}, async (page) => {
      await analysed(page, analysisAnswer({ output }));
      const shaded = page.$("spectrum").querySelector("path.spectrum-reduction");
      assert.ok((shaded ? area(shaded.getAttribute("d")) : 0) < 1e-6);
      assert.ok(page.$("spectrum").querySelector("path.spectrum-processed"));
    });
  }
});

test("a low-rate file's missing highs break the curves and show as dashes, never as NaN", async () => {
  await withPage({}, async (page) => {
    await analysed(page, analysisAnswer({ nyquist: 11025 }));
    const analysis = page.$("analysis");
    for (const node of analysis.querySelectorAll("*")) {
      for (const { name, value } of node.attributes) {
        assert.doesNotMatch(value, /NaN|undefined|Infinity|null/, `${node.tagName} ${name}="${value}"`);
      }
    }
    const original = page.$("spectrum").querySelector("path.spectrum-original").getAttribute("d");
    const [points] = subpaths(original);
    assert.equal(subpaths(original).length, 1);
    assert.ok(points.at(-1)[0] < x(11025), "the curve ends below half the sample rate");

    const bands = [...page.$("band-changes").children].map((row) => [
      row.querySelector("dt").textContent,
      row.querySelector("dd").textContent,
      row.querySelector("dd").title,
    ]);
    assert.deepEqual(bands.slice(4), [
      ["8–12 kHz", "\u22126,2 dB", ""],
      ["12–16 kHz", "\u2014", "Liegt über der halben Abtastrate: nicht in der Datei"],
      ["16–20 kHz", "\u2014", "Liegt über der halben Abtastrate: nicht in der Datei"],
    ]);
  });

  // Nothing measurable at all: no curve, no shading, still no NaN.
  await withPage({}, async (page) => {
    const answer = analysisAnswer();
    answer.spectrum.inputDb = answer.spectrum.inputDb.map(() => null);
    answer.spectrum.outputDb = answer.spectrum.outputDb.map(() => null);
    await analysed(page, answer);
    assert.equal(page.$("spectrum").querySelectorAll("path").length, 0);
    assert.doesNotMatch(page.$("spectrum").innerHTML, /NaN|Infinity/);
  });
});

test("loudness, true peak and band changes read in the language's number format", async () => {
  await withPage({}, async (page) => {
    await analysed(page);
    const figures = () => [...page.$("loudness").children].map((row) => row.textContent);
    const bands = () => [...page.$("band-changes").children].map((row) => row.textContent);
    assert.deepEqual(figures(), ["Lautheit\u221213,1 \u2192 \u221213,3 LUFS", "True Peak\u22120,3 \u2192 \u22121,3 dBTP"]);
    assert.deepEqual(bands(), [
      "20–250 Hz0,0 dB",
      "250 Hz–2 kHz0,0 dB",
      "2–4 kHz\u22120,3 dB",
      "4–8 kHz\u22121,4 dB",
      "8–12 kHz\u22126,2 dB",
      "12–16 kHz\u22129,8 dB",
      "16–20 kHz\u221212,0 dB",
    ]);
    assert.equal(page.text("band-title"), "Änderung je Band");
    const notable = [...page.$("band-changes").querySelectorAll("dd.cut")].map((cell) => cell.textContent);
    assert.deepEqual(notable, ["\u22121,4 dB", "\u22126,2 dB", "\u22129,8 dB", "\u221212,0 dB"]);

    await page.click("language-button");
    assert.deepEqual(figures(), ["Loudness\u221213.1 \u2192 \u221213.3 LUFS", "True Peak\u22120.3 \u2192 \u22121.3 dBTP"]);
    assert.equal(bands()[4], "8–12 kHz\u22126.2 dB");
    assert.equal(page.$("spectrum").getAttribute("aria-label"), "Spectrum before and after, 20 Hz to 20 kHz");
    assert.equal(page.text("level-match-label"), "Match loudness");
    assert.equal(page.text("level-match-detail"), "Original \u22120.2 dB");
  });

  // A rise keeps its plus; silence has no loudness and digital silence no peak.
  await withPage({ language: "en-US" }, async (page) => {
    await analysed(page, analysisAnswer({ loudness: [null, -70.04], truePeak: [null, -60], changes: [2.5, 0, 0, 0, 0, 0, 0] }));
    assert.deepEqual([...page.$("loudness").children].map((row) => row.textContent), [
      "Loudness\u2014 \u2192 \u221270.0 LUFS",
      "True Peak\u2014 \u2192 \u221260.0 dBTP",
    ]);
    assert.equal(page.$("band-changes").firstElementChild.textContent, "20–250 Hz+2.5 dB");
    assert.equal(page.$("level-match").disabled, true, "no matching without both loudness figures");
    assert.equal(page.text("level-match-detail"), "Needs a loudness measurement");
  });
});

test("the format metric gives the sample rate in kHz in the language's format", async () => {
  const cases = [
    ["44100 Hz", "MP3 · 44,1 kHz", "MP3 · 44.1 kHz"],
    ["48000 Hz", "MP3 · 48 kHz", "MP3 · 48 kHz"],
    ["22050 Hz", "MP3 · 22,05 kHz", "MP3 · 22.05 kHz"],
    ["8000 Hz", "MP3 · 8 kHz", "MP3 · 8 kHz"],
    ["", "MP3", "MP3"],
    ["unbekannt", "MP3 · unbekannt", "MP3 · unbekannt"],
  ];
  for (const [sampleRate, german, english] of cases) {
    await withPage({}, async (page) => {
      await page.loadFile({ ...FILE, sampleRate });
      await page.processToDone();
      const format = () => page.$("metrics").children[2].querySelector("dd");
      assert.equal(format().textContent, german, sampleRate);
      assert.equal(format().title, german);
      await page.click("language-button");
      assert.equal(format().textContent, english, sampleRate);
    });
  }
});

/** The player's volume on each side, switching from the processed one. */
async function sideVolumes(page) {
  const fixed = page.$("audio").volume;
  await page.click("listen-original");
  page.media.loaded(200);
  const original = page.$("audio").volume;
  await page.click("listen-fixed");
  page.media.loaded(200);
  return { original, fixed, back: page.$("audio").volume };
}

test("level matching turns the louder side down by the loudness difference, and off restores both", async () => {
  const cases = [
    // [original LUFS, processed LUFS, expected original volume, processed volume, detail]
    [-13.1, -16.1, 10 ** (-3 / 20), 1, "Original \u22123,0 dB"],
    [-16.1, -13.1, 1, 10 ** (-3 / 20), "Bearbeitet \u22123,0 dB"],
    [-14, -14.02, 1, 1, "Beide gleich laut"],
    [-9, -49, 0.01, 1, "Original \u221240,0 dB"],
  ];
  for (const [before, after, original, fixed, detail] of cases) {
    await withPage({}, async (page) => {
      await analysed(page, analysisAnswer({ loudness: [before, after] }));
      assert.equal(page.$("level-match").checked, true, "on by default");
      assert.equal(page.text("level-match-detail"), detail);
      const volumes = await sideVolumes(page);
      assert.ok(Math.abs(volumes.original - original) < 1e-3, `${before}/${after}: original ${volumes.original}`);
      assert.ok(Math.abs(volumes.fixed - fixed) < 1e-3, `${before}/${after}: processed ${volumes.fixed}`);
      assert.equal(volumes.back, volumes.fixed);

      const matching = page.$("level-match");
      matching.checked = false;
      matching.dispatchEvent(new page.window.Event("change", { bubbles: true }));
      assert.equal(page.state.levelMatch, false);
      assert.equal(page.text("level-match-detail"), "Pegel wie in den Dateien");
      assert.deepEqual(await sideVolumes(page), { original: 1, fixed: 1, back: 1 });
    });
  }
});

test("switching sides with matching on keeps position and playing state, and the user's own volume", async () => {
  await withPage({}, async (page) => {
    await analysed(page, analysisAnswer({ loudness: [-10, -16] }));
    page.media.loaded(200);
    page.media.currentTime = 42;
    page.media.paused = false;
    page.$("audio").volume = 0.5; // on the player's own controls

    await page.click("listen-original");
    page.media.loaded(200);
    assert.equal(page.media.currentTime, 42);
    assert.equal(page.media.paused, false);
    assert.ok(Math.abs(page.$("audio").volume - 0.5 * 10 ** (-6 / 20)) < 1e-3, String(page.$("audio").volume));

    await page.click("listen-fixed");
    page.media.loaded(200);
    assert.equal(page.$("audio").volume, 0.5);
    assert.equal(page.media.paused, false);
  });
});

test("an analysis that fails leaves the result fully usable and matching off with a reason", async () => {
  for (const outcome of [
    ["fail", "analysis_failed\nffmpeg could not decode the result"],
    ["answer", null],
    ["answer", "nonsense"],
  ]) {
    await withPage({}, async (page) => {
      await page.reach("done");
      await page.bridge[outcome[0]]("analyse_result", outcome[1]);
      assert.deepEqual(page.shownBlock(), ["state-done"], String(outcome[1]));
      assert.equal(page.visible("analysis-failed"), true);
      assert.equal(page.text("analysis-failed").trim().replace(/\s+/g, " "),
        "Analyse nicht verfügbar Anhören und speichern geht trotzdem.");
      assert.equal(page.visible("analysis-ready"), false);
      assert.equal(page.$("analysis").querySelector(".legend").classList.contains("hidden"), true);
      assert.equal(page.$("level-match").disabled, true);
      assert.equal(page.$("level-match").checked, false);
      assert.equal(page.text("level-match-detail"), "Ohne Lautheitsmessung nicht möglich");

      await page.click("listen-original");
      page.media.loaded(100);
      assert.equal(page.$("audio").volume, 1);
      assert.equal(page.state.listening, "original");
      await page.click("save-button");
      await page.bridge.answer("saveDialog", "/home/me/song.mp3");
      await page.bridge.answer("save_output", null);
      assert.equal(page.text("saved-note"), "Gespeichert: /home/me/song.mp3");
    });
  }
});

test("a new file, removing, resetting or an error drops a running analysis and ignores its late answer", async () => {
  const triggers = [
    ["a new file", (page) => page.loadFile(OTHER_FILE, { question: "discard" })],
    ["remove", async (page) => {
      await page.click("file-remove");
      await page.answerDialog("discard");
    }],
    ["reset", async (page) => {
      await page.click("menu-button");
      await page.click("menu-reset");
      await page.answerDialog("discard");
    }],
    ["a failed load", async (page) => {
      await page.click("file-change");
      await page.bridge.answer("openDialog", "/music/broken.mp3");
      await page.answerDialog("discard");
      await page.bridge.fail("inspect_file", "no_audio");
    }],
  ];
  for (const [name, act] of triggers) {
    await withPage({}, async (page) => {
      await page.reach("done");
      await act(page);
      assert.equal(page.bridge.callsOf("cancel_analysis").length, 1, name);
      assert.deepEqual(page.bridge.callsOf("cancel_analysis")[0].args, {});
      await page.bridge.answer("analyse_result", analysisAnswer());
      assert.equal(page.$("spectrum").children.length, 0, `${name}: a stale picture`);
      assert.equal(page.$("audio").volume, 1);
    });
  }

  // A finished analysis has nothing left to drop.
  await withPage({}, async (page) => {
    await analysed(page);
    await page.loadFile(OTHER_FILE, { question: "discard" });
    assert.equal(page.bridge.callsOf("cancel_analysis").length, 0);
  });
});

test("a newer result never shows the older one's analysis", async () => {
  await withPage({}, async (page) => {
    await page.reach("done");
    await page.click(page.card("strong"));
    await page.processToDone({ ...RESULT, outputPath: "/cache/jobs/song-strong.mp3" });
    const [first, second] = page.bridge.callsOf("analyse_result");
    assert.equal(second.args.output, "/cache/jobs/song-strong.mp3");

    // The older call answers late, even with a picture: it must not show.
    first.resolve(analysisAnswer({ loudness: [-1, -2] }));
    await new Promise((resolve) => setImmediate(resolve));
    assert.equal(page.visible("analysis-pending"), true);
    assert.equal(page.$("spectrum").children.length, 0);

    second.resolve(analysisAnswer({ loudness: [-13.1, -16.1] }));
    await new Promise((resolve) => setImmediate(resolve));
    assert.equal(page.visible("analysis-ready"), true);
    assert.match(page.text("loudness"), /−13,1 → −16,1 LUFS/);
  });
});

test("a re-run that fails brings the earlier result back with its analysis, asked for again if it was dropped", async () => {
  // Finished before the re-run: shown again as it was, without a new call.
  await withPage({}, async (page) => {
    await analysed(page, analysisAnswer({ loudness: [-13.1, -16.1] }));
    await page.click("process-button");
    await page.bridge.fail("process_file", "ffmpeg_failed\nbroken");
    assert.equal(page.bridge.callsOf("analyse_result").length, 1);
    assert.equal(page.visible("analysis-ready"), true);
    assert.match(page.text("loudness"), /−13,1 → −16,1 LUFS/);
    assert.equal(page.$("level-match").disabled, false);
  });

  // Still running when the re-run started (the new job dropped it): asked again.
  await withPage({}, async (page) => {
    await page.reach("done");
    await page.click("process-button");
    await page.bridge.fail("analyse_result", "cancelled");
    page.pastCancelGuard();
    await page.click("process-button");
    await page.bridge.fail("process_file", "cancelled");
    const calls = page.bridge.callsOf("analyse_result");
    assert.equal(calls.length, 2);
    assert.deepEqual(calls[1].args, calls[0].args);
    assert.equal(page.visible("analysis-pending"), true);
    await page.bridge.answer("analyse_result", analysisAnswer());
    assert.equal(page.visible("analysis-ready"), true);
  });
});

test("a failed save shows as an error with its glyph; the next drawing takes it away", async () => {
  await withPage({}, async (page) => {
    await analysed(page);
    await page.click("save-button");
    await page.bridge.answer("saveDialog", "/readonly/song.mp3");
    await page.bridge.fail("save_output", "save_failed\nPermission denied");
    const note = page.$("saved-note");
    assert.equal(note.textContent, "Die Datei konnte nicht gespeichert werden. Permission denied");
    assert.equal(note.classList.contains("failed"), true);
    assert.equal(page.glyphOf(note.querySelector(".note-icon")), "alert");

    await page.click("save-button");
    await page.bridge.answer("saveDialog", "/home/me/song.mp3");
    await page.bridge.answer("save_output", null);
    assert.equal(note.textContent, "Gespeichert: /home/me/song.mp3");
    assert.equal(note.classList.contains("failed"), false);
    assert.equal(page.glyphOf(note.querySelector(".note-icon")), "check");
  });
});

test("on the level-match switch Space is the switch's own, and A still switches sides", async () => {
  await withPage({}, async (page) => {
    await analysed(page);
    page.media.loaded(200);
    const matching = page.$("level-match");
    matching.focus();
    const space = await page.key(matching, " ");
    assert.equal(space.defaultPrevented, false, "Space is left to the switch");
    assert.equal(page.media.plays, 0, "Space did not start the player");
    const a = await page.key(matching, "a");
    assert.equal(a.defaultPrevented, true);
    assert.equal(page.state.listening, "original");
  });
});
