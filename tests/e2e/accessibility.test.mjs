// axe-core's accessibility rules, run in the real window in each state a
// user meets: idle, the menu open, working, done with the spectrum, a failed
// save, and an error. No serious or critical violation may be found.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { describe } from 'node:test';

import { makeAudio, sharedApp } from './driver.mjs';
import { click, germanDesktop, loadFile, saveAs, stubDialogs, waitForPage } from './page.mjs';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// The serious and critical violations axe finds in the window as it is now,
// once its transitions have ended: a colour caught half-way through a fade
// (a button fading in as it is enabled again) is not what a user reads, and
// a window without focus may hold a transition at its start for a while.
async function violations(driver) {
  if (!(await driver.executeScript('return typeof window.axe === "object";'))) await driver.executeScript(axeSource);
  await driver.executeScript(`
    for (const animation of document.getAnimations())
      if (animation instanceof CSSTransition) animation.finish();`);
  const found = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.axe.run(document, { resultTypes: ['violations'] }).then(
      (results) => done(results.violations),
      (error) => done({ error: String(error) }));`);
  assert.equal(found.error, undefined, found.error);
  return found
    .filter((violation) => violation.impact === 'serious' || violation.impact === 'critical')
    .map((violation) => ({
      rule: violation.id,
      impact: violation.impact,
      help: violation.help,
      nodes: violation.nodes.map((node) => `${node.target.join(' ')}: ${node.failureSummary}`),
    }));
}

// Collects what axe finds per state, so that one run reports every state.
function findings() {
  const found = {};
  return {
    async check(driver, state) {
      const seen = await violations(driver);
      if (seen.length > 0) found[state] = seen;
    },
    assertNone() {
      assert.deepEqual(found, {}, JSON.stringify(found, null, 2));
    },
  };
}

const shown = (driver, id) => driver.executeScript(`return !document.getElementById('${id}').classList.contains('hidden');`);

describe('accessibility of the real window in every state', () => {
  const app = sharedApp({ env: germanDesktop() });
  const files = () => app.current.dirs.files;

  app.test('idle, and with the menu open', async (driver) => {
    const axe = findings();
    await axe.check(driver, 'idle');
    await click(driver, 'menu-button');
    assert.equal(await shown(driver, 'menu'), true);
    await axe.check(driver, 'menu open');
    await click(driver, 'menu-button');
    axe.assertNone();
  });

  app.test('working, then done with the spectrum, and after a failed save', async (driver) => {
    const axe = findings();
    await stubDialogs(driver);
    const song = makeAudio(path.join(files(), 'Langer Song.mp3'), 90);
    await loadFile(driver, song);
    await axe.check(driver, 'file loaded');
    await driver.wait(() => driver.executeScript(
      "return document.querySelector('.preset[data-suggested=\"true\"]') !== null;"), 120000, 'no preset was suggested');
    await axe.check(driver, 'preview with its suggestion');
    await click(driver, 'process-button');
    await waitForPage(driver, (seen) => seen.block === 'state-working', 'the job did not start');
    await axe.check(driver, 'working');

    await waitForPage(driver, (seen) => seen.block === 'state-done', 'the job did not finish', 180000);
    await driver.wait(() => shown(driver, 'analysis-ready'), 90000, 'the spectrum did not appear');
    await axe.check(driver, 'done');
    await click(driver, 'language-button');
    await axe.check(driver, 'done, in English');
    await click(driver, 'language-button');

    await saveAs(driver, path.join(files(), 'no such folder', 'x.mp3'));
    await waitForPage(driver, (seen) => seen.savedNote !== null, 'the failed save was not shown');
    await axe.check(driver, 'failed save');
    axe.assertNone();
  });

  app.test('a question and an error', async (driver) => {
    const axe = findings();
    const broken = path.join(files(), 'kaputt.mp3');
    writeFileSync(broken, Buffer.alloc(4096, 0x55));
    await driver.executeScript("window.__dialogs.queued.open.push(arguments[0]);", broken);
    await click(driver, 'file-change');
    // The unsaved result is asked about first.
    await driver.wait(() => shown(driver, 'dialog-layer'), 10000, 'no question about the unsaved result');
    await axe.check(driver, 'question');
    await driver.executeScript("document.querySelector('#dialog-buttons [data-value=\"discard\"]').click();");
    await waitForPage(driver, (seen) => seen.block === 'state-error', 'no error for a broken file', 30000);
    await axe.check(driver, 'error');
    axe.assertNone();
  });
});
