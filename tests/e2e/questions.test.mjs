// Never losing work unasked, in the real window: its close button (the
// window manager's close request), the menu's reset and another file ask
// before an unsaved result goes; closing during a job asks whether to stop.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { descendantPids, launchApp, makeAudio, sharedApp, saveScreenshot } from './driver.mjs';
import {
  answerDialog, click, processingFfmpegs, germanDesktop, isRunning, jobOutputs, loadFile, pressKeys,
  queueDialogAnswer, requestClose, saveAs, stubDialogs, waitForDialog, waitForPage,
} from './page.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const UNSAVED_CLOSE = 'Bearbeitete Datei vor dem Schließen speichern?';
const UNSAVED_REPLACE = 'Bearbeitete Datei zuerst speichern?';
const STOP = 'Bearbeitung stoppen und schließen?';

async function processToDone(driver) {
  await click(driver, 'process-button');
  return waitForPage(driver, (seen) => seen.block === 'state-done', 'the job did not finish', 60000);
}

// The app and its WebKit processes: all of them must go when it closes
// (and before its home is removed).
function processTree(app) {
  return [app.appPid, ...descendantPids(app.appPid)];
}

async function waitForExit(pids, message) {
  const deadline = Date.now() + 10000;
  while (pids.some(isRunning) && Date.now() < deadline) await sleep(100);
  assert.equal(isRunning(pids[0]), false, message);
  assert.deepEqual(pids.filter(isRunning), [], 'processes left behind');
}

// One app per test: most of them end it.
async function withWindow(t, body) {
  const app = await launchApp({ env: germanDesktop() });
  try {
    await stubDialogs(app.driver);
    await body(app);
  } catch (error) {
    const file = isRunning(app.appPid) ? await saveScreenshot(app.driver, t.name).catch(() => null) : null;
    if (file) error.message += `\n(screenshot: ${file})`;
    throw error;
  } finally {
    const pids = processTree(app);
    await app.quit();
    await waitForExit(pids, 'the app did not end').catch(() => {});
    app.removeHome();
  }
}

test('the close button asks about an unsaved result: Cancel and Escape keep the window, Discard closes', (t) =>
  withWindow(t, async (app) => {
    const { driver } = app;
    await loadFile(driver, makeAudio(path.join(app.dirs.files, 'Kurz.mp3'), 3));
    await processToDone(driver);

    requestClose(app.appPid);
    const asked = await waitForDialog(driver, UNSAVED_CLOSE);
    assert.deepEqual(asked.buttons, ['Abbrechen', 'Verwerfen', 'Speichern unter …']);
    assert.equal(asked.focused, 'Speichern unter …');
    await answerDialog(driver, 'Abbrechen');
    await waitForDialog(driver, null);

    requestClose(app.appPid);
    await waitForDialog(driver, UNSAVED_CLOSE);
    pressKeys(app.appPid, 'Escape');
    await waitForDialog(driver, null);
    await sleep(300);
    assert.ok(isRunning(app.appPid), 'the window stays');
    assert.equal((await waitForPage(driver, () => true, '')).block, 'state-done');

    requestClose(app.appPid);
    await waitForDialog(driver, UNSAVED_CLOSE);
    const pids = processTree(app);
    pressKeys(app.appPid, 'shift+Tab', 'Return'); // from Save as … back to Discard

    await waitForExit(pids, 'Discard closes the window');
  }));

for (const [name, close] of [['the close button', requestClose], ['Ctrl+Q', (pid) => pressKeys(pid, 'ctrl+q')]]) {
  test(`with nothing to lose ${name} closes at once`, (t) =>
    withWindow(t, async (app) => {
      await loadFile(app.driver, makeAudio(path.join(app.dirs.files, 'Kurz.mp3'), 2));
      const pids = processTree(app);
      close(app.appPid);
      await waitForExit(pids, 'a loaded file without a result asks nothing');
    }));
}

test('Save as … in the close question saves, then the window closes', (t) =>
  withWindow(t, async (app) => {
    const { driver } = app;
    await loadFile(driver, makeAudio(path.join(app.dirs.files, 'Kurz.mp3'), 2));
    await processToDone(driver);
    const saved = path.join(app.dirs.files, 'Behalten.mp3');
    await queueDialogAnswer(driver, 'save', saved);
    pressKeys(app.appPid, 'ctrl+w');
    await waitForDialog(driver, UNSAVED_CLOSE);
    const pids = processTree(app);
    pressKeys(app.appPid, 'Return'); // the default button
    await waitForExit(pids, 'saved, the window closes');
    assert.ok(existsSync(saved), 'the result was saved first');
  }));

test('closing during a job asks whether to stop it; stopping ends ffmpeg and the window', (t) =>
  withWindow(t, async (app) => {
    const { driver } = app;
    await loadFile(driver, makeAudio(path.join(app.dirs.files, 'Lang.mp3'), 90));
    await click(driver, 'process-button');
    await driver.wait(() => processingFfmpegs(app.appPid).length === 1, 15000, 'no ffmpeg runs');

    requestClose(app.appPid);
    const asked = await waitForDialog(driver, STOP);
    assert.deepEqual(asked.buttons, ['Weiter bearbeiten', 'Stoppen und schließen']);
    assert.equal(asked.focused, 'Weiter bearbeiten');
    await answerDialog(driver, 'Weiter bearbeiten');
    await waitForDialog(driver, null);
    assert.equal(processingFfmpegs(app.appPid).length, 1, 'the job goes on');

    const [ffmpeg] = processingFfmpegs(app.appPid);
    requestClose(app.appPid);
    await waitForDialog(driver, STOP);
    const pids = processTree(app);
    // By keys: the button closes the window, and a WebDriver click whose
    // answer comes after the window went fails.
    pressKeys(app.appPid, 'Tab', 'Return'); // from Keep working to Stop and close
    await waitForExit(pids, 'stopping closes the window');
    assert.equal(isRunning(ffmpeg.pid), false, 'ffmpeg was stopped');
    assert.deepEqual(jobOutputs(app.dirs), []);
  }));

describe('replacing an unsaved result', () => {
  const app = sharedApp({ env: germanDesktop() });

  app.test('the menu\'s reset asks; Cancel keeps the result', async (driver) => {
    await stubDialogs(driver);
    await loadFile(driver, makeAudio(path.join(app.current.dirs.files, 'Erstes.mp3'), 2));
    await processToDone(driver);
    await click(driver, 'menu-button');
    await click(driver, 'menu-reset');
    await waitForDialog(driver, UNSAVED_REPLACE);
    await answerDialog(driver, 'Abbrechen');
    const seen = await waitForPage(driver, (page) => page.block === 'state-done', 'the result went');
    assert.equal(seen.fileName, 'Erstes.mp3');
  });

  app.test('another file asks; Save as … saves first and then loads it', async (driver) => {
    const second = makeAudio(path.join(app.current.dirs.files, 'Zweites.mp3'), 2);
    const saved = path.join(app.current.dirs.files, 'Erstes bearbeitet.mp3');
    await queueDialogAnswer(driver, 'open', second);
    await click(driver, 'file-change');
    await waitForDialog(driver, UNSAVED_REPLACE);
    await queueDialogAnswer(driver, 'save', saved);
    await answerDialog(driver, 'Speichern unter …');
    await waitForPage(driver, (page) => page.fileName === 'Zweites.mp3' && page.block === 'state-empty',
      'the second file was not loaded');
    assert.ok(existsSync(saved));
  });

  app.test('with the result saved, another file asks nothing', async (driver) => {
    await processToDone(driver);
    await saveAs(driver, path.join(app.current.dirs.files, 'Zweites bearbeitet.mp3'));
    await waitForPage(driver, (page) => page.savedNote !== null, 'not saved');
    await queueDialogAnswer(driver, 'open', path.join(app.current.dirs.files, 'Erstes.mp3'));
    pressKeys(app.current.appPid, 'ctrl+o');
    await waitForPage(driver, (page) => page.fileName === 'Erstes.mp3' && page.block === 'state-empty',
      'Ctrl+O did not load the file');
  });
});
