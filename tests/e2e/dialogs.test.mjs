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
});
