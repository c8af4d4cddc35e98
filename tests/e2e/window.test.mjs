// The window itself: start-up, size, page security, storage.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { appBinary, appEnvironment, launchApp, makeHome, repoRoot, sharedApp } from './driver.mjs';

describe('a started window', () => {
  // The previous run's outputs, to be gone once the page is up.
  const dirs = makeHome();
  const jobs = path.join(dirs.cache, 'com.klarvo.audio', 'jobs');
  mkdirSync(path.join(jobs, 'nested'), { recursive: true });
  writeFileSync(path.join(jobs, 'output-1.mp3'), 'old');
  const app = sharedApp({ dirs });

  app.test('has removed the working directory of the previous run', async () => {
    assert.equal(existsSync(jobs), false);
    assert.equal(existsSync(path.dirname(jobs)), true);
  });

  app.test('opens centred at 1200 x 780 and keeps its minimum size', async (driver) => {
    const window = driver.manage().window();
    assert.deepEqual(await window.getRect(), { x: 360, y: 150, width: 1200, height: 780 });
    await window.setRect({ width: 500, height: 300 });
    const shrunk = await window.getRect();
    assert.equal(shrunk.width, 960);
    assert.equal(shrunk.height, 640);
    await window.setRect({ width: 1200, height: 780 });
  });

  app.test('shows the version in the menu', async (driver) => {
    const note = await driver.executeScript(
      "const n = document.getElementById('menu-version'); return n && n.textContent;");
    assert.equal(note, 'Klarvo Audio 1.0.0');
  });

  app.test('blocks inline scripts by its security policy', async (driver) => {
    const outcome = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      let violation = null;
      document.addEventListener('securitypolicyviolation',
        (e) => { violation = e.effectiveDirective; }, { once: true });
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true;';
      document.body.appendChild(script);
      setTimeout(() => done({ ran: window.__inlineRan === true, violation }), 200);`);
    assert.deepEqual(outcome, { ran: false, violation: 'script-src-elem' });
  });

  // The page is served the font stack without the families this machine
  // lacks; the text must come out exactly as with the stack as written.
  app.test('draws its text as the whole font stack would', async (driver) => {
    const written = readFileSync(path.join(repoRoot, 'ui', 'style.css'), 'utf8').match(/--font:\s*([^;]+);/)[1];
    const { served, differences } = await driver.executeScript(`
      const served = getComputedStyle(document.documentElement).getPropertyValue('--font').trim();
      const context = document.createElement('canvas').getContext('2d');
      const width = (font, text) => { context.font = font; return context.measureText(text).width; };
      const text = 'Intensität wählen · 44,1 kHz · −13,1 → −13,3 LUFS · 0123456789 ÄÖÜß';
      const differences = [];
      for (const size of ['11.5px', '13px', '15px'])
        for (const weight of ['400', '600', '700']) {
          const asWritten = width(weight + ' ' + size + ' ' + arguments[0], text);
          const asServed = width(weight + ' ' + size + ' ' + served, text);
          if (asWritten !== asServed) differences.push({ size, weight, asWritten, asServed });
        }
      return { served, differences };`, written);
    assert.deepEqual(differences, [], `served ${served}`);
    // Only families of the written stack, in its order.
    const families = (stack) => stack.split(',').map((family) => family.trim());
    const order = families(written);
    const positions = families(served).map((family) => order.indexOf(family));
    assert.ok(positions.every((at, i) => at >= 0 && (i === 0 || at > positions[i - 1])), served);
  });

  app.test('refuses navigation away from the page', async (driver) => {
    await driver.executeScript("location.href = 'https://example.com/';");
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.equal(await driver.getCurrentUrl(), 'klarvo://app/index.html');
  });
});

test('keeps the page storage between runs', async () => {
  const dirs = makeHome();
  const first = await launchApp({ dirs });
  await first.driver.executeScript("localStorage.setItem('klarvo-e2e', 'kept');");
  await first.quit();
  const second = await launchApp({ dirs });
  try {
    assert.equal(await second.driver.executeScript("return localStorage.getItem('klarvo-e2e');"), 'kept');
  } finally {
    await second.quit();
    second.removeHome();
  }
});

test('without a display it reports the failure and exits with 101', () => {
  const dirs = makeHome();
  const env = appEnvironment(dirs);
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const run = spawnSync(appBinary, [], { env, encoding: 'utf8', timeout: 20000 });
  rmSync(dirs.home, { recursive: true, force: true });
  assert.equal(run.status, 101);
  assert.match(run.stderr, /^Klarvo Audio konnte nicht gestartet werden: \S/);
  assert.equal(run.stdout, '');
});
