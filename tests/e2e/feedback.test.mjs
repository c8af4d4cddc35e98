// Feedback during long work, in the real window: the double-click guard on
// Cancel, the percentage in the window's title, the progressbar and live
// regions, the earlier result that comes back after a cancelled or failed
// re-run, the player's true state after a new result, and the desktop
// notification when a job ends while the window is not focused.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, writeFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import path from 'node:path';
import { describe, test } from 'node:test';

import { By } from 'selenium-webdriver';

import { buildDir, ffmpeg, launchApp, makeAudio, makeHome, sharedApp } from './driver.mjs';
import {
  appWindow, click, clickPreset, decodePng, processingFfmpegs, germanDesktop, loadFile, player, pressPlay, stubDialogs,
  waitForPage, waitForPlaying, windowTitle,
} from './page.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The delivered ffmpeg behind a switch: the word in the file "ffmpeg-mode"
// makes processing runs (not probes) slow (input read at a fifth of real
// time, so that even a short file is still running when a loaded test
// machine gets to click Cancel) or fail.
function switchableFfmpeg(dirs) {
  const wrapper = path.join(dirs.home, 'ffmpeg');
  const mode = path.join(dirs.home, 'ffmpeg-mode');
  writeFileSync(wrapper, `#!/bin/sh
case " $* " in *" -filter_complex "*)
  case "$(cat '${mode}' 2>/dev/null)" in
    slow) exec '${ffmpeg}' -readrate 0.2 "$@" ;;
    fail) echo "Error while filtering: simulated" >&2; exit 1 ;;
  esac ;;
esac
exec '${ffmpeg}' "$@"
`);
  chmodSync(wrapper, 0o755);
  return { wrapper, set: (word) => writeFileSync(mode, word) };
}

// What the page offers screen readers right now.
function accessible(driver) {
  return driver.executeScript(`
    const ring = document.getElementById('ring');
    return { polite: document.getElementById('announce-polite').textContent,
      alert: document.getElementById('announce-alert').textContent,
      role: ring.getAttribute('role'), value: ring.getAttribute('aria-valuenow') };`);
}

// A real double click (two presses 80 ms apart) on an element of the page.
async function doubleClick(driver, pid, id) {
  const rect = await driver.findElement(By.id(id)).getRect();
  const origin = spawnSync('xdotool', ['getwindowgeometry', '--shell', appWindow(pid)], { encoding: 'utf8' }).stdout;
  const x = Number(/X=(\d+)/.exec(origin)[1]) + Math.round(rect.x + rect.width / 2);
  const y = Number(/Y=(\d+)/.exec(origin)[1]) + Math.round(rect.y + rect.height / 2);
  spawnSync('xdotool', ['mousemove', '--sync', String(x), String(y), 'click', '--repeat', '2', '--delay', '80', '1']);
}

describe('feedback during long work', () => {
  const dirs = makeHome();
  const runs = switchableFfmpeg(dirs);
  const app = sharedApp({ dirs, env: { ...germanDesktop(), KLARVO_FFMPEG: runs.wrapper } });

  app.test('a double click on Process starts the job and keeps it; title, time left, a file handed over meanwhile', async (driver) => {
    await stubDialogs(driver);
    runs.set('slow');
    await loadFile(driver, makeAudio(path.join(dirs.files, 'Doppelt.mp3'), 30));
    doubleClick(driver, app.current.appPid, 'process-button');
    await waitForPage(driver, (page) => page.block === 'state-working' && parseInt(page.ring, 10) >= 3,
      'the job shows no progress', 30000);
    assert.equal(processingFfmpegs(app.current.appPid).length, 1, 'the second click cancelled the job');

    const percent = parseInt((await waitForPage(driver, () => true, '')).ring, 10);
    assert.match(windowTitle(app.current.appPid), /^\d+ % — Klarvo Audio$/);
    const seen = await accessible(driver);
    assert.equal(seen.role, 'progressbar');
    assert.ok(Number(seen.value) >= percent, JSON.stringify(seen));
    // With no speed kept from an earlier job, the time left comes once the
    // run's own speed is steady, a few seconds in.
    const time = await driver.wait(async () => {
      const text = await driver.findElement(By.id('working-time')).getText();
      return /noch etwa/.test(text) ? text : null;
    }, 20000, 'no time left while the job runs');
    assert.match(time, /^00:\d\d vergangen · noch etwa \d\d:\d\d$/);

    // A file handed over meanwhile (as the shell does for a second launch) waits for the job.
    const next = makeAudio(path.join(dirs.files, 'Danach.mp3'), 2);
    await driver.executeScript('KlarvoPage.openPath(arguments[0]);', next);
    assert.equal(await driver.findElement(By.id('working-pending')).getText(), 'Danach wird geöffnet: Danach.mp3');
    assert.equal((await waitForPage(driver, () => true, '')).fileName, 'Doppelt.mp3');

    await click(driver, 'process-button'); // a deliberate click cancels
    await waitForPage(driver, (page) => page.fileName === 'Danach.mp3' && page.block === 'state-empty',
      'the cancel did not return to idle with the handed-over file');
    assert.equal(windowTitle(app.current.appPid), 'Klarvo Audio');
    assert.equal((await accessible(driver)).polite, 'Bearbeitung abgebrochen.');
  });

  app.test('a cancelled re-run gives the earlier result back, its file still there', async (driver) => {
    runs.set('normal');
    await loadFile(driver, makeAudio(path.join(dirs.files, 'Zweimal.mp3'), 4));
    await click(driver, 'process-button');
    const first = await waitForPage(driver, (page) => page.block === 'state-done', 'the first run did not end', 60000);
    assert.equal((await accessible(driver)).polite, 'Fertig bearbeitet: Zweimal - fixed.mp3');
    const output = (await player(driver)).file;

    runs.set('slow');
    await clickPreset(driver, 'deep');
    await click(driver, 'process-button');
    await driver.wait(() => processingFfmpegs(app.current.appPid).length === 1, 15000, 'the re-run did not start');
    await sleep(700); // past the double-click guard
    await click(driver, 'process-button');
    const back = await waitForPage(driver, (page) => page.block === 'state-done', 'the earlier result did not come back');
    assert.deepEqual(back.metrics, first.metrics);
    assert.equal(back.doneName, 'Zweimal - fixed.mp3');
    assert.equal((await player(driver)).file, output);
    assert.ok(existsSync(output), 'the earlier output is still in the working directory');
  });

  app.test('a failed re-run keeps the earlier result and says so, assertively', async (driver) => {
    runs.set('fail');
    await click(driver, 'process-button');
    const back = await waitForPage(driver, (page) => page.block === 'state-done' && page.checkedPreset === 'deep',
      'the earlier result did not stay');
    assert.deepEqual(back.metrics[0], ['Stufe', 'Balanced']);
    const note = await driver.findElement(By.id('rerun-note')).getText();
    assert.equal(note, 'Die erneute Bearbeitung hat nicht geklappt: Die Datei konnte nicht bearbeitet werden. ' +
      'Error while filtering: simulated Das vorige Ergebnis ist noch da.');
    assert.equal((await accessible(driver)).alert,
      'Hat nicht geklappt: Die Datei konnte nicht bearbeitet werden. Error while filtering: simulated');
  });

  app.test('after a new result the player shows its true state, also when it played before', async (driver) => {
    runs.set('normal');
    const before = (await player(driver)).file;
    await pressPlay(driver);
    await waitForPlaying(driver, before, 0.3, 'the player did not start');
    await click(driver, 'process-button');
    await waitForPage(driver, (page) => page.block === 'state-done' && page.metrics[0][1] === 'Deep Fix',
      'the new result did not come', 60000);
    await driver.wait(() => driver.executeScript(`
      const audio = document.getElementById('audio');
      return audio.readyState >= 4 && audio.buffered.length > 0 && audio.buffered.end(0) >= audio.duration - 0.1;`),
    15000, 'the new result did not load');
    const shown = await player(driver);
    assert.notEqual(shown.file, before);
    assert.equal(shown.paused, true);
    assert.equal(shown.currentTime, 0);

    // The play button as the window shows it, and as freshly built controls
    // draw it for the same player (the controls are in no element screenshot).
    await driver.actions().move({ x: 5, y: 5 }).perform(); // no hover look
    const rect = await driver.findElement(By.id('audio')).getRect();
    const button = async () => {
      const shot = decodePng(await driver.takeScreenshot());
      const pixels = [];
      for (let y = Math.round(rect.y); y < rect.y + rect.height; y += 1) {
        for (let x = Math.round(rect.x); x < rect.x + 40; x += 1) pixels.push(shot.rgb(x, y));
      }
      return pixels;
    };
    await sleep(300);
    const asShown = await button();
    await driver.executeScript(`
      const audio = document.getElementById('audio');
      audio.controls = false; void audio.offsetHeight; audio.controls = true;`);
    await sleep(500);
    const fresh = await button();
    // Shading varies a little between two drawings; a glyph's strokes do not.
    const differing = fresh.filter((pixel, at) => pixel.some((value, c) => Math.abs(value - asShown[at][c]) > 60)).length;
    assert.equal(differing, 0, 'the play button shows another state than the player has');
  });
});

// A session bus of its own with a notification server on it; the server
// reports each notification and can click it.
describe('desktop notifications', { skip: !existsSync('/usr/bin/dbus-daemon') && 'no dbus-daemon' }, () => {
  test('a job that ends while the window is not focused notifies; a click raises the window', async (t) => {
    const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
    const other = spawn(path.join(buildDir, 'tests', 'drag_source'), ['file:///nothing'], { stdio: 'ignore' });
    let server;
    let app;
    try {
      const address = await new Promise((resolve, reject) => {
        bus.stdout.once('data', (chunk) => resolve(String(chunk).trim()));
        bus.once('exit', () => reject(new Error('dbus-daemon did not start')));
      });
      server = spawn(path.join(buildDir, 'tests', 'notification_server'), [],
        { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address }, stdio: ['pipe', 'pipe', 'inherit'] });
      const lines = [];
      createInterface({ input: server.stdout }).on('line', (line) => lines.push(line));
      const waitForLine = async (check, what) => {
        const deadline = Date.now() + 30000;
        for (;;) {
          const found = lines.find(check);
          if (found) return found;
          if (Date.now() > deadline) throw new Error(`no ${what}; the server saw ${JSON.stringify(lines)}`);
          await sleep(100);
        }
      };
      await waitForLine((line) => line === 'ready', 'ready notification server');

      app = await launchApp({ env: { ...germanDesktop(), DBUS_SESSION_BUS_ADDRESS: address, NO_AT_BRIDGE: '1' } });
      const { driver } = app;
      await stubDialogs(driver);
      const found = spawnSync('xdotool', ['search', '--sync', '--name', '^klarvo-drag-source$'], { encoding: 'utf8', timeout: 15000 });
      spawnSync('xdotool', ['windowfocus', '--sync', found.stdout.trim().split('\n')[0]]);

      await loadFile(driver, makeAudio(path.join(app.dirs.files, 'Hinweis.mp3'), 3));
      await click(driver, 'process-button');
      await waitForPage(driver, (page) => page.block === 'state-done', 'the job did not end', 60000);
      const sent = JSON.parse(await waitForLine((line) => line.startsWith('{"id"'), 'notification'));
      assert.equal(sent.summary, 'Fertig bearbeitet');
      assert.equal(sent.body, 'Hinweis - fixed.mp3 ist bereit zum Anhören und Speichern.');
      assert.equal(sent.app, 'Klarvo Audio');
      assert.ok(sent.actions.includes('default'), JSON.stringify(sent.actions));

      const window = appWindow(app.appPid);
      assert.notEqual(spawnSync('xdotool', ['getwindowfocus']).stdout.toString().trim(), window);
      server.stdin.write(`click ${sent.id}\n`);
      await driver.wait(() => spawnSync('xdotool', ['getwindowfocus']).stdout.toString().trim() === window, 10000,
        'the click did not raise the window');

      // Focused, the next job's end notifies nobody.
      const seen = lines.length;
      await click(driver, 'process-button');
      await waitForPage(driver, (page) => page.block === 'state-done' && page.processLabel === 'Erneut bearbeiten',
        'the second job did not end', 60000);
      await sleep(500);
      assert.deepEqual(lines.slice(seen).filter((line) => line.startsWith('{"id"')), []);
    } catch (error) {
      t.diagnostic(String(error));
      throw error;
    } finally {
      if (app) {
        await app.quit();
        app.removeHome();
      }
      server?.kill();
      other.kill();
      bus.kill('SIGTERM');
    }
  });
});
