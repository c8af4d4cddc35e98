// Working the page as a user does: clicks on its controls, file dialogs
// answered by stubs, and reads of what the window shows.
import { spawnSync } from 'node:child_process';
import { inflateSync } from 'node:zlib';
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';

import { By } from 'selenium-webdriver';

import { buildDir, descendantPids } from './driver.mjs';

// The environment of a desktop set to German (de_DE.UTF-8): the web view
// then prefers German, and GTK sets the C library's locale to it, decimal
// comma included. The locale is compiled once into the build directory, so
// no system locale is needed (only Debian's locales sources).
export function germanDesktop() {
  const locales = path.join(buildDir, 'e2e-locales');
  const locale = path.join(locales, 'de_DE.UTF-8');
  if (!existsSync(path.join(locale, 'LC_CTYPE'))) {
    mkdirSync(locales, { recursive: true });
    const made = spawnSync('localedef', ['-i', 'de_DE', '-f', 'UTF-8', locale], { encoding: 'utf8' });
    if (!existsSync(path.join(locale, 'LC_CTYPE')))
      throw new Error(`localedef could not make de_DE.UTF-8 (Debian package locales missing?): ${made.stderr}`);
  }
  return { LOCPATH: locales, LANG: 'de_DE.UTF-8', LANGUAGE: 'de_DE:de', LC_ALL: '' };
}

// What the page shows, read from the document alone (never from the
// script's state): the visible result block and the texts a user sees.
const SNAPSHOT = `
  const $ = (id) => document.getElementById(id);
  const shown = (id) => $(id).getClientRects().length > 0;
  const text = (id) => $(id).textContent;
  return {
    lang: document.documentElement.lang,
    block: ['state-empty', 'state-working', 'state-error', 'state-done'].find(shown) || null,
    fileName: shown('dropzone-file') ? text('file-name') : null,
    fileTooltip: $('file-name').title,
    fileMeta: text('file-meta'),
    summaryPreset: text('summary-preset'),
    summaryFile: text('summary-file'),
    checkedPreset: (document.querySelector('.preset[aria-checked="true"]') || {}).dataset?.preset ?? null,
    processLabel: text('process-label'),
    processEnabled: !$('process-button').disabled,
    cancelLook: $('process-button').classList.contains('cancel'),
    ring: text('ring-percent'),
    bar: shown('bar-progress') ? $('bar-fill').style.width : null,
    emptyTitle: $('state-empty').querySelector('.state-title').textContent,
    errorTitle: text('error-title'),
    errorText: text('error-text'),
    errorDetail: shown('error-detail') ? text('error-detail') : null,
    doneName: text('done-name'),
    metrics: [...$('metrics').querySelectorAll('dt')].map((dt) => [dt.textContent, dt.nextElementSibling.textContent]),
    listening: $('listen-original').classList.contains('active') ? 'original' : 'fixed',
    savedNote: shown('saved-note') ? text('saved-note') : null,
    overlay: shown('drag-overlay'),
  };`;

export function snapshot(driver) {
  return driver.executeScript(SNAPSHOT);
}

// Polls the snapshot until check(seen) is true; answers that snapshot. On a
// timeout the last snapshot is part of the message.
export async function waitForPage(driver, check, message, timeout = 20000) {
  let last;
  try {
    await driver.wait(async () => {
      last = await snapshot(driver);
      return check(last);
    }, timeout);
  } catch (error) {
    error.message = `${message}; the page shows ${JSON.stringify(last)}`;
    throw error;
  }
  return last;
}

export async function click(driver, id) {
  await driver.findElement(By.id(id)).click();
}

export async function clickPreset(driver, key) {
  await driver.findElement(By.css(`.preset[data-preset="${key}"]`)).click();
}

// The bridge object is frozen, so the page's accessor of it is pointed at a
// copy whose dialogs answer what the test queued and record how they were
// asked (the native dialogs themselves are dialogs.test.mjs's).
export async function stubDialogs(driver) {
  await driver.executeScript(`
    if (window.__dialogs) return;
    const dialogs = { queued: { open: [], save: [] }, asked: [] };
    const stub = (kind) => (options) => {
      dialogs.asked.push({ kind, options });
      const queue = dialogs.queued[kind];
      return Promise.resolve(queue.length > 0 ? queue.shift() : null);
    };
    const copy = Object.freeze({ ...window.klarvo, openDialog: stub('open'), saveDialog: stub('save') });
    window.__dialogs = dialogs;
    window.bridge = () => copy;`);
}

// The dialogs asked for since the last call, oldest first.
export function askedDialogs(driver) {
  return driver.executeScript('const asked = window.__dialogs.asked; window.__dialogs.asked = []; return asked;');
}

// Queues the answer of the next (stubbed) open or save dialog.
export function queueDialogAnswer(driver, kind, answer) {
  return driver.executeScript('window.__dialogs.queued[arguments[0]].push(arguments[1]);', kind, answer);
}

// Picks a file in the (stubbed) open dialog, reached as a user would: the
// drop zone while it is empty, else its "other file" button.
export async function chooseFile(driver, file) {
  await queueDialogAnswer(driver, 'open', file);
  const seen = await snapshot(driver);
  await click(driver, seen.fileName === null ? 'dropzone' : 'file-change');
}

// Answers the next save dialog with file and clicks the save button.
export async function saveAs(driver, file) {
  await queueDialogAnswer(driver, 'save', file);
  await click(driver, 'save-button');
}

// Picks a file and waits until the file panel names it.
export async function loadFile(driver, file) {
  await chooseFile(driver, file);
  return waitForPage(driver, (seen) => seen.fileName === path.basename(file) && seen.block === 'state-empty',
    `${path.basename(file)} was not loaded`);
}

// Records, from now on, every change of what the working block and the
// action bar show, and whether the error block or the overlay ever showed.
export function recordChanges(driver) {
  return driver.executeScript(`
    const $ = (id) => document.getElementById(id);
    if (window.__observer) window.__observer.disconnect();
    const log = window.__changes = { progress: [], errorShown: false, overlay: [] };
    const sample = () => {
      if (!$('state-error').classList.contains('hidden')) log.errorShown = true;
      const overlay = !$('drag-overlay').classList.contains('hidden');
      if (log.overlay.at(-1) !== overlay && (log.overlay.length > 0 || overlay)) log.overlay.push(overlay);
      if ($('state-working').classList.contains('hidden')) return;
      const entry = { ring: $('ring-percent').textContent, bar: $('bar-fill').style.width,
        label: $('process-label').textContent, cancelLook: $('process-button').classList.contains('cancel') };
      const last = log.progress.at(-1);
      if (!last || JSON.stringify(last) !== JSON.stringify(entry)) log.progress.push(entry);
    };
    window.__observer = new MutationObserver(sample);
    window.__observer.observe(document.body, { subtree: true, childList: true, characterData: true,
      attributes: true, attributeFilter: ['class', 'style'] });
    sample();`);
}

export function recordedChanges(driver) {
  return driver.executeScript('return window.__changes;');
}

// The player as the page's audio element holds it: which local file its
// source names, the position and whether it plays.
export function player(driver) {
  return driver.executeScript(`
    const audio = document.getElementById('audio');
    const src = audio.getAttribute('src');
    return { file: src ? decodeURIComponent(src.slice(src.lastIndexOf('/') + 1)) : null,
      currentTime: audio.currentTime, paused: audio.paused, error: audio.error && audio.error.code };`);
}

// Waits until the player plays file and its position has passed seconds.
export async function waitForPlaying(driver, file, seconds, message) {
  let last;
  try {
    await driver.wait(async () => {
      last = await player(driver);
      return last.file === file && !last.paused && last.currentTime > seconds;
    }, 15000);
  } catch (error) {
    error.message = `${message}; the player shows ${JSON.stringify(last)}`;
    throw error;
  }
  return last;
}

// Presses play on the player's own controls (the button at their left end).
export async function pressPlay(driver) {
  const audio = await driver.findElement(By.id('audio'));
  const { width } = await audio.getRect();
  await driver.actions().move({ origin: audio, x: -Math.floor(width / 2) + 16, y: 0 }).click().perform();
}

// The working directory of the app whose home is dirs.
export function jobsDir(dirs) {
  return path.join(dirs.cache, 'com.klarvo.audio', 'jobs');
}

export function jobOutputs(dirs) {
  try {
    return readdirSync(jobsDir(dirs)).sort();
  } catch {
    return [];
  }
}

// ffmpeg processes below the app, with their command lines.
export function ffmpegProcesses(appPid) {
  const found = [];
  for (const pid of descendantPids(appPid)) {
    try {
      const argv = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
      if (argv.length > 0 && path.basename(argv[0]) === 'ffmpeg') found.push({ pid, argv });
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

// The processing ffmpeg among them (it reports progress): the measurement of
// the original, which runs beside it, decodes without.
export function processingFfmpegs(appPid) {
  return ffmpegProcesses(appPid).filter((ffmpeg) => ffmpeg.argv.includes('-progress'));
}

// The window of the app with process id pid, as the X server knows it.
export function appWindow(pid) {
  const found = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8' });
  const id = found.stdout.split('\n').filter(Boolean)[0];
  if (!id) throw new Error(`no visible window of process ${pid}`);
  return id;
}

function xdotool(...args) {
  const run = spawnSync('xdotool', args, { encoding: 'utf8', timeout: 15000 });
  if (run.status !== 0) throw new Error(`xdotool ${args.join(' ')}: ${run.stderr}`);
  return run.stdout;
}

// Real key presses (X events, through GTK and WebKit) in the app's window,
// e.g. pressKeys(pid, 'ctrl+o') or pressKeys(pid, 'Right', 'Right').
export function pressKeys(pid, ...keys) {
  xdotool('windowfocus', '--sync', appWindow(pid), 'key', '--clearmodifiers', '--delay', '60', ...keys);
}

// Asks the window to close as a window manager's close button does.
export function requestClose(pid) {
  const run = spawnSync(path.join(buildDir, 'tests', 'window_close'), [appWindow(pid)], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`window_close failed: ${run.stderr}`);
}

// The X window's title (what a task bar shows).
export function windowTitle(pid) {
  return xdotool('getwindowname', appWindow(pid)).trim();
}

// The page's dialog as shown: title and button texts, or null.
export function shownDialog(driver) {
  return driver.executeScript(`
    const layer = document.getElementById('dialog-layer');
    if (layer.getClientRects().length === 0) return null;
    return { title: document.getElementById('dialog-title').textContent,
      buttons: [...document.querySelectorAll('#dialog-buttons button')].map((b) => b.textContent),
      focused: document.activeElement && document.activeElement.closest('#dialog') ? document.activeElement.textContent : null };`);
}

export async function waitForDialog(driver, title) {
  let last;
  try {
    await driver.wait(async () => {
      last = await shownDialog(driver);
      return title === null ? last === null : last !== null && last.title === title;
    }, 15000);
  } catch (error) {
    error.message = `the dialog ${JSON.stringify(title)} did not show; shown: ${JSON.stringify(last)}`;
    throw error;
  }
  return last;
}

// Clicks the page dialog's button labelled text (not one that closes the
// window at once: WebDriver loses the click's answer; use keys for that).
export async function answerDialog(driver, text) {
  const buttons = await driver.findElements(By.css('#dialog-buttons button'));
  for (const button of buttons) {
    if ((await button.getText()) !== text) continue;
    await button.click();
    return;
  }
  throw new Error(`no dialog button ${text}`);
}

// Whether the process still runs (and is no zombie).
export function isRunning(pid) {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

// The pixels of a window screenshot (a base64 PNG, 8-bit RGB or RGBA, not
// interlaced, as WebKitWebDriver writes them): { width, height, rgb(x, y) }.
export function decodePng(base64) {
  const data = Buffer.from(base64, 'base64');
  let width = 0;
  let height = 0;
  let channels = 0;
  const idat = [];
  for (let at = 8; at < data.length;) {
    const length = data.readUInt32BE(at);
    const type = data.toString('latin1', at + 4, at + 8);
    const chunk = data.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = chunk.readUInt32BE(0);
      height = chunk.readUInt32BE(4);
      channels = { 2: 3, 6: 4 }[chunk[9]];
      if (chunk[8] !== 8 || !channels || chunk[12] !== 0) throw new Error('unexpected PNG format');
    }
    if (type === 'IDAT') idat.push(chunk);
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y += 1) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x += 1) {
      const value = raw[y * (stride + 1) + 1 + x];
      const left = x >= channels ? pixels[y * stride + x - channels] : 0;
      const up = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const upLeft = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
      let predicted = 0;
      if (filter === 1) predicted = left;
      else if (filter === 2) predicted = up;
      else if (filter === 3) predicted = (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - upLeft;
        const [pa, pb, pc] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - upLeft)];
        predicted = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
      }
      pixels[y * stride + x] = (value + predicted) & 0xff;
    }
  }
  const rgb = (x, y) => [...pixels.subarray(y * stride + x * channels, y * stride + x * channels + 3)];
  return { width, height, rgb };
}
