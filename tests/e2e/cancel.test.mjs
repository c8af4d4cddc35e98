// Cancelling a running job from the window (closing it: closing.test.mjs).
import assert from 'node:assert/strict';
import path from 'node:path';
import { describe } from 'node:test';

import { By } from 'selenium-webdriver';

import { makeAudio, sharedApp } from './driver.mjs';
import {
  click, clickPreset, ffmpegProcesses, germanDesktop, jobOutputs, loadFile, recordChanges, recordedChanges,
  stubDialogs, waitForPage,
} from './page.mjs';

describe('cancelling in the window', () => {
  const app = sharedApp({ env: germanDesktop() });

  app.test('goes back to idle silently, with no output and no ffmpeg left', async (driver) => {
    const long = makeAudio(path.join(app.current.dirs.files, 'Langes Stück.mp3'), 90);
    await stubDialogs(driver);
    await loadFile(driver, long);
    await clickPreset(driver, 'deep');
    await recordChanges(driver);
    await click(driver, 'process-button');
    await waitForPage(driver, (seen) => seen.block === 'state-working' && parseInt(seen.ring, 10) >= 2,
      'the job shows no progress');
    // The processing run; the original's analysis may still run beside it.
    const running = ffmpegProcesses(app.current.appPid).filter((ffmpeg) => ffmpeg.argv.includes('-progress'));
    assert.equal(running.length, 1, JSON.stringify(running));
    assert.equal(path.basename(path.dirname(running[0].argv.at(-1))), 'jobs');

    // Held across progress events, as a hand's click may be: the redraws
    // they bring must not take the button's insides away under the press.
    const button = await driver.findElement(By.id('process-button'));
    await driver.actions().move({ origin: button }).press().pause(1500).release().perform();
    const seen = await waitForPage(driver, (page) => page.block === 'state-empty', 'no idle after the cancel');
    assert.equal(seen.processLabel, 'Datei bearbeiten');
    assert.equal(seen.cancelLook, false);
    assert.equal(seen.processEnabled, true);
    assert.equal(seen.bar, null);
    assert.equal(seen.fileName, 'Langes Stück.mp3');
    assert.equal(seen.checkedPreset, 'deep');
    const changes = await recordedChanges(driver);
    assert.equal(changes.errorShown, false, 'an error showed on the way');
    assert.ok(changes.progress.every((entry) => entry.label === 'Abbrechen'), JSON.stringify(changes.progress));

    // Back at idle, the loaded song's preview starts over; once it is done,
    // no ffmpeg runs and the job left no output (only the preview's stretches).
    await driver.wait(() => driver.executeScript(`
      const audition = state.audition;
      const rendered = audition ? Object.values(audition.rendered) : [];
      return rendered.length === 7 && rendered.every((stretch) => stretch.loudnessLufs !== null);`),
    120000, 'the preview did not come back');
    assert.deepEqual(jobOutputs(app.current.dirs).filter((name) => !name.startsWith('stretch-')), []);
    await driver.wait(() => ffmpegProcesses(app.current.appPid).length === 0, 2000).catch(() => {});
    assert.deepEqual(ffmpegProcesses(app.current.appPid), []);
  });

  app.test('runs the next job to its end', async (driver) => {
    await loadFile(driver, makeAudio(path.join(app.current.dirs.files, 'Kurz.mp3'), 4));
    await click(driver, 'process-button');
    const seen = await waitForPage(driver, (page) => page.block === 'state-done' || page.block === 'state-error',
      'the job after the cancel did not end', 60000);
    assert.equal(seen.block, 'state-done', seen.errorText);
    assert.equal(seen.doneName, 'Kurz - fixed.mp3');
    assert.equal(jobOutputs(app.current.dirs).length, 1);
  });
});
