// Shared helpers for the window tests: start the real application under
// WebKitWebDriver with an isolated home, talk to its bridge, make audio.
//
// Each launch gets its own WebKitWebDriver (the driver starts the app with its
// own environment, so that is how HOME and the XDG directories are set per
// test). DISPLAY comes from scripts/test-e2e, which runs Xvfb.

import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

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

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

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
// dirs (reuse a home, e.g. to test a restart), env (extra variables).
// Answers { driver, dirs, quit() }; quit() ends the app and the driver and
// keeps the home (removeHome() drops it).
export async function launchApp({ dirs = makeHome(), env = {} } = {}) {
  const port = await freePort();
  const child = spawn(webDriverBinary, [`--port=${port}`], {
    env: appEnvironment(dirs, env),
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let driverErrors = '';
  child.stderr.on('data', (chunk) => { driverErrors += chunk; });
  const url = `http://127.0.0.1:${port}`;
  let driver;
  try {
    await waitForDriver(url, child);
    driver = await new Builder()
      .usingServer(url)
      .withCapabilities({
        browserName: 'klarvo-audio',
        'webkitgtk:browserOptions': { binary: appBinary, args: ['--automation'] },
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
  return {
    driver,
    dirs,
    async quit() {
      await driver.quit().catch(() => {});
      child.kill('SIGTERM');
      await Promise.race([exited, sleep(5000)]);
    },
    removeHome() {
      rmSync(dirs.home, { recursive: true, force: true });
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

// Defines tests that share one application: before() starts it, after() ends
// it, and a failing test leaves a screenshot. Usage inside describe():
//   const app = sharedApp();
//   app.test('…', async (driver) => …);
export function sharedApp(options = {}) {
  let running;
  before(async () => { running = await launchApp(options); });
  after(async () => {
    if (!running) return;
    await running.quit();
    if (!options.dirs) running.removeHome();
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
