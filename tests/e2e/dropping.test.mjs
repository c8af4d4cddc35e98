// Files dragged onto the window, as the page handles them: the overlay while
// a drag is over the window, the file that is loaded, nothing while working.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe } from 'node:test';

import { dragFiles, makeAudio, sharedApp } from './driver.mjs';
import {
  click, germanDesktop, loadFile, recordChanges, recordedChanges, snapshot, stubDialogs, waitForPage,
} from './page.mjs';

describe('dropping files on the page', () => {
  const app = sharedApp({ env: germanDesktop() });
  const file = (name) => path.join(app.current.dirs.files, name);

  app.test('loads the first MP3 or M4A of the dropped files, in any letter case', async (driver) => {
    writeFileSync(file('Notizen.txt'), 'Text\n');
    const song = makeAudio(file('Lied.MP3'), 4);
    await recordChanges(driver);
    await dragFiles([file('Notizen.txt'), song, file('Anderes.m4a')]);
    const seen = await waitForPage(driver, (page) => page.fileName === 'Lied.MP3', 'the dropped file was not loaded');
    assert.equal(seen.fileTooltip, song);
    assert.equal(seen.overlay, false);
    assert.deepEqual((await recordedChanges(driver)).overlay, [true, false], 'shown on entering, hidden on the drop');
  });

  app.test('hides the overlay when the drag leaves again, loading nothing', async (driver) => {
    await recordChanges(driver);
    await dragFiles([makeAudio(file('Nicht fallen gelassen.mp3'), 1)], { drop: false });
    await driver.wait(async () => (await recordedChanges(driver)).overlay.length === 2, 10000, 'the overlay did not go');
    assert.deepEqual((await recordedChanges(driver)).overlay, [true, false]);
    assert.equal((await snapshot(driver)).fileName, 'Lied.MP3');
  });

  app.test('shows no overlay and loads nothing while a job runs', async (driver) => {
    await stubDialogs(driver);
    await loadFile(driver, makeAudio(file('Lang.mp3'), 60));
    const other = makeAudio(file('Anderes.mp3'), 1);
    await click(driver, 'process-button');
    await waitForPage(driver, (page) => page.block === 'state-working', 'the job did not start');
    await recordChanges(driver);
    await dragFiles([other]);
    assert.equal((await snapshot(driver)).block, 'state-working', 'the job ended before the drag did');
    await click(driver, 'process-button');
    const seen = await waitForPage(driver, (page) => page.block === 'state-empty', 'no idle after the cancel');
    assert.equal(seen.fileName, 'Lang.mp3');
    assert.deepEqual((await recordedChanges(driver)).overlay, []);
  });
});
