// The page's layout in the real web view: at the smallest window it still
// fits exactly, with nothing sticking out of the panels, in every phase, and
// the result box's content keeps its width whether it scrolls or not.
import assert from 'node:assert/strict';
import path from 'node:path';
import { describe } from 'node:test';

import { makeAudio, sharedApp } from './driver.mjs';

const LONG_NAME =
  'Suno - Midnight Drive Through Neon Rain (Extended Club Mix) feat. The Very Long Name Orchestra v3 final.mp3';

// Runs page code after the page has settled; answers its value.
function run(driver, code) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (async () => { ${code} })().then(
       (value) => requestAnimationFrame(() => requestAnimationFrame(() => done({ value }))),
       (error) => done({ error: String(error) }));`);
}

async function layout(driver) {
  const { value, error } = await run(driver, `
    const root = document.documentElement;
    const body = document.body;
    // A pixel of slack for fractional layout.
    const overflowing = [...document.querySelectorAll('.panel, .actionbar, .topbar')]
      .filter((box) => box.scrollWidth > box.clientWidth + 1 || box.scrollHeight > box.clientHeight + 1)
      .map((box) => box.className);
    const result = document.querySelector('.result-box');
    return {
      result: { width: result.clientWidth, scrolls: result.scrollHeight > result.clientHeight },
      page: [Math.max(root.scrollWidth, body.scrollWidth), Math.max(root.scrollHeight, body.scrollHeight)],
      window: [innerWidth, innerHeight],
      overflowing,
    };`);
  assert.equal(error, undefined);
  return value;
}

describe('the layout at the minimum window size', () => {
  const app = sharedApp();

  app.test('fills the window exactly and keeps content inside the panels in every phase', async (driver) => {
    await driver.manage().window().setRect({ width: 960, height: 640 });
    const song = makeAudio(path.join(app.current.dirs.files, LONG_NAME), 3);
    const detail = Array.from({ length: 20 }, (_, i) => `line ${i + 1}: ${'x'.repeat(120)}`).join('\\n');
    const steps = [
      ['idle', ''],
      ['file loaded', `await loadFile(${JSON.stringify(song)});`],
      ['working', 'state.phase = "working"; state.progress = 42; render();'],
      ['error with a long detail', `state.phase = "idle"; showError("ffmpeg_failed\\n${detail}");`],
      ['done', 'await startProcessing();'],
      ['done and saved', 'state.savedPath = "/home/someone/" + "very-long-folder/".repeat(12) + state.result.suggestedName; renderResult();'],
    ];
    const resultBox = [];
    for (const [name, code] of steps) {
      const { error } = await run(driver, code);
      assert.equal(error, undefined, name);
      const seen = await layout(driver);
      assert.deepEqual(seen.window, [960, 640], name);
      assert.deepEqual(seen.page, seen.window, `${name}: the page scrolls`);
      assert.deepEqual(seen.overflowing, [], `${name}: content sticks out`);
      resultBox.push({ name, ...seen.result });
    }
    // The result box keeps its scroll bar's gutter: its content does not jump
    // sideways when it starts or stops scrolling.
    assert.ok(resultBox.some((box) => box.scrolls) && resultBox.some((box) => !box.scrolls), JSON.stringify(resultBox));
    assert.equal(new Set(resultBox.map((box) => box.width)).size, 1, JSON.stringify(resultBox));
    const { value: names } = await run(driver, `
      return ['file-name', 'done-name', 'summary-file'].map((id) => {
        const line = document.getElementById(id);
        return [id, line.scrollWidth > line.clientWidth, getComputedStyle(line).textOverflow];
      });`);
    for (const [id, cut, overflow] of names) {
      assert.equal(cut, true, `${id} is not cut`);
      assert.equal(overflow, 'ellipsis', id);
    }
  });
});
