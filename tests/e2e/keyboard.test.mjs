// Keyboard first, with real key presses (xdotool, through GTK and WebKit):
// the preset cards as one radio group, and each of the page's shortcuts.
import assert from 'node:assert/strict';
import path from 'node:path';
import { describe } from 'node:test';

import { makeAudio, sharedApp } from './driver.mjs';
import {
  click, germanDesktop, loadFile, player, pressKeys, queueDialogAnswer, shownDialog, stubDialogs,
  waitForDialog, waitForPage, waitForPlaying,
} from './page.mjs';

// Where the keyboard focus is, in terms a test can compare.
function focus(driver) {
  return driver.executeScript(`
    const element = document.activeElement;
    return element === document.body ? 'body' : (element.dataset.preset ? 'preset:' + element.dataset.preset : element.id);`);
}

// Takes the focus off any control, as a click on an empty part of the page does.
function focusPage(driver) {
  return driver.executeScript('document.activeElement.blur();');
}

describe('the keyboard', () => {
  const app = sharedApp({ env: germanDesktop() });
  const keys = (...names) => pressKeys(app.current.appPid, ...names);

  app.test('the preset cards take one Tab stop; arrow keys move the choice and the focus', async (driver) => {
    await driver.executeScript("document.getElementById('dropzone').focus();");
    keys('Tab');
    await driver.wait(async () => (await focus(driver)) === 'preset:balanced', 5000, 'Tab did not reach the chosen card');

    const moves = [['Right', 'strong'], ['Down', 'deep'], ['Left', 'strong'], ['Up', 'balanced'], ['Up', 'gentle'],
      ['Left', 'total'], ['Right', 'gentle']];
    for (const [key, preset] of moves) {
      keys(key);
      const seen = await waitForPage(driver, (page) => page.checkedPreset === preset, `${key} did not choose ${preset}`);
      assert.equal(await focus(driver), `preset:${preset}`, key);
      assert.equal(seen.summaryPreset, preset === 'gentle' ? 'Sanft' : seen.summaryPreset);
    }
    keys('Tab');
    await driver.wait(async () => !(await focus(driver)).startsWith('preset:'), 5000, 'Tab stayed in the cards');
    keys('shift+Tab');
    await driver.wait(async () => (await focus(driver)) === 'preset:gentle', 5000, 'Shift+Tab did not come back');
  });

  app.test('Ctrl+O opens, Space plays and pauses, A switches sides, Ctrl+S saves', async (driver) => {
    await stubDialogs(driver);
    const files = app.current.dirs.files;
    const song = makeAudio(path.join(files, 'Tasten.mp3'), 8);
    await queueDialogAnswer(driver, 'open', song);
    keys('ctrl+o');
    await waitForPage(driver, (page) => page.fileName === 'Tasten.mp3', 'Ctrl+O did not load the file');
    await click(driver, 'process-button');
    await waitForPage(driver, (page) => page.block === 'state-done', 'the job did not finish', 60000);
    const output = (await player(driver)).file;

    await focusPage(driver);
    keys('space');
    await waitForPlaying(driver, output, 0.3, 'Space did not start the player');
    keys('a');
    const original = await waitForPlaying(driver, song, 0.3, 'A did not switch to the original');
    assert.equal((await waitForPage(driver, () => true, '')).listening, 'original');
    keys('space');
    await driver.wait(async () => (await player(driver)).paused, 5000, 'Space did not pause');
    assert.ok(original.currentTime > 0.3);
    keys('a');
    await driver.wait(async () => (await player(driver)).file === output, 5000, 'A did not switch back');

    const saved = path.join(files, 'Tasten gespeichert.mp3');
    await queueDialogAnswer(driver, 'save', saved);
    keys('ctrl+s');
    const seen = await waitForPage(driver, (page) => page.savedNote !== null, 'Ctrl+S did not save');
    assert.equal(seen.savedNote, `Gespeichert: ${saved}`);
  });

  app.test('Ctrl+? shows the shortcuts and Escape closes them; Escape closes the menu', async (driver) => {
    keys('ctrl+question');
    const dialog = await waitForDialog(driver, 'Tastenkürzel');
    assert.deepEqual(dialog.buttons, ['Schließen']);
    keys('Escape');
    await waitForDialog(driver, null);

    await click(driver, 'menu-button');
    keys('Escape');
    await driver.wait(() => driver.executeScript("return document.getElementById('menu').classList.contains('hidden');"),
      5000, 'Escape did not close the menu');
    assert.equal(await shownDialog(driver), null);
  });

  app.test('Escape cancels a running job', async (driver) => {
    await loadFile(driver, makeAudio(path.join(app.current.dirs.files, 'Lang.mp3'), 60));
    await click(driver, 'process-button');
    await waitForPage(driver, (page) => page.block === 'state-working' && parseInt(page.ring, 10) >= 2,
      'the job shows no progress');
    keys('Escape');
    const seen = await waitForPage(driver, (page) => page.block === 'state-empty', 'Escape did not cancel');
    assert.equal(seen.processLabel, 'Datei bearbeiten');
  });
});
