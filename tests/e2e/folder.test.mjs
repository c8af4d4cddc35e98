// "Show in folder" after a save, in the real window: the desktop portal is
// asked first, then the file manager's own interface, and without either the
// folder opens in the default application for folders.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { describe, test } from 'node:test';

import { buildDir, launchApp, makeAudio, makeHome } from './driver.mjs';
import { click, loadFile, saveAs, stubDialogs, waitForPage } from './page.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A default application for folders that notes what it was asked to open.
function folderOpener(dirs) {
  const opened = path.join(dirs.home, 'opened');
  const program = path.join(dirs.home, 'open-folder');
  writeFileSync(program, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(program, 0o755);
  const applications = path.join(dirs.data, 'applications');
  mkdirSync(applications, { recursive: true });
  writeFileSync(path.join(applications, 'folder-opener.desktop'), `[Desktop Entry]
Type=Application
Name=Folder opener
Exec=${program} %u
MimeType=inode/directory;
NoDisplay=true
`);
  const config = path.join(dirs.home, 'config');
  mkdirSync(config, { recursive: true });
  const defaults = '[Default Applications]\ninode/directory=folder-opener.desktop\n';
  writeFileSync(path.join(config, 'mimeapps.list'), defaults);
  writeFileSync(path.join(applications, 'mimeapps.list'), defaults);
  return {
    config,
    opened: () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []),
  };
}

// A server of tests/e2e/file_manager_server.c on the bus; answers it with
// the JSON lines it printed so far.
async function startServer(kind, address) {
  const server = spawn(path.join(buildDir, 'tests', 'file_manager_server'), [kind],
    { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address }, stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = [];
  createInterface({ input: server.stdout }).on('line', (line) => lines.push(line));
  const deadline = Date.now() + 15000;
  while (!lines.includes('ready')) {
    if (Date.now() > deadline) throw new Error(`the ${kind} server did not start`);
    await sleep(50);
  }
  return {
    calls: () => lines.filter((line) => line.startsWith('{')).map((line) => JSON.parse(line)),
    async stop() {
      const exited = new Promise((resolve) => server.once('exit', resolve));
      server.kill('SIGTERM');
      await exited;
    },
  };
}

async function waitUntil(what, check) {
  const deadline = Date.now() + 15000;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

describe('show in folder', { skip: !existsSync('/usr/bin/dbus-daemon') && 'no dbus-daemon' }, () => {
  test('asks the portal, else the file manager, else opens the folder', async (t) => {
    const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
    let app;
    try {
      const address = await new Promise((resolve, reject) => {
        bus.stdout.once('data', (chunk) => resolve(String(chunk).trim()));
        bus.once('exit', () => reject(new Error('dbus-daemon did not start')));
      });
      const dirs = makeHome();
      const opener = folderOpener(dirs);
      app = await launchApp({ dirs, env: { DBUS_SESSION_BUS_ADDRESS: address, XDG_CONFIG_HOME: opener.config, NO_AT_BRIDGE: '1' } });
      const { driver } = app;
      await stubDialogs(driver);
      await loadFile(driver, makeAudio(path.join(dirs.files, 'Ordner Lied.mp3'), 3));
      await click(driver, 'process-button');
      await waitForPage(driver, (page) => page.block === 'state-done', 'the job did not end', 60000);
      const saved = path.join(dirs.files, 'Gespeichert', 'Ordner Lied - fixed.mp3');
      mkdirSync(path.dirname(saved));
      await saveAs(driver, saved);
      await waitForPage(driver, (page) => page.savedNote !== null, 'no saved note');

      const shown = () => driver.executeScript(`
        const shown = (id) => document.getElementById(id).getClientRects().length > 0;
        return { button: shown('show-folder'), failed: shown('folder-failed') };`);
      assert.deepEqual(await shown(), { button: true, failed: false });

      // [who answers, what it was asked]
      const cases = [
        ['portal', (calls) => assert.deepEqual(calls, [{ portal: saved }])],
        ['file-manager', (calls) => assert.deepEqual(calls, [{ showItems: [pathToFileURL(saved).href] }])],
        [null, () => {}],
      ];
      for (const [kind, check] of cases) {
        const server = kind ? await startServer(kind, address) : null;
        try {
          await click(driver, 'show-folder');
          if (server) check(await waitUntil(`a call to the ${kind}`, () => (server.calls().length > 0 ? server.calls() : null)));
          else {
            // GIO hands a local folder over as its path or as its URI.
            const opened = await waitUntil('the folder opened', () => (opener.opened().length > 0 ? opener.opened() : null));
            assert.deepEqual(opened.map((item) => (item.startsWith('file:') ? fileURLToPath(item) : item)), [path.dirname(saved)]);
          }
        } finally {
          await server?.stop();
        }
        assert.deepEqual(await shown(), { button: true, failed: false }, String(kind));
      }
      assert.equal(opener.opened().length, 1, 'the folder opened only when nothing else could show it');
    } catch (error) {
      t.diagnostic(String(error));
      throw error;
    } finally {
      if (app) {
        await app.quit();
        app.removeHome();
      }
      bus.kill('SIGTERM');
    }
  });
});
