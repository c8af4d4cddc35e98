// The language choice outlives a restart, and sizes follow the language.
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { makeAudio, makeHome, withApp } from './driver.mjs';
import { askedDialogs, click, germanDesktop, loadFile, snapshot, stubDialogs, waitForPage } from './page.mjs';

test('English chosen once stays after a restart on a German desktop', async (t) => {
  const dirs = makeHome();
  const options = { dirs, env: germanDesktop() };
  try {
    await withApp(t, async ({ driver }) => {
      assert.equal((await snapshot(driver)).lang, 'de');
      await click(driver, 'language-button');
      const seen = await waitForPage(driver, (page) => page.lang === 'en', 'the page did not switch');
      assert.equal(seen.summaryFile, 'No file selected');
      assert.equal(seen.processLabel, 'Process file');
    }, options);

    await withApp(t, async ({ driver }) => {
      const seen = await snapshot(driver);
      assert.equal(seen.lang, 'en');
      assert.equal(seen.emptyTitle, 'No result yet');
      assert.equal(seen.summaryFile, 'No file selected');
      assert.equal(await driver.findElement({ id: 'language-button' }).getAttribute('aria-label'),
        'Language: English (switch to German)');

      await stubDialogs(driver);
      const loaded = await loadFile(driver, makeAudio(path.join(dirs.files, 'Song.mp3'), 5));
      assert.equal((await askedDialogs(driver))[0].options.title, 'Choose audio file');
      assert.match(loaded.fileMeta, /^\d+\.\d MB · 00:05 · MP3$/);

      await click(driver, 'language-button');
      const german = await waitForPage(driver, (page) => page.lang === 'de', 'the page did not switch back');
      assert.equal(german.fileMeta, loaded.fileMeta.replace('.', ','));
    }, options);
  } finally {
    rmSync(dirs.home, { recursive: true, force: true });
  }
});
