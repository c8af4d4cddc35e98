// Listening before processing, in the real window: a loaded song's preview
// plays, follows the chosen preset and the A/B, suggests a preset, and goes
// with its files and ffmpeg when the whole file is processed.
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import path from 'node:path';
import { describe } from 'node:test';

import { By, Key, until } from 'selenium-webdriver';

import { makeAudio, saveScreenshot, sharedApp } from './driver.mjs';
import { click, clickPreset, ffmpegProcesses, germanDesktop, jobsDir, loadFile, stubDialogs, waitForPage } from './page.mjs';

// The preview as the window shows it, read from the document alone.
const PREVIEW = `
  const region = document.getElementById('audition');
  const audio = document.getElementById('audition-audio');
  const src = audio.getAttribute('src');
  const suggested = document.querySelector('.preset[data-suggested="true"]');
  const note = document.getElementById('suggestion-note');
  return {
    shown: region.getClientRects().length > 0,
    preset: region.dataset.preset,
    state: region.dataset.state,
    file: src ? decodeURIComponent(src).split('/').pop() : null,
    currentTime: audio.currentTime,
    paused: audio.paused,
    error: audio.error && audio.error.code,
    where: document.getElementById('audition-where').textContent,
    button: document.getElementById('audition-play').getAttribute('aria-label'),
    time: document.getElementById('audition-time').textContent,
    suggested: suggested ? suggested.dataset.preset : null,
    badge: suggested ? suggested.querySelector('.badge.suggested').textContent : null,
    reason: note.getClientRects().length > 0 ? note.textContent : null,
  };`;

const preview = (driver) => driver.executeScript(PREVIEW);

// What on screen animates without end (each such animation repaints every
// frame), and the preview's state at that moment.
const ENDLESS = `
  const endless = [...document.querySelectorAll('*')].filter((e) => e.getClientRects().length > 0)
    .flatMap((e) => [null, '::before', '::after'].map((pseudo) => [e, pseudo, getComputedStyle(e, pseudo)]))
    .filter(([, , style]) => style.animationName !== 'none' && style.animationIterationCount.split(',').includes('infinite'))
    .map(([e, pseudo, style]) => (e.id || e.className) + (pseudo || '') + ': ' + style.animationName);
  return { endless, state: document.getElementById('audition').dataset.state };`;

async function waitForPreview(driver, check, message, timeout = 60000) {
  let last;
  try {
    await driver.wait(async () => {
      last = await preview(driver);
      return check(last);
    }, timeout);
  } catch (error) {
    error.message = `${message}; the preview shows ${JSON.stringify(last)}`;
    throw error;
  }
  return last;
}

const stretches = (dirs) => {
  try {
    return readdirSync(jobsDir(dirs)).filter((name) => name.startsWith('stretch-'));
  } catch {
    return [];
  }
};

describe('the preview in the window', () => {
  const app = sharedApp({ env: germanDesktop() });
  let song;

  app.test('a loaded song previews its harshest stretch with the chosen preset, and it plays', async (driver) => {
    await stubDialogs(driver);
    song = makeAudio(path.join(app.current.dirs.files, 'Probe Song.mp3'), 40);
    await loadFile(driver, song);
    let seen = await preview(driver);
    assert.equal(seen.shown, true);
    assert.equal(seen.preset, 'balanced');
    // The stretch may already play while it renders; the other presets render behind it either way.
    const rendering = await driver.executeScript(ENDLESS);
    assert.deepEqual(rendering.endless, [], 'nothing animates for as long as the preview renders');
    assert.match(rendering.state, /^(rendering|ready)$/);
    seen = await waitForPreview(driver, (s) => s.state === 'ready', 'the preview did not get ready');
    assert.match(seen.where, /^00:\d\d–00:\d\d · härteste Höhen$/);
    assert.match(seen.file, /^stretch-\d+\.wav$/);
    assert.equal(seen.button, 'Abspielen');
    await click(driver, 'audition-play');
    seen = await waitForPreview(driver, (s) => !s.paused && s.currentTime > 1.2, 'the play button did not play', 15000);
    assert.equal(seen.error, null);
    assert.equal(seen.button, 'Anhalten');
    await waitForPreview(driver, (s) => /^00:0[1-9] \/ 00:\d\d$/.test(s.time), 'the time did not follow the player');
  });

  app.test('the play button pauses the preview where it is, and the position line seeks within the stretch', async (driver) => {
    await click(driver, 'audition-play');
    const paused = await waitForPreview(driver, (s) => s.paused && s.button === 'Abspielen', 'the play button did not pause');
    await driver.sleep(500);
    assert.equal((await preview(driver)).currentTime, paused.currentTime, 'the position moved on while paused');

    await driver.findElement(By.id('audition-seek')).sendKeys(Key.ARROW_RIGHT);
    const moved = await waitForPreview(driver, (s) => Math.abs(s.currentTime - paused.currentTime - 1) < 0.05,
      'the arrow key did not move the position a second on');
    assert.equal(moved.paused, true);

    await click(driver, 'audition-play');
    await waitForPreview(driver, (s) => !s.paused && s.currentTime > moved.currentTime + 0.3, 'the preview did not play on');

    // At the stretch's end it starts over and plays on.
    await driver.executeScript(`const audio = document.getElementById('audition-audio');
      window.__ended = false;
      audio.addEventListener('ended', () => { window.__ended = true; }, { once: true });
      audio.currentTime = audio.duration - 0.4;`);
    await driver.wait(() => driver.executeScript('return window.__ended;'), 10000, 'the stretch did not reach its end');
    await waitForPreview(driver, (s) => !s.paused && s.currentTime > 0.2 && s.currentTime < 3, 'the preview did not start over');
  });

  app.test('another preset and the original play on from the same place', async (driver) => {
    const before = await preview(driver);
    await clickPreset(driver, 'strong');
    const strong = await waitForPreview(driver,
      (s) => s.preset === 'strong' && s.state === 'ready' && s.file !== before.file && !s.paused,
      'the preview did not play on with the preset');
    await click(driver, 'audition-original');
    await waitForPreview(driver, (s) => s.file !== strong.file && !s.paused && s.currentTime > 0,
      'the original did not play on');
    await click(driver, 'audition-fixed');
    await waitForPreview(driver, (s) => s.file === strong.file, 'the processed side did not come back');
  });

  app.test('every preset is rendered and one is suggested, in both languages, without choosing it', async (driver) => {
    const seen = await waitForPreview(driver, (s) => s.suggested !== null, 'no preset was suggested', 120000);
    assert.equal(seen.badge, 'Passt zum Song');
    assert.match(seen.reason, /^(8–12 kHz|Kaum Höhen)/);
    assert.equal(await driver.findElement(By.css('.preset[aria-checked="true"]')).getAttribute('data-preset'), 'strong');
    assert.equal(stretches(app.current.dirs).length, 7, 'the original and six presets');
    await saveScreenshot(driver, 'preview with suggestion');

    await click(driver, 'language-button');
    const english = await preview(driver);
    assert.equal(english.badge, 'Suits this song');
    assert.match(english.reason, /^(8–12 kHz sits|Hardly any treble)/);
    await click(driver, 'language-button');
  });

  app.test('processing the whole file drops the previews: their files and ffmpeg go', async (driver) => {
    const { suggested } = await preview(driver);
    await click(driver, 'process-button');
    await waitForPage(driver, (seen) => seen.block === 'state-working', 'the job did not start');
    assert.equal((await preview(driver)).shown, false);
    await driver.wait(() => stretches(app.current.dirs).length === 0, 10000, 'preview files were left behind');
    // A preview's render runs a graph like the job's, but writes to a pipe, not to a job's output file.
    const previews = ffmpegProcesses(app.current.appPid)
      .filter((run) => run.argv.includes('-filter_complex') && !run.argv.some((arg) => /output-/.test(arg)));
    assert.deepEqual(previews, []);
    await waitForPage(driver, (seen) => seen.block === 'state-done', 'the job did not finish', 120000);
    assert.equal((await preview(driver)).suggested, suggested, 'the suggestion stays on its card');
  });

  app.test('at the smallest window size the preview fits the result panel', async (driver) => {
    await driver.manage().window().setRect({ width: 960, height: 640 });
    await click(driver, 'file-remove');
    await driver.wait(until.elementLocated(By.css('#dialog-buttons [data-value="discard"]')), 10000);
    await driver.findElement(By.css('#dialog-buttons [data-value="discard"]')).click();
    await driver.executeScript("window.__dialogs.queued.open.push(arguments[0]);", song);
    await click(driver, 'dropzone');
    await waitForPreview(driver, (s) => s.shown && s.state === 'ready', 'the preview did not get ready');
    const overflow = await driver.executeScript(`
      const box = document.getElementById('result').getBoundingClientRect();
      return [...document.querySelectorAll('#audition > *')].filter((e) => e.getClientRects().length > 0)
        .map((e) => [e.id || e.className, e.getBoundingClientRect()])
        .filter(([, r]) => r.left < box.left - 0.5 || r.right > box.right + 0.5)
        .map(([name]) => name);`);
    assert.deepEqual(overflow, []);
    await saveScreenshot(driver, 'preview at 960x640');
  });
});
