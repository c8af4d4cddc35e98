// Measures the real window (run through bench/window.sh, which provides the
// display):
// 1. Time to first paint: from the app process's start (its start time in
//    /proc) to the page's first-contentful-paint (performance timeline),
//    started by WebKitWebDriver as the window tests do.
// 2. Idle memory: the app started plainly (no automation), left alone for
//    IDLE_SECONDS after its page has painted, then the PSS of the app and its
//    WebKit processes, summed from /proc/<pid>/smaps_rollup.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';

import {
  appBinary, appEnvironment, descendantPids, launchApp, makeHome,
} from '../tests/e2e/driver.mjs';

const runs = Number(process.env.BENCH_RUNS || 5);
const idleSeconds = Number(process.env.IDLE_SECONDS || 10);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const clockTicks = 100; // USER_HZ on Linux
const bootTime = Number(readFileSync('/proc/stat', 'utf8').match(/^btime (\d+)$/m)[1]) * 1000;

function startedAt(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return bootTime + (Number(fields[19]) * 1000) / clockTicks; // field 22: starttime
}

function processName(pid) {
  return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
}

function pssKiB(pid) {
  return Number(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB$/m)[1]);
}

async function timeToFirstPaint() {
  const app = await launchApp();
  try {
    const paint = await app.driver.wait(() => app.driver.executeScript(`
      const entry = performance.getEntriesByName('first-contentful-paint')[0];
      return entry ? performance.timeOrigin + entry.startTime : null;`), 20000);
    return paint - startedAt(app.appPid);
  } finally {
    await app.quit();
    app.removeHome();
  }
}

async function idleMemory() {
  const dirs = makeHome();
  const app = spawn(appBinary, [], { env: appEnvironment(dirs), stdio: 'ignore' });
  try {
    // Started when the web process is there; then left idle.
    const deadline = Date.now() + 20000;
    while (!descendantPids(app.pid).some((pid) => processName(pid).startsWith('WebKitWebProces'))) {
      if (Date.now() > deadline) throw new Error('the web process did not start');
      await sleep(100);
    }
    await sleep(idleSeconds * 1000);
    const processes = [app.pid, ...descendantPids(app.pid)].map((pid) => ({
      name: processName(pid), kib: pssKiB(pid),
    }));
    return { total: processes.reduce((sum, p) => sum + p.kib, 0), processes };
  } finally {
    app.kill('SIGTERM');
    await new Promise((resolve) => app.once('exit', resolve));
  }
}

const paints = [];
for (let i = 0; i < runs; i += 1) paints.push(await timeToFirstPaint());
console.log(`window: time to first paint, process start to first contentful paint, ${runs} runs:`);
console.log(`  median ${median(paints).toFixed(0)} ms (${Math.min(...paints).toFixed(0)}–${Math.max(...paints).toFixed(0)})`);

const memories = [];
for (let i = 0; i < runs; i += 1) memories.push(await idleMemory());
const middle = memories.find((m) => m.total === median(memories.map((x) => x.total)));
console.log(`window: idle memory (PSS, all processes) after ${idleSeconds} s, ${runs} runs:`);
console.log(`  median ${(middle.total / 1024).toFixed(1)} MiB (${(Math.min(...memories.map((m) => m.total)) / 1024).toFixed(1)}–${(Math.max(...memories.map((m) => m.total)) / 1024).toFixed(1)})`);
for (const p of middle.processes) console.log(`    ${p.name}: ${(p.kib / 1024).toFixed(1)} MiB`);
