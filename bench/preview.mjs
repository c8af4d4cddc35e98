// Measures the preview in the real window (run through bench/preview.sh,
// which provides the display and the songs). For each round, alternating the
// songs (MP3, M4A), a fresh app loads the song through the page's own open
// action and the page notes, with its own clock:
// - playable: from the file chosen in the open dialog to the first preset's
//   stretch ready to play (the preview's audio element's canplay);
// - all: from the file chosen to the suggestion, which comes once the original's
//   and all six presets' stretches are rendered and measured;
// - the longest gap between two animation frames from playable to all,
//   while the other presets render behind the one that plays (loading a
//   file stalls the window's frames by itself, with or without a preview;
//   bench/README.md has that figure);
// - place: from letting go of the place slider at 1:30 to that stretch
//   playable.
// Targets: playable and place at most 1.5 s, all at most 10 s, no frame gap
// over 100 ms. Exits 1 on a miss.
import { mkdtempSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';

import { launchApp } from '../tests/e2e/driver.mjs';
import { stubDialogs } from '../tests/e2e/page.mjs';

const rounds = Number(process.env.BENCH_RUNS || 6);
const songs = process.env.PREVIEW_SONGS.split(':');
const targets = { playableMs: 1500, placeMs: 1500, allMs: 10000, frameGapMs: 100 };
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Starts the page's frame-gap recorder and observers, then clicks the drop
// zone. The stubbed open dialog answers with the song a second later, as a
// user picks a file; the page's stopwatch starts then, when the file is
// chosen (the page builds its player while the dialog is up).
const START = `
  const song = arguments[0];
  const marks = { gap: 0 };
  window.__marks = marks;
  const dialogs = window.bridge();
  const choosing = Object.freeze({ ...dialogs, openDialog: () => new Promise((resolve) => setTimeout(() => {
    marks.start = performance.now();
    resolve(song);
  }, 1000)) });
  window.bridge = () => choosing;
  let last = performance.now();
  const frame = (now) => {
    if (marks.start && !marks.playable) marks.loadingGap = Math.max(marks.loadingGap || 0, now - last);
    if (marks.playable && !marks.all) marks.gap = Math.max(marks.gap, now - last);
    // Once the first stretch has played a second, its player's start is over.
    if (marks.playable && !marks.all && last - marks.playable > 1000) marks.laterGap = Math.max(marks.laterGap || 0, now - last);
    last = now;
    if (!marks.all) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  const audio = document.getElementById('audition-audio');
  // The player rests on a silence between previews; only a stretch counts.
  audio.addEventListener('canplay', () => {
    if (!marks.playable && /stretch-/.test(audio.currentSrc)) marks.playable = performance.now();
  });
  new MutationObserver(() => {
    if (!marks.all && document.querySelector('.preset[data-suggested="true"]')) marks.all = performance.now();
  }).observe(document.getElementById('preset-grid'), { subtree: true, childList: true, attributes: true });
  document.getElementById('dropzone').click();`;

const PLACE = `
  const marks = window.__marks;
  const audio = document.getElementById('audition-audio');
  const before = audio.getAttribute('src');
  marks.placeStart = performance.now();
  audio.addEventListener('canplay', function ready() {
    if (audio.getAttribute('src') === before || !/stretch-/.test(audio.currentSrc)) return;
    marks.place = performance.now();
    audio.removeEventListener('canplay', ready);
  });
  const slider = document.getElementById('audition-position');
  slider.value = '90';
  slider.dispatchEvent(new Event('change'));`;

// A window just started draws its first frames slowly (2 s without a frame
// were seen); a user picks a song in a settled one: 30 frames in a row, none
// later than 50 ms after the one before.
const SETTLED = `
  const done = arguments[arguments.length - 1];
  let last = performance.now(), calm = 0;
  const frame = (now) => {
    calm = now - last <= 50 ? calm + 1 : 0;
    last = now;
    if (calm >= 30) done(true); else requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);`;

async function waitForMark(driver, name, timeout) {
  await driver.wait(() => driver.executeScript(`return Boolean(window.__marks && window.__marks['${name}']);`), timeout,
    `no ${name} mark`);
  return driver.executeScript('return window.__marks;');
}

// GStreamer keeps the registry of its plugins in the user's cache, built the
// first time anything plays media on the machine; each round's fresh home
// would build it again, 0.3-0.5 s of the web process's first playback. One
// registry serves all rounds, made by a round that is not counted.
const gstRegistry = path.join(mkdtempSync(path.join(tmpdir(), 'preview-gst-')), 'registry.bin');

async function round(song) {
  const app = await launchApp({ env: { GST_REGISTRY: gstRegistry } });
  try {
    const { driver } = app;
    await stubDialogs(driver);
    await driver.manage().setTimeouts({ script: 30000 });
    await driver.executeAsyncScript(SETTLED);
    await driver.executeScript(START, song);
    await waitForMark(driver, 'playable', 60000);
    const marks = await waitForMark(driver, 'all', 120000);
    await driver.executeScript(PLACE);
    const placed = await waitForMark(driver, 'place', 60000);
    return {
      song: path.basename(song),
      playableMs: marks.playable - marks.start,
      allMs: marks.all - marks.start,
      frameGapMs: marks.gap,
      laterGapMs: marks.laterGap || 0,
      loadingGapMs: marks.loadingGap || 0,
      placeMs: placed.place - placed.placeStart,
    };
  } finally {
    await app.quit();
    app.removeHome();
  }
}

const load = () => loadavg().map((value) => value.toFixed(2)).join(' ');
console.log(`preview: ${rounds} rounds, load average at the start ${load()}`);
await round(songs[0]);
const results = [];
for (let i = 0; i < rounds; ++i) {
  const result = await round(songs[i % songs.length]);
  results.push(result);
  console.log(`  ${result.song}: playable ${result.playableMs.toFixed(0)} ms, all ${result.allMs.toFixed(0)} ms, ` +
    `longest frame gap ${result.frameGapMs.toFixed(0)} ms (${result.laterGapMs.toFixed(0)} ms after the first ` +
    `second of playback; ${result.loadingGapMs.toFixed(0)} ms before it played, the load's own stall included), ` +
    `another place ${result.placeMs.toFixed(0)} ms`);
}
console.log(`load average at the end ${load()}`);
let missed = false;
for (const song of songs.map((s) => path.basename(s))) {
  const mine = results.filter((r) => r.song === song);
  const line = Object.keys(targets).map((key) => {
    const value = median(mine.map((r) => r[key]));
    const met = value <= targets[key];
    missed ||= !met;
    return `${key} ${value.toFixed(0)} (≤ ${targets[key]}${met ? '' : ': missed'})`;
  });
  console.log(`median ${song}: ${line.join(', ')}`);
}
rmSync(path.dirname(gstRegistry), { recursive: true, force: true });
process.exit(missed ? 1 : 0);
