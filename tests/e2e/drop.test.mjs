// Files dragged onto the window reach the page as the shell's drag events.
import assert from 'node:assert/strict';
import path from 'node:path';
import { describe } from 'node:test';

import { dragFiles, sharedApp } from './driver.mjs';

describe('dragging files onto the window', () => {
  const app = sharedApp();
  const collect = (driver) => driver.executeScript(`
    if (!window.__dragEvents)
      for (const name of ['drag-enter', 'drag-leave', 'drag-drop'])
        window.klarvo.listen(name, (e) => window.__dragEvents.push(e));
    window.__dragEvents = [];`);
  const events = (driver) => driver.wait(async () => {
    const seen = await driver.executeScript('return window.__dragEvents;');
    return seen.length > 0 && seen.at(-1).event !== 'drag-enter' ? seen : null;
  }, 10000, 'no drag-leave or drag-drop arrived');

  app.test('delivers one drop event with every dropped path', async (driver) => {
    await collect(driver);
    const files = [path.join(app.current.dirs.files, 'Mein Lied.mp3'), '/tmp/zwei & drei.M4A'];
    await dragFiles(files);
    assert.deepEqual(await events(driver), [
      { event: 'drag-enter', payload: {} },
      { event: 'drag-drop', payload: { paths: files } },
    ]);
    assert.equal(await driver.getCurrentUrl(), 'klarvo://app/index.html');
  });

  app.test('reports a drag that leaves again', async (driver) => {
    await collect(driver);
    await dragFiles(['/tmp/a.mp3'], { drop: false });
    assert.deepEqual(await events(driver), [
      { event: 'drag-enter', payload: {} },
      { event: 'drag-leave', payload: {} },
    ]);
  });
});
