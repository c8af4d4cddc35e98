// The page's layout in the real web view: at the smallest window it still
// fits exactly, with nothing sticking out of the panels, in every phase, and
// the result box's content keeps its width whether it scrolls or not; the
// save button covers nothing, a save shows whole, and the top bar's
// tooltips stay inside the window.
import assert from 'node:assert/strict';
import path from 'node:path';
import { describe } from 'node:test';

import { makeAudio, sharedApp } from './driver.mjs';
import { germanDesktop } from './page.mjs';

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

// Every text and picture of the result box that is scrolled into view, by
// the elements at points across it: what is found there must be it (or
// inside it, or what holds it), never something drawn over it.
const COVERED = `
  const box = document.getElementById('result');
  const outer = box.getBoundingClientRect();
  const clip = { left: outer.left + box.clientLeft, top: outer.top + box.clientTop };
  clip.right = clip.left + box.clientWidth;
  clip.bottom = clip.top + box.clientHeight;
  const covered = [];
  for (const element of box.querySelectorAll('*')) {
    const inPicture = element.closest('svg') && element.tagName.toLowerCase() !== 'svg';
    const leaf = element.children.length === 0 || element.tagName.toLowerCase() === 'svg';
    if (inPicture || !leaf || element.closest('.hidden')) continue;
    if (!element.textContent.trim() && !['svg', 'audio', 'input'].includes(element.tagName.toLowerCase())) continue;
    const rect = element.getBoundingClientRect();
    const left = Math.max(rect.left, clip.left);
    const right = Math.min(rect.right, clip.right);
    const top = Math.max(rect.top, clip.top);
    const bottom = Math.min(rect.bottom, clip.bottom);
    if (right - left < 2 || bottom - top < 2) continue; // scrolled out of view
    const xs = [left + (right - left) * 0.25, (left + right) / 2, left + (right - left) * 0.75];
    const ys = [top + (bottom - top) * 0.25, (top + bottom) / 2, top + (bottom - top) * 0.75];
    for (const x of xs) for (const y of ys) {
      const hit = document.elementFromPoint(x, y);
      if (hit && (hit === element || element.contains(hit) || hit.contains(element))) continue;
      const named = (node) => node.id || node.getAttribute('class') || node.tagName;
      covered.push(\`\${named(element)} "\${element.textContent.trim().slice(0, 30)}" under \${hit ? named(hit) : 'nothing'}\`);
      break;
    }
  }
  return [...new Set(covered)];`;

// Whether the saved note and its folder button show whole in the window
// without scrolling, and which words of the saved file's name are broken
// across lines.
const SAVED_VIEW = `
  const inWindow = (id) => {
    const rect = document.getElementById(id).getBoundingClientRect();
    const hit = document.elementFromPoint((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    return rect.width > 0 && rect.top >= 0 && rect.left >= 0 && rect.bottom <= innerHeight && rect.right <= innerWidth &&
      Boolean(hit) && document.getElementById(id).contains(hit);
  };
  const note = document.getElementById('saved-note');
  const path = note.querySelector('.saved-path');
  const broken = [];
  const texts = document.createTreeWalker(path, NodeFilter.SHOW_TEXT);
  for (let text = texts.nextNode(); text; text = texts.nextNode()) {
    for (const match of text.textContent.matchAll(/[^\\s/]+\\/?/g)) {
      const range = document.createRange();
      range.setStart(text, match.index);
      range.setEnd(text, match.index + match[0].length);
      if (new Set([...range.getClientRects()].map((rect) => Math.round(rect.top))).size > 1) broken.push(match[0]);
    }
  }
  const name = { textContent: path.textContent.slice(path.textContent.lastIndexOf('/') + 1) };
  return { note: inWindow('saved-note'), button: inWindow('show-folder'), noteScrolls: note.scrollHeight > note.clientHeight + 1,
    broken, name: name.textContent };`;

describe('the result box with its save button', () => {
  const app = sharedApp({ env: germanDesktop() });

  app.test('covers nothing in any phase, and a save shows whole without scrolling, at both sizes', async (driver) => {
    const song = makeAudio(path.join(app.current.dirs.files, 'Chaos God (final mix).mp3'), 3);
    const saved = '/home/someone/Musik/suno-exports-2024/Chaos God (final mix) - fixed-up-again.mp3';
    const steps = [
      ['file loaded', `await loadFile(${JSON.stringify(song)});`],
      ['working', 'state.phase = "working"; state.progress = 42; render();'],
      ['done, analysis running', 'state.phase = "idle"; render(); await startProcessing();'],
      ['done with the spectrum', `await new Promise((resolve) => { const wait = () =>
         document.getElementById('analysis-ready').classList.contains('hidden') ? setTimeout(wait, 100) : resolve(); wait(); });`],
      ['saved', `state.savedPath = ${JSON.stringify(saved)}; renderResult();`],
    ];
    for (const [width, height] of [[1200, 780], [960, 640]]) {
      await driver.manage().window().setRect({ width, height });
      await run(driver, 'state.phase = "idle"; state.result = null; state.savedPath = null; state.keptResults = {}; render();');
      for (const [name, code] of steps) {
        const where = `${width}x${height}, ${name}`;
        const { error } = await run(driver, code);
        assert.equal(error, undefined, where);
        for (const scroll of ['top', 'bottom']) {
          const { value, error: failed } = await run(driver, `
            const scroller = document.getElementById('result');
            scroller.scrollTop = ${scroll === 'top' ? 0 : 'scroller.scrollHeight'};
            await new Promise((resolve) => requestAnimationFrame(resolve));
            ${COVERED}`);
          assert.equal(failed, undefined, where);
          assert.deepEqual(value, [], `${where}, scrolled to the ${scroll}: covered`);
        }
        assert.deepEqual((await layout(driver)).overflowing, [], `${where}: content sticks out`);
      }
      const { value: view } = await run(driver, `document.getElementById('result').scrollTop = 0; ${SAVED_VIEW}`);
      assert.deepEqual(view, { note: true, button: true, noteScrolls: false, broken: [], name: 'Chaos God (final mix) - fixed-up-again.mp3' },
        `${width}x${height}`);
    }
  });

  app.test('the top bar tooltips stay inside the window', async (driver) => {
    await driver.manage().window().setRect({ width: 960, height: 640 });
    for (const [id, text] of [['language-button', 'Sprache: Deutsch (zu Englisch wechseln)'], ['menu-button', 'Menü']]) {
      await driver.actions().move({ origin: driver.findElement({ id: 'result-title' }) }).perform();
      await driver.actions().move({ origin: driver.findElement({ id }) }).perform();
      const tip = await driver.wait(async () => driver.executeScript(`
        const tip = document.getElementById('tooltip');
        if (tip.classList.contains('hidden')) return null;
        const rect = tip.getBoundingClientRect();
        return { text: tip.textContent, left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom,
          width: innerWidth, height: innerHeight };`), 10000, `no tooltip for ${id}`);
      assert.equal(tip.text, text);
      assert.ok(tip.left >= 0 && tip.top >= 0 && tip.right <= tip.width && tip.bottom <= tip.height, `${id}: ${JSON.stringify(tip)}`);
    }
  });
});
