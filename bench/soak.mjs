// Soak run of the window program's job against races: cancels at random
// moments, a second job while one runs, a new job right after a cancel, and
// the window closed (or SIGTERM, SIGHUP, SIGINT sent) at a random moment.
// Run through `make soak` (a private Xvfb display, nice 10); see
// bench/README.md. Exit status 1 when any check failed.
//
// The app is driven as the page drives it, through its bridge
// (window.klarvo.invoke), under WebKitWebDriver. ffmpeg is a wrapper
// (KLARVO_FFMPEG) that logs the pid of every run and, per job, either execs
// the delivered ffmpeg or plays a fake one with random delays; probes get
// random delays too. After every race:
// - every ffmpeg run the app started has ended (no orphan, no stray run);
// - the working directory holds exactly the outputs of the jobs that
//   answered success (a cancelled or failed job leaves nothing);
// - a cancelled job answered exactly "cancelled" (or success, when it ended
//   just before), no fake run went on to its end after the cancel was
//   answered, and only a job that was cancelled answered "cancelled"; a job
//   nobody cancelled succeeded;
// - `busy` is never stuck: the first job of every race is admitted.
// After every close: the process ended by itself within 10 s.
import {
  chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync,
} from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';

import { ffmpeg, isAlive, launchApp, makeAudio } from '../tests/e2e/driver.mjs';

const totalRaces = Number(process.env.SOAK_RACES || 1000);
const racesPerSession = Number(process.env.SOAK_SESSION_RACES || 4);
const seed = Number(process.env.SOAK_SEED || Date.now() % 1000000);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// mulberry32: the run's choices follow from the seed (their timing does not).
let state = seed >>> 0;
function random() {
  state = (state + 0x6d2b79f5) >>> 0;
  let t = state;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const between = (low, high) => low + Math.floor(random() * (high - low + 1));
const pick = (list) => list[Math.floor(random() * list.length)];

const work = mkdtempSync(path.join(tmpdir(), 'klarvo-soak-'));
const songs = {
  short: makeAudio(path.join(work, 'kurz.mp3'), 3),
  long: makeAudio(path.join(work, 'lang.m4a'), 12),
  longest: makeAudio(path.join(work, 'sehr lang.mp3'), 60),  // the delivered ffmpeg takes seconds over it
};

// The ffmpeg wrapper; its behaviour per run comes from files beside it.
const fake = {
  program: path.join(work, 'ffmpeg'),
  log: path.join(work, 'ffmpeg-pids'),
  probeDelay: path.join(work, 'probe-delay'),  // the longest delay of a probe, in tenths of a second
  processing: path.join(work, 'processing'),   // "real", "fake" or "endless" (a fake run that never ends)
  completed: path.join(work, 'completed'),     // "<pid> <epoch ms>" of each fake run that ran to its end
};
writeFileSync(fake.program, `#!/bin/sh
echo $$ >> '${fake.log}'
random() { od -An -N1 -tu1 /dev/urandom | tr -d ' '; }
case " $* " in
  *" -filter_complex "*) ;;
  *)
    most=$(cat '${fake.probeDelay}' 2>/dev/null || echo 0)
    tenths=$(( $(random) % (most + 1) ))
    sleep "$(( tenths / 10 )).$(( tenths % 10 ))" >/dev/null 2>&1
    exec '${ffmpeg}' "$@" ;;
esac
[ "$(cat '${fake.processing}' 2>/dev/null)" = real ] && exec '${ffmpeg}' "$@"
# A fake run: the output appears at once, progress comes with random pauses.
for out in "$@"; do :; done
: > "$out"
steps=$(( $(random) % 12 ))
[ "$(cat '${fake.processing}' 2>/dev/null)" = endless ] && steps=1000000
i=0
while [ $i -lt $steps ]; do
  sleep "0.$(( $(random) % 3 ))$(( $(random) % 10 ))" >/dev/null 2>&1
  echo "out_time=00:00:0$(( i % 10 )).500000"
  echo "progress=continue"
  i=$(( i + 1 ))
done
printf 'fake output' > "$out"
echo "progress=end"
echo "$$ $(date +%s%3N)" >> '${fake.completed}'
exit 0
`);
chmodSync(fake.program, 0o755);

// When fake runs ran to their end (epoch ms).
function completions() {
  if (!existsSync(fake.completed)) return [];
  return readFileSync(fake.completed, 'utf8').split('\n').filter(Boolean).map((line) => Number(line.split(' ')[1]));
}

function loggedPids() {
  return existsSync(fake.log) ? readFileSync(fake.log, 'utf8').split('\n').filter(Boolean).map(Number) : [];
}

const counts = {};
const count = (kind) => { counts[kind] = (counts[kind] || 0) + 1; };
const failures = [];
let racesRun = 0;
let sessions = 0;

function fail(where, what) {
  failures.push(`${where}: ${what}`);
  console.log(`FAIL ${where}: ${what}`);
}

// Bridge calls that run in the page while the soak goes on. Times are the
// page's clock, so that WebDriver's own delays do not count: begin() answers
// { id, sentAt }, an outcome carries the time it came as `at`.
async function begin(driver, command, args = {}) {
  return driver.executeScript(`
    const id = 'c' + Math.random().toString(36).slice(2);
    window.__soak = window.__soak || {};
    window.__soak[id] = null;
    const sentAt = Date.now();
    window.klarvo.invoke(arguments[0], arguments[1]).then(
      (value) => { window.__soak[id] = { ok: true, value, at: Date.now() }; },
      (error) => { window.__soak[id] = { ok: false, error, at: Date.now() }; });
    return { id, sentAt };`, command, args);
}

function outcome(driver, call) {
  return driver.executeAsyncScript(`
    const id = arguments[0];
    const done = arguments[arguments.length - 1];
    const poll = setInterval(() => {
      const answer = window.__soak[id];
      if (answer) { clearInterval(poll); delete window.__soak[id]; done(answer); }
    }, 5);`, call.id);
}

const describe = (answer) => (answer.ok ? `success ${answer.value && answer.value.outputPath}` : JSON.stringify(answer.error));

// Sets up one job's ffmpeg: the delivered one on the short song now and
// then, the fake one otherwise.
// A job for a closing race: one that cannot end by itself before the window
// closes, so that whatever it leaves behind is a fault.
function chooseUnendingJob() {
  const real = random() < 0.25;
  writeFileSync(fake.processing, real ? 'real' : 'endless');
  writeFileSync(fake.probeDelay, String(pick([0, 0, 1, 3])));
  return { kind: real ? 'real' : 'endless', path: real ? songs.longest : pick([songs.short, songs.long]) };
}

function chooseJob() {
  const real = random() < 0.25;
  writeFileSync(fake.processing, real ? 'real' : 'fake');
  writeFileSync(fake.probeDelay, String(pick([0, 0, 1, 3])));
  return { kind: real ? 'real' : 'fake', path: real ? songs.short : pick([songs.short, songs.long]) };
}

// The checks after a race (see the top of this file).
async function checkAfterRace(where, session) {
  const deadline = Date.now() + 3000;
  let running;
  do {
    running = loggedPids().filter(isAlive);
    if (running.length === 0) break;
    await sleep(50);
  } while (Date.now() < deadline);
  if (running.length > 0) fail(where, `ffmpeg runs still there after the answers: ${running}`);
  const present = readdirSync(session.jobsDir, { withFileTypes: true }).filter((e) => e.isFile()).map((e) => e.name);
  const expected = [...session.outputs].map((file) => path.basename(file));
  const stray = present.filter((name) => !expected.includes(name));
  const missing = expected.filter((name) => !present.includes(name));
  const sizes = stray.map((name) => {
    try {
      return `${name} (${statSync(path.join(session.jobsDir, name)).size} bytes)`;
    } catch {
      return `${name} (gone)`;
    }
  });
  if (stray.length > 0) fail(where, `working files left: ${sizes.join(', ')}`);
  if (missing.length > 0) fail(where, `outputs of successful jobs gone: ${missing}`);
}

// A job's answer: success (recorded) or, when it was cancelled, "cancelled".
// A cancelled job may still succeed when it ended just before the cancel.
// What the cancel must never be is lost: cancel_processing answers only after
// it has set the flag and killed the stored ffmpeg, so a fake run that ran
// to its end after that answer and before the job's did not get the cancel.
// (Times, not delays, decide: under nice 10 on a loaded machine the app may
// be held up for seconds.) And the job must answer at all, within 60 s.
const stuckAfter = 60000;
function judge(where, session, answer, { cancel, job }) {
  if (cancel) {
    const lateRuns = completions().filter((at) => at > cancel.answeredAt && at <= answer.at);
    if (lateRuns.length > 0)
      fail(where, `a fake run went on to its end after the cancel was answered, the job answered ${describe(answer)}`);
    if (answer.at - cancel.answeredAt > stuckAfter)
      fail(where, `the cancelled job answered ${answer.at - cancel.answeredAt} ms after the cancel`);
  }
  if (answer.ok) {
    session.outputs.add(answer.value.outputPath);
    return;
  }
  if (cancel && answer.error === 'cancelled') return;
  fail(where, `${cancel ? 'cancelled' : 'uncancelled'} job (${job.kind} ffmpeg) answered ${describe(answer)}`);
}

// Sends cancel_processing and waits for its answer (null, always).
async function cancelJob(driver) {
  const answer = await outcome(driver, await begin(driver, 'cancel_processing'));
  return { answeredAt: answer.at };
}

const races = {
  // process_file, a cancel after a random pause.
  async cancel(driver, session, where) {
    const job = chooseJob();
    const call = await begin(driver, 'process_file', { path: job.path, preset: pick(['gentle', 'balanced', 'total']) });
    await sleep(between(0, 1500));
    const cancel = await cancelJob(driver);
    judge(where, session, await outcome(driver, call), { cancel, job });
  },

  // A second process_file while the first runs: "busy", unless the first
  // had already answered; the first then runs to its end or is cancelled.
  async secondJob(driver, session, where) {
    const job = chooseJob();
    const first = await begin(driver, 'process_file', { path: job.path, preset: 'balanced' });
    await sleep(between(0, 800));
    const second = await begin(driver, 'process_file', { path: songs.short, preset: 'strong' });
    let cancel;
    if (random() < 0.5) {
      await sleep(between(0, 500));
      cancel = await cancelJob(driver);
    }
    judge(where, session, await outcome(driver, first), { cancel, job });
    const secondAnswer = await outcome(driver, second);
    if (secondAnswer.error !== 'busy') judge(where, session, secondAnswer, { cancel, job });
  },

  // A cancel, and a new job at once: the cancel must not reach the new one.
  async cancelThenNew(driver, session, where) {
    const job = chooseJob();
    const first = await begin(driver, 'process_file', { path: job.path, preset: 'deep' });
    await sleep(between(0, 1000));
    const cancel = await cancelJob(driver);
    judge(where, session, await outcome(driver, first), { cancel, job });
    await sleep(between(0, 20));
    const nextJob = chooseJob();
    const next = await begin(driver, 'process_file', { path: nextJob.path, preset: 'gentle' });
    judge(where, session, await outcome(driver, next), { job: nextJob });
  },
};

// How a session ends: the window closes (or a signal comes) at a random moment.
const closings = {
  async idle(app) {
    await app.driver.quit();
  },
  async duringInspection(app) {
    writeFileSync(fake.probeDelay, '20');
    await begin(app.driver, 'inspect_file', { path: songs.long });
    await sleep(between(0, 1500));
    await app.driver.quit();
  },
  async duringJob(app) {
    await begin(app.driver, 'process_file', { path: chooseUnendingJob().path, preset: 'rescue' });
    await sleep(between(0, 1500));
    await app.driver.quit();
  },
  async afterCancel(app) {
    await begin(app.driver, 'process_file', { path: chooseUnendingJob().path, preset: 'balanced' });
    await sleep(between(0, 1000));
    await begin(app.driver, 'cancel_processing');
    await app.driver.quit();
  },
  async signal(app) {
    await begin(app.driver, 'process_file', { path: chooseUnendingJob().path, preset: 'balanced' });
    await sleep(between(0, 1500));
    process.kill(app.appPid, pick(['SIGTERM', 'SIGHUP', 'SIGINT']));
  },
};

async function runSession(raceCount) {
  sessions += 1;
  rmSync(fake.log, { force: true });
  rmSync(fake.completed, { force: true });
  writeFileSync(fake.probeDelay, '0');
  const app = await launchApp({ env: { KLARVO_FFMPEG: fake.program } });
  const session = { jobsDir: path.join(app.dirs.cache, 'com.klarvo.audio', 'jobs'), outputs: new Set() };
  mkdirSync(session.jobsDir, { recursive: true });
  try {
    for (let i = 0; i < raceCount; i += 1) {
      const kind = pick(Object.keys(races));
      const where = `session ${sessions} race ${i + 1} (${kind})`;
      count(kind);
      racesRun += 1;
      try {
        await races[kind](app.driver, session, where);
      } catch (error) {
        fail(where, `the race broke off: ${error.message}`);
      }
      await checkAfterRace(where, session);
    }

    const closing = pick(Object.keys(closings));
    const where = `session ${sessions} closing (${closing})`;
    count(`close: ${closing}`);
    racesRun += 1;
    await closings[closing](app).catch((error) => fail(where, `the close broke off: ${error.message}`));
    const deadline = Date.now() + 10000;
    while (isAlive(app.appPid) && Date.now() < deadline) await sleep(50);
    if (isAlive(app.appPid)) fail(where, 'the process outlived its window by 10 s');
    await checkAfterRace(where, session);
  } finally {
    await app.quit();
    app.removeHome();
  }
}

const started = Date.now();
const loadBefore = loadavg();
console.log(`soak: ${totalRaces} races, ${racesPerSession} per session before its close; seed ${seed}`);
while (racesRun < totalRaces) {
  const left = totalRaces - racesRun - 1;  // the close is a race too
  await runSession(Math.max(0, Math.min(racesPerSession, left)));
  if (sessions % 10 === 0) console.log(`  ${racesRun} races, ${failures.length} failures, ${Math.round((Date.now() - started) / 1000)} s`);
}
const loadAfter = loadavg();
rmSync(work, { recursive: true, force: true });

const minutes = ((Date.now() - started) / 60000).toFixed(1);
console.log(`\nsoak: ${racesRun} races in ${sessions} sessions, ${minutes} min; seed ${seed}`);
for (const [kind, n] of Object.entries(counts).sort()) console.log(`  ${kind}: ${n}`);
console.log(`load average (1, 5, 15 min): before ${loadBefore.map((l) => l.toFixed(2)).join(' ')}, after ${loadAfter.map((l) => l.toFixed(2)).join(' ')}`);
console.log(`failures: ${failures.length}`);
for (const failure of failures.slice(0, 50)) console.log(`  ${failure}`);
process.exit(failures.length > 0 ? 1 : 0);
