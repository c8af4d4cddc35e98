// Launching as a desktop does: a file on the command line (the desktop
// entry's %f) opens in the page, the window's class matches the desktop
// entry, and a second launch hands its file to the running window.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import {
  appBinary, appEnvironment, buildDir, ffmpeg, hangableFfmpeg, isAlive, makeAudio, makeHome, repoRoot, waitFor,
  withApp,
} from './driver.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));


// What the page shows: the file panel's name and the visible result block.
function shown(driver) {
  return driver.executeScript(`
    const visible = (id) => document.getElementById(id).getClientRects().length > 0;
    return {
      file: visible('dropzone-file') ? document.getElementById('file-name').textContent : null,
      block: ['state-empty', 'state-working', 'state-error', 'state-done'].find(visible) || null,
    };`);
}

// The visible windows whose WM_CLASS instance (or class) is name.
function windowsOfClass(name, field = '--classname') {
  const pattern = `^${name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;
  const found = spawnSync('xdotool', ['search', '--onlyvisible', field, pattern], { encoding: 'utf8' });
  return found.stdout.split('\n').filter(Boolean);
}

// A fresh home, removed when the test ends.
function homeFor(t) {
  const dirs = makeHome();
  t.after(() => rmSync(dirs.home, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 }));
  return dirs;
}

// Ends an app started here directly, with its WebKit processes (its group).
// Its WebKit processes may outlive an app that ended by itself, so the whole
// group is signalled and waited for.
async function stop(app) {
  const ended = app.exitCode !== null || app.signalCode !== null;
  const exited = ended ? Promise.resolve() : new Promise((resolve) => app.once('exit', resolve));
  const groupLeft = () => {
    try {
      process.kill(-app.pid, 0);
      return true;
    } catch {
      return false;
    }
  };
  if (groupLeft()) process.kill(-app.pid, 'SIGTERM');
  await exited;
  await waitFor('the app\'s processes to end', () => !groupLeft(), 10000);
}

const desktopEntry = readFileSync(path.join(repoRoot, 'data', 'com.klarvo.audio.desktop'), 'utf8');
const startupWmClass = desktopEntry.match(/^StartupWMClass=(.*)$/m)[1];

describe('a file given on the command line', () => {
  test('is loaded into the page at start, and the window matches the desktop entry', async (t) => {
    const dirs = homeFor(t);
    const song = makeAudio(path.join(dirs.files, 'Mein Lied.mp3'), 2);
    await withApp(t, async ({ driver }) => {
      const page = await waitFor('the file panel', async () => {
        const now = await shown(driver);
        return now.file ? now : null;
      });
      assert.deepEqual(page, { file: 'Mein Lied.mp3', block: 'state-empty' });
      assert.equal(windowsOfClass(startupWmClass).length, 1);
      assert.equal(windowsOfClass(startupWmClass, '--class').length, 1);
    }, { dirs, args: [song] });
  });

  test('that the page refuses shows the error as the open dialog would', async (t) => {
    const dirs = homeFor(t);
    const wav = path.join(dirs.files, 'take.wav');
    writeFileSync(wav, 'RIFF');
    await withApp(t, async ({ driver }) => {
      const page = await waitFor('the error', async () => {
        const now = await shown(driver);
        return now.block === 'state-error' ? now : null;
      });
      assert.equal(page.file, null);
    }, { dirs, args: [wav] });
  });
});

// A session bus of the test's own: answers its address; t.after stops it.
async function sessionBus(t) {
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  t.after(() => bus.kill('SIGTERM'));
  return new Promise((resolve, reject) => {
    bus.stdout.once('data', (chunk) => resolve(String(chunk).trim()));
    bus.once('exit', () => reject(new Error('dbus-daemon did not start')));
  });
}

// Needs a session bus of its own; under automation every launch is its own
// instance, so the running window is watched through its ffmpeg instead: a
// wrapper logs every argument of the probe that inspect_file runs.
describe('a second launch', { skip: !existsSync('/usr/bin/dbus-daemon') && 'no dbus-daemon' }, () => {
  test('hands its file to the running window and ends', async (t) => {
    const dirs = homeFor(t);
    const log = path.join(dirs.home, 'ffmpeg-arguments.log');
    const wrapper = path.join(dirs.home, 'ffmpeg');
    writeFileSync(wrapper, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${log}'\nexec '${ffmpeg}' "$@"\n`);
    chmodSync(wrapper, 0o755);
    const song = makeAudio(path.join(dirs.files, 'second song.m4a'), 2);
    const elsewhere = path.join(dirs.home, 'elsewhere');
    mkdirSync(elsewhere);

    const address = await sessionBus(t);
    let first;
    try {
      const env = appEnvironment(dirs, { DBUS_SESSION_BUS_ADDRESS: address, KLARVO_FFMPEG: wrapper, NO_AT_BRIDGE: '1' });
      first = spawn(appBinary, [], { env, stdio: 'ignore', detached: true });
      await waitFor('the first window', () => windowsOfClass(startupWmClass).length === 1);

      // Given relative to its own directory, as a shell would.
      const relative = path.relative(elsewhere, song);
      const second = spawnSync(appBinary, [relative], { env, cwd: elsewhere, encoding: 'utf8', timeout: 15000 });
      assert.equal(second.status, 0, second.stderr);
      assert.equal(second.stderr, '');
      await waitFor('the probe of the handed-over file',
        () => existsSync(log) && readFileSync(log, 'utf8').split('\n').includes(song));

      const third = spawnSync(appBinary, [], { env, encoding: 'utf8', timeout: 15000 });
      assert.equal(third.status, 0, third.stderr);
      await sleep(500);
      assert.equal(windowsOfClass(startupWmClass).length, 1);
      assert.equal(first.exitCode, null, 'the first window is still running');
    } finally {
      if (first) await stop(first);
    }
  });

  test('right after the window closed mid-inspection opens a window of its own', async (t) => {
    const dirs = homeFor(t);
    const fake = hangableFfmpeg(dirs.home);
    fake.hangProbes();
    const song = makeAudio(path.join(dirs.files, 'first.mp3'), 2);
    const address = await sessionBus(t);
    const env = appEnvironment(dirs, { DBUS_SESSION_BUS_ADDRESS: address, KLARVO_FFMPEG: fake.program, NO_AT_BRIDGE: '1' });
    let first;
    let second;
    try {
      // The file given opens at start; its inspection's probe hangs.
      first = spawn(appBinary, [song], { env, stdio: 'ignore', detached: true });
      const [window] = await waitFor('the first window', () => {
        const found = windowsOfClass(startupWmClass);
        return found.length === 1 ? found : null;
      });
      await waitFor('the hanging probe', () => fake.hangingProbe());

      // The window's close button, as a window manager sends it.
      const closed = spawnSync(path.join(buildDir, 'tests', 'window_close'), [window], { encoding: 'utf8' });
      assert.equal(closed.status, 0, closed.stderr);
      await waitFor('the window to go', () => windowsOfClass(startupWmClass).length === 0);

      second = spawn(appBinary, [], { env, stdio: 'ignore', detached: true });
      await waitFor('the relaunched window', () => windowsOfClass(startupWmClass).length === 1);
      assert.equal(second.exitCode, null, 'the relaunch handed over and ended');
      await waitFor('the first process to end', () => first.exitCode !== null || first.signalCode !== null, 8000);
      assert.deepEqual(fake.pids().filter(isAlive), [], 'a probe of the closed window still runs');
    } finally {
      if (first) await stop(first);
      if (second) await stop(second);
    }
  });
});

test('without a session bus every launch is a window of its own, and none starts a bus', async (t) => {
  const dirs = homeFor(t);
  // Nor a user bus at $XDG_RUNTIME_DIR/bus, where GLib would look next.
  // A dbus-launch first on PATH notes every attempt to start a bus.
  const tools = path.join(dirs.home, 'bin');
  const attempts = path.join(dirs.home, 'dbus-launch.log');
  mkdirSync(tools);
  writeFileSync(path.join(tools, 'dbus-launch'), `#!/bin/sh\necho "$@" >> '${attempts}'\nexit 1\n`);
  chmodSync(path.join(tools, 'dbus-launch'), 0o755);
  const env = appEnvironment(dirs, { XDG_RUNTIME_DIR: dirs.home, PATH: `${tools}:${process.env.PATH}` });
  delete env.DBUS_SESSION_BUS_ADDRESS;
  const apps = [];
  try {
    for (let i = 0; i < 2; i += 1) apps.push(spawn(appBinary, [], { env, stdio: 'ignore', detached: true }));
    await waitFor('two windows', () => windowsOfClass(startupWmClass).length === 2);
    assert.deepEqual(apps.map((app) => app.exitCode), [null, null]);
    assert.equal(existsSync(attempts) ? readFileSync(attempts, 'utf8') : '', '');
  } finally {
    for (const app of apps) await stop(app);
  }
});

// The media server's connections, WebKit and the jobs' pipes are not held
// to the customary 1024 descriptors.
test('raises its soft limit of open files to the hard limit', async (t) => {
  const dirs = homeFor(t);
  const env = appEnvironment(dirs, { XDG_RUNTIME_DIR: dirs.home });
  delete env.DBUS_SESSION_BUS_ADDRESS;
  // The shell lowers its soft limit, then becomes the app.
  const app = spawn('/bin/sh', ['-c', 'ulimit -Sn 256 && exec "$0"', appBinary], { env, stdio: 'ignore', detached: true });
  try {
    await waitFor('the window', () => windowsOfClass(startupWmClass).length === 1);
    const limits = readFileSync(`/proc/${app.pid}/limits`, 'utf8').match(/^Max open files\s+(\d+)\s+(\d+)/m);
    assert.ok(limits, 'no open-file limit in /proc');
    assert.equal(limits[1], limits[2]);
  } finally {
    await stop(app);
  }
});
