// Shared helpers for the window tests: start the real application under
// WebKitWebDriver with an isolated home, talk to its bridge, make audio.
//
// Each launch gets its own WebKitWebDriver (the driver starts the app with its
// own environment, so that is how HOME and the XDG directories are set per
// test). DISPLAY comes from scripts/test-e2e, which runs Xvfb.

import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { after, before, test } from 'node:test';

import { Builder } from 'selenium-webdriver';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const buildDir = path.resolve(repoRoot, process.env.BUILD_DIR || 'build');
export const appBinary = path.join(buildDir, 'klarvo-audio');
export const ffmpeg = path.join(buildDir, 'bin', 'ffmpeg');
export const screenshotDir = path.join(buildDir, 'e2e-screenshots');
const webDriverBinary = process.env.KLARVO_WEBDRIVER || '/usr/bin/WebKitWebDriver';

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The direct children of a process (the driver's child is the app).
export function childPids(pid) {
  const pids = [];
  try {
    for (const task of readdirSync(`/proc/${pid}/task`)) {
      const text = readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim();
      if (text) pids.push(...text.split(/\s+/).map(Number));
    }
  } catch {
    // the process is gone
  }
  return pids;
}

// All processes below pid: the app and its WebKit helper processes.
export function descendantPids(pid) {
  const found = [];
  for (const child of childPids(pid)) found.push(child, ...descendantPids(child));
  return found;
}

// A process that exists and is not a zombie.
export function isAlive(pid) {
  try {
    process.kill(pid, 0);
    return !readFileSync(`/proc/${pid}/stat`, 'utf8').match(/^\d+ \(.*\) Z/);
  } catch {
    return false;
  }
}

// A process's start time (clock ticks since boot), or null once it is gone.
function startTime(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19];
  } catch {
    return null;
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls check() until it answers something truthy, which is answered; throws
// "timed out waiting for <what>" after timeout ms.
export async function waitFor(what, check, timeout = 20000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

async function waitForDriver(url, child) {
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${child.exitCode}`);
    try {
      const answer = await fetch(`${url}/status`);
      if (answer.ok) return;
    } catch {
      // not listening yet
    }
    await sleep(100);
  }
  throw new Error('WebKitWebDriver did not start');
}

// A fresh home with its own cache and data directories.
export function makeHome() {
  const home = mkdtempSync(path.join(tmpdir(), 'klarvo-e2e-'));
  const dirs = {
    home,
    cache: path.join(home, 'cache'),
    data: path.join(home, 'data'),
    files: path.join(home, 'files'),
  };
  for (const dir of [dirs.cache, dirs.data, dirs.files]) mkdirSync(dir, { recursive: true });
  return dirs;
}

// The environment the application runs with: the caller's, minus KLARVO_FFMPEG
// (the delivered ffmpeg beside the binary is used), with the given home.
export function appEnvironment(dirs, extra = {}) {
  const env = { ...process.env, HOME: dirs.home, XDG_CACHE_HOME: dirs.cache, XDG_DATA_HOME: dirs.data };
  delete env.KLARVO_FFMPEG;
  return { ...env, ...extra };
}

// Starts the application under automation and waits for the page. Options:
// dirs (reuse a home, e.g. to test a restart), env (extra variables), args
// (its command line after --automation, e.g. a file to open).
// Answers { driver, dirs, quit() }; quit() ends the app and the driver and
// keeps the home (removeHome() drops it).
export async function launchApp({ dirs = makeHome(), env = {}, args = [] } = {}) {
  const port = await freePort();
  const child = spawn(webDriverBinary, [`--port=${port}`], {
    env: appEnvironment(dirs, env),
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let driverErrors = '';
  child.stderr.on('data', (chunk) => { driverErrors += chunk; });
  const url = `http://127.0.0.1:${port}`;
  let driver;
  let requestedAt;
  try {
    await waitForDriver(url, child);
    requestedAt = Date.now();
    driver = await new Builder()
      .usingServer(url)
      .withCapabilities({
        browserName: 'klarvo-audio',
        'webkitgtk:browserOptions': { binary: appBinary, args: ['--automation', ...args] },
      })
      .build();
    await driver.manage().setTimeouts({ script: 180000 });
    await driver.wait(
      async () => (await driver.executeScript('return document.readyState')) === 'complete',
      20000, 'the page did not finish loading');
  } catch (error) {
    if (driver) await driver.quit().catch(() => {});
    child.kill('SIGTERM');
    error.message += driverErrors ? `\nWebKitWebDriver: ${driverErrors}` : '';
    throw error;
  }

  const exited = new Promise((resolve) => child.once('exit', resolve));
  const appPid = childPids(child.pid)[0];
  // Known now, while they are the app's: an app that ended by itself leaves
  // its WebKit processes to end on their own, no longer below the driver.
  // Each is kept with its start time, so that a reused pid is never taken for it.
  const started = descendantPids(child.pid).map((pid) => ({ pid, since: startTime(pid) }));
  return {
    driver,
    dirs,
    appPid,
    requestedAt, // Date.now() when the session (and so the app) was asked for
    // Ends the session (which closes the window) and waits for the app and its
    // WebKit processes to exit.
    async quit() {
      const stillOurs = started.filter(({ pid, since }) => since !== null && startTime(pid) === since);
      const appPids = [...new Set([...stillOurs.map(({ pid }) => pid), ...descendantPids(child.pid)])];
      await driver.quit().catch(() => {});
      const deadline = Date.now() + 10000;
      while (appPids.some(isAlive) && Date.now() < deadline) await sleep(50);
      for (const pid of appPids.filter(isAlive)) process.kill(pid, 'SIGKILL');
      child.kill('SIGTERM');
      await Promise.race([exited, sleep(5000)]);
    },
    removeHome() {
      rmSync(dirs.home, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
    },
  };
}

// Saves what the window shows to build/e2e-screenshots/<name>.png.
export async function saveScreenshot(driver, name) {
  mkdirSync(screenshotDir, { recursive: true });
  const file = path.join(screenshotDir, `${name.replace(/[^\w.-]+/g, '_')}.png`);
  writeFileSync(file, await driver.takeScreenshot(), 'base64');
  return file;
}

// Runs body(app) with a freshly started application; on failure a screenshot
// named after the test is kept. Use as: test('…', (t) => withApp(t, async (app) => …)).
export async function withApp(t, body, options = {}) {
  const app = await launchApp(options);
  try {
    await body(app);
  } catch (error) {
    const file = await saveScreenshot(app.driver, t.name).catch(() => null);
    if (file) error.message += `\n(screenshot: ${file})`;
    throw error;
  } finally {
    await app.quit();
    if (!options.dirs) app.removeHome();
  }
}

// Calls a native command through the page's bridge. Answers
// { ok: true, value } or { ok: false, error } (the rejection value as is).
export function invoke(driver, command, args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.klarvo.invoke(arguments[0], arguments[1]).then(
       (value) => done({ ok: true, value }),
       (error) => done({ ok: false, error }));`,
    command, args);
}

// The page's media URL for a local path.
export function mediaUrl(driver, file) {
  return driver.executeScript('return window.klarvo.convertFileSrc(arguments[0])', file);
}

// A 16-bit PCM WAV: a chord with bright overtones and a little noise.
export function writeWav(file, seconds, sampleRate = 44100, channels = 2) {
  const frames = Math.round(seconds * sampleRate);
  const data = Buffer.alloc(frames * channels * 2);
  let seed = 1;
  for (let i = 0; i < frames; i += 1) {
    const t = i / sampleRate;
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    const noise = (seed / 0x7fffffff - 0.5) * 0.02;
    const value = 0.3 * Math.sin(2 * Math.PI * 220 * t) + 0.2 * Math.sin(2 * Math.PI * 330 * t) +
      0.1 * Math.sin(2 * Math.PI * 7000 * t) + noise;
    const sample = Math.max(-32768, Math.min(32767, Math.round(value * 32767)));
    for (let c = 0; c < channels; c += 1) data.writeInt16LE(sample, (i * channels + c) * 2);
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVE', 8);
  header.write('fmt ', 12);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(channels, 22);
  header.writeUInt32LE(sampleRate, 24);
  header.writeUInt32LE(sampleRate * channels * 2, 28);
  header.writeUInt16LE(channels * 2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  writeFileSync(file, Buffer.concat([header, data]));
}

// An MP3 or M4A (by the extension of file) of that length, encoded by the
// delivered ffmpeg from a generated WAV.
export function makeAudio(file, seconds) {
  const wav = `${file}.wav`;
  writeWav(wav, seconds);
  const codec = /\.m4a$/i.test(file) ? ['-c:a', 'aac', '-b:a', '192k'] : ['-c:a', 'libmp3lame', '-q:a', '4'];
  const encoded = spawnSync(ffmpeg, ['-y', '-hide_banner', '-loglevel', 'error', '-i', wav, ...codec, '-f',
    /\.m4a$/i.test(file) ? 'mp4' : 'mp3', file], { encoding: 'utf8' });
  rmSync(wav, { force: true });
  if (encoded.status !== 0) throw new Error(`ffmpeg could not make ${file}: ${encoded.stderr}`);
  return file;
}

// A stand-in for ffmpeg (for KLARVO_FFMPEG) in dir: every run logs its pid
// and becomes the delivered ffmpeg, except that once hangProbes() was called
// a probe (a run without a filter graph) hangs instead. Both exec, so a
// logged pid is the run itself. Answers { program, hangProbes(), pids(),
// hangingProbe() } (the last: the pid of a hanging probe, or undefined).
export function hangableFfmpeg(dir) {
  const program = path.join(dir, 'ffmpeg');
  const log = path.join(dir, 'ffmpeg-pids');
  const hang = path.join(dir, 'hang-probes');
  writeFileSync(program, `#!/bin/sh
echo $$ >> '${log}'
case " $* " in *" -filter_complex "*) exec '${ffmpeg}' "$@" ;; esac
[ -e '${hang}' ] && exec sleep 600
exec '${ffmpeg}' "$@"
`);
  chmodSync(program, 0o755);
  const pids = () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean).map(Number) : []);
  return {
    program,
    hangProbes() { writeFileSync(hang, ''); },
    pids,
    hangingProbe() {
      return pids().find((pid) => {
        try {
          return readFileSync(`/proc/${pid}/cmdline`, 'utf8').startsWith('sleep\0');
        } catch {
          return false;
        }
      });
    },
  };
}

// Defines tests that share one application: before() starts it, after() ends
// it and removes its home (also one given as options.dirs, unless
// options.keepHome), and a failing test leaves a screenshot. Usage inside describe():
//   const app = sharedApp();
//   app.test('…', async (driver) => …);
export function sharedApp(options = {}) {
  let running;
  before(async () => { running = await launchApp(options); });
  after(async () => {
    if (!running) return;
    await running.quit();
    if (!options.keepHome) running.removeHome();
  });
  return {
    get current() { return running; },
    test(name, body) {
      test(name, async (t) => {
        try {
          await body(running.driver, t);
        } catch (error) {
          const file = await saveScreenshot(running.driver, name).catch(() => null);
          if (file) error.message += `\n(screenshot: ${file})`;
          throw error;
        }
      });
    },
  };
}

// Native file dialogs, worked from outside with xdotool (Xvfb has no window
// manager, so focus is set by hand). title: the title the page gave the dialog.
function dialogWindow(title) {
  const pattern = `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;
  const found = spawnSync('xdotool', ['search', '--sync', '--name', pattern],
    { encoding: 'utf8', timeout: 15000 });
  const id = (found.stdout || '').trim().split('\n')[0];
  if (!id) throw new Error(`no dialog titled ${title} appeared`);
  return id;
}

function xdotool(...args) {
  const run = spawnSync('xdotool', args, { encoding: 'utf8', timeout: 15000 });
  if (run.status !== 0) throw new Error(`xdotool ${args.join(' ')}: ${run.stderr}`);
}

// Types a path into the dialog's location field and confirms it.
export function chooseInDialog(title, file) {
  const id = dialogWindow(title);
  xdotool('windowfocus', '--sync', id, 'key', 'ctrl+l', 'sleep', '0.3', 'key', 'ctrl+a', 'type', '--delay', '5', file);
  // The location field completes as it is typed; give it a moment first.
  xdotool('sleep', '0.5', 'key', 'Return');
}

// Closes the dialog as the Escape key does.
export function cancelDialog(title) {
  xdotool('windowfocus', '--sync', dialogWindow(title), 'key', 'Escape');
}

// Starts a bridge call in the page without waiting for it; answered() then
// waits for its outcome ({ ok, value } or { ok: false, error }).
export async function startCall(driver, expression, ...args) {
  const id = `call${Math.random().toString(36).slice(2)}`;
  await driver.executeScript(`
    const id = arguments[0];
    window.__e2eCalls = window.__e2eCalls || {};
    window.__e2eCalls[id] = null;
    Promise.resolve().then(() => (${expression})).then(
      (value) => { window.__e2eCalls[id] = { ok: true, value }; },
      (error) => { window.__e2eCalls[id] = { ok: false, error }; });`, id, ...args);
  return {
    answered: (timeout = 20000) => driver.wait(
      () => driver.executeScript('return window.__e2eCalls[arguments[0]];', id), timeout,
      'the call was not answered'),
  };
}

// Drags files from a small GTK drag source (build/tests/drag_source, placed
// at the screen's top left) onto the app's window with the pointer, using
// xdotool. With drop: false the pointer goes back and lets go over the source.
export async function dragFiles(files, { drop = true } = {}) {
  const uris = files.map((file) => pathToFileURL(file).href);
  const source = spawn(path.join(buildDir, 'tests', 'drag_source'), uris, { stdio: 'ignore' });
  try {
    const found = spawnSync('xdotool', ['search', '--sync', '--name', '^klarvo-drag-source$'],
      { encoding: 'utf8', timeout: 15000 });
    if (!found.stdout.trim()) throw new Error('the drag source did not appear');
    const pointer = (...args) => xdotool(...args);
    // --sync waits for the pointer to move, so it must not start where a
    // drag that went back left it.
    pointer('mousemove', '0', '0');
    pointer('mousemove', '--sync', '100', '50');
    pointer('mousedown', '1');
    // The window sits at 360,150 (1200 x 780, centred on 1920 x 1080).
    const path1 = [[110, 55], [130, 60], [300, 200], [500, 300], [700, 400], [720, 410], [740, 420]];
    const back = [[500, 300], [300, 200], [120, 60], [100, 50]];
    for (const [x, y] of drop ? path1 : [...path1, ...back]) {
      pointer('mousemove', String(x), String(y));
      await sleep(120);
    }
    pointer('mouseup', '1');
    await sleep(500);
  } finally {
    source.kill();
  }
}
