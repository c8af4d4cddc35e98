// The native file dialogs behind openDialog and saveDialog.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe } from 'node:test';

import { cancelDialog, chooseInDialog, sharedApp, startCall } from './driver.mjs';

describe('file dialogs', () => {
  const app = sharedApp();

  app.test('answer null when cancelled and the chosen path otherwise', async (driver) => {
    const filters = [{ name: 'Audio', extensions: ['mp3', 'm4a'] }];
    const cancelled = await startCall(driver, 'window.klarvo.openDialog(arguments[1])',
      { title: 'E2E Öffnen', multiple: false, directory: false, filters });
    cancelDialog('E2E Öffnen');
    assert.deepEqual(await cancelled.answered(), { ok: true, value: null });

    const song = path.join(app.current.dirs.files, 'Lied A.MP3');
    writeFileSync(song, 'x');
    const chosen = await startCall(driver, 'window.klarvo.openDialog(arguments[1])',
      { title: 'E2E Open', filters });
    chooseInDialog('E2E Open', song);
    assert.deepEqual(await chosen.answered(), { ok: true, value: song });

    const several = await startCall(driver, 'window.klarvo.openDialog(arguments[1])',
      { title: 'E2E Several', multiple: true, filters });
    chooseInDialog('E2E Several', song);
    assert.deepEqual(await several.answered(), { ok: true, value: [song] });
  });

  app.test('save under the typed name', async (driver) => {
    const target = path.join(app.current.dirs.files, 'Gespeichert.mp3');
    const saving = await startCall(driver, 'window.klarvo.saveDialog(arguments[1])',
      { title: 'E2E Save', defaultPath: 'suggested.mp3', filters: [{ name: 'MP3', extensions: ['mp3'] }] });
    chooseInDialog('E2E Save', target);
    assert.deepEqual(await saving.answered(), { ok: true, value: target });
  });

  app.test('save with choices: what was chosen comes back, the extension follows the format', async (driver) => {
    const choices = (format) => [
      { id: 'format', label: 'Format', selected: format, options: [
        { id: 'same', label: 'Same', extension: 'mp3' }, { id: 'flac', label: 'FLAC', extension: 'flac' }] },
      { id: 'ceiling', label: 'Ceiling', selected: 'none', options: [
        { id: 'none', label: 'None' }, { id: '-1', label: '-1 dBTP' }] },
    ];
    const options = (title, format) => ({ title, defaultPath: 'suggested.mp3', choices: choices(format) });
    const typed = path.join(app.current.dirs.files, 'Mix.v2.mp3');

    const same = await startCall(driver, 'window.klarvo.saveDialog(arguments[1])', options('E2E Same', 'same'));
    chooseInDialog('E2E Same', typed);
    assert.deepEqual(await same.answered(),
      { ok: true, value: { path: typed, choices: { format: 'same', ceiling: 'none' } } });

    const flac = await startCall(driver, 'window.klarvo.saveDialog(arguments[1])', options('E2E Flac', 'flac'));
    chooseInDialog('E2E Flac', typed);
    const flacPath = path.join(app.current.dirs.files, 'Mix.v2.flac');
    assert.deepEqual(await flac.answered(),
      { ok: true, value: { path: flacPath, choices: { format: 'flac', ceiling: 'none' } } });

    // The changed name is that of an existing file: the dialog comes again
    // with it, so that replacing it is asked for; closing it answers null.
    writeFileSync(flacPath, 'x');
    const again = await startCall(driver, 'window.klarvo.saveDialog(arguments[1])', options('E2E Again', 'flac'));
    chooseInDialog('E2E Again', typed);
    await new Promise((resolve) => setTimeout(resolve, 1000)); // the first dialog goes, the second comes
    cancelDialog('E2E Again');
    assert.deepEqual(await again.answered(), { ok: true, value: null });
  });
});
