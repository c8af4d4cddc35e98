// Closing the window, or a termination signal to it, whatever the job is
// doing: the process ends promptly and leaves no ffmpeg and no output.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { hangableFfmpeg, isAlive, launchApp, makeAudio, startCall, waitFor } from './driver.mjs';
import { click, ffmpegProcesses, jobOutputs, loadFile, stubDialogs, waitForPage } from './page.mjs';

// One long song for all the tests here.
let songs;
let song;
before(() => {
  songs = mkdtempSync(path.join(tmpdir(), 'klarvo-closing-'));
  song = makeAudio(path.join(songs, 'Lang.mp3'), 60);
});
after(() => rmSync(songs, { recursive: true, force: true }));

// The job's ffmpeg run (not its probe), if it runs.
const processingRun = (app) => ffmpegProcesses(app.appPid).find(({ argv }) => argv.includes('-filter_complex'));

// Starts a job through the page and waits until its ffmpeg runs.
async function startJob(app) {
  await stubDialogs(app.driver);
  await loadFile(app.driver, song);
  await click(app.driver, 'process-button');
  await waitForPage(app.driver, (page) => page.block === 'state-working', 'the job did not start');
  await waitFor('the job\'s ffmpeg', () => processingRun(app));
}

// What must hold once the app is gone (before quit() would kill what is
// left): none of the ffmpeg runs it started is left, nor any output in its
// working directory.
async function assertNothingLeft(app, fake) {
  const left = () => fake.pids().filter(isAlive);
  await waitFor('its ffmpeg runs to end', () => left().length === 0, 2000).catch(() => {});
  assert.deepEqual(left(), [], 'ffmpeg runs still there');
  assert.deepEqual(jobOutputs(app.dirs), []);
}

describe('closing the window', () => {
  const phases = [
    {
      phase: 'while a file is inspected',
      async start(app, fake) {
        fake.hangProbes();
        await startCall(app.driver, 'window.klarvo.invoke("inspect_file", { path: arguments[1] })', song);
      },
      waitFor: (fake) => fake.hangingProbe(),
    },
    {
      phase: 'while the job prepares',
      async start(app, fake) {
        await stubDialogs(app.driver);
        await loadFile(app.driver, song);
        fake.hangProbes();  // the job inspects its input again
        await click(app.driver, 'process-button');
      },
      waitFor: (fake) => fake.hangingProbe(),
    },
    {
      phase: 'while ffmpeg runs the job',
      start: startJob,
      waitFor: (fake, app) => processingRun(app),
    },
  ];

  for (const { phase, start, waitFor: started } of phases) {
    test(`${phase} ends the process promptly, leaving no ffmpeg and no output`, async () => {
      const home = mkdtempSync(path.join(tmpdir(), 'klarvo-fake-'));
      const fake = hangableFfmpeg(home);
      const app = await launchApp({ env: { KLARVO_FFMPEG: fake.program } });
      try {
        await start(app, fake);
        await waitFor(`the work ${phase}`, () => started(fake, app));

        // quit() ends the session, which closes the window; it kills what is
        // left after 10 s, which the app must not need. (WebKit's web process
        // may take that long to go by itself once the app is gone.)
        const closedAt = Date.now();
        const quitting = app.quit();
        await waitFor('the app to end', () => !isAlive(app.appPid), 10000);
        assert.ok(Date.now() - closedAt < 8000, `closing took ${Date.now() - closedAt} ms`);
        await assertNothingLeft(app, fake);
        await quitting;
      } finally {
        await app.quit();
        app.removeHome();
        rmSync(home, { recursive: true, force: true });
      }
    });
  }
});

describe('a termination signal to the window', () => {
  for (const signal of ['SIGTERM', 'SIGHUP', 'SIGINT']) {
    test(`${signal} during a job cancels it and ends the app by itself`, async () => {
      const home = mkdtempSync(path.join(tmpdir(), 'klarvo-fake-'));
      const fake = hangableFfmpeg(home);
      const app = await launchApp({ env: { KLARVO_FFMPEG: fake.program } });
      try {
        await startJob(app);
        process.kill(app.appPid, signal);
        await waitFor('the app to end', () => !isAlive(app.appPid), 8000);
        await assertNothingLeft(app, fake);
      } finally {
        await app.quit();
        app.removeHome();
        rmSync(home, { recursive: true, force: true });
      }
    });
  }
});
