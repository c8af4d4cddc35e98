// Measures the real window (run through bench/window.sh, which provides the
// display), started plainly as a user starts it, with a fresh home each time:
// 1. Time to first paint: from the app process's start (its start time in
//    /proc) to the page's first-contentful-paint (performance timeline), as
//    the app's own start-up timeline reports them (KLARVO_STARTUP_TRACE).
//    The timeline of the median run is printed as well.
// 2. Idle memory and CPU: the app given SETTLE_SECONDS after its web process
//    appeared to paint and settle, then left alone for IDLE_SECONDS: the CPU
//    ticks all its processes used in that time (/proc/<pid>/stat) and, at its
//    end, the PSS of the app and its WebKit processes, summed from
//    /proc/<pid>/smaps_rollup.
// Targets: first paint median at most 450 ms, idle PSS median at most
// 230 MiB, idle CPU at most 0.5 % of one core; exits 1 on a miss.
import { spawn } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import { loadavg } from 'node:os';

import {
  appBinary, appEnvironment, descendantPids, makeHome,
} from '../tests/e2e/driver.mjs';

const runs = Number(process.env.BENCH_RUNS || 5);
const idleSeconds = Number(process.env.IDLE_SECONDS || 10);
const settleSeconds = Number(process.env.SETTLE_SECONDS || 5);
const targets = { paintMs: 450, pssMiB: 230, idleCpuPercent: 0.5 };
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const clockTicks = 100; // USER_HZ on Linux

// User and system time (fields 14 and 15), in clock ticks.
function cpuTicks(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

function processName(pid) {
  return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
}

function pssKiB(pid) {
  return Number(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB$/m)[1]);
}

// The app's start-up timeline up to its first contentful paint: milestones as
// { ms, name }, ms counted from the process's start.
async function startupTimeline() {
  const dirs = makeHome();
  const app = spawn(appBinary, [], {
    env: appEnvironment(dirs, { KLARVO_STARTUP_TRACE: '1' }), stdio: ['ignore', 'ignore', 'pipe'],
  });
  const milestones = [];
  let text = '';
  try {
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('no first contentful paint within 20 s')), 20000);
      app.once('exit', () => reject(new Error('the app ended before its first paint')));
      app.stderr.on('data', (chunk) => {
        text += chunk;
        for (let end = text.indexOf('\n'); end >= 0; end = text.indexOf('\n')) {
          const match = text.slice(0, end).match(/^klarvo-startup: +([\d.]+) ms (.*)$/);
          text = text.slice(end + 1);
          if (!match) continue;
          milestones.push({ ms: Number(match[1]), name: match[2] });
          if (match[2] === 'page: first contentful paint') {
            clearTimeout(timer);
            resolve();
          }
        }
      });
    });
    return milestones.sort((a, b) => a.ms - b.ms);
  } finally {
    app.kill('SIGTERM');
    if (app.exitCode === null && app.signalCode === null) await new Promise((resolve) => app.once('exit', resolve));
    rmSync(dirs.home, { recursive: true, force: true });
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
    await sleep(settleSeconds * 1000);
    const pids = () => [app.pid, ...descendantPids(app.pid)];
    const before = new Map(pids().map((pid) => [pid, cpuTicks(pid)]));
    await sleep(idleSeconds * 1000);
    const processes = pids().map((pid) => ({
      name: processName(pid), kib: pssKiB(pid), ticks: cpuTicks(pid) - (before.get(pid) ?? 0),
    }));
    const ticks = processes.reduce((sum, p) => sum + p.ticks, 0);
    return {
      total: processes.reduce((sum, p) => sum + p.kib, 0),
      cpuPercent: (100 * ticks) / clockTicks / idleSeconds,
      processes,
    };
  } finally {
    app.kill('SIGTERM');
    await new Promise((resolve) => app.once('exit', resolve));
    rmSync(dirs.home, { recursive: true, force: true });
  }
}

const verdict = (value, limit) => (value <= limit ? 'met' : 'missed');
const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');
console.log(`window: load average at the start ${load()}`);

const timelines = [];
for (let i = 0; i < runs; i += 1) timelines.push(await startupTimeline());
const paints = timelines.map((timeline) => timeline.find((m) => m.name === 'page: first contentful paint').ms);
const paint = median(paints);
console.log(`window: time to first paint, process start to first contentful paint, ${runs} runs:`);
console.log(`  median ${paint.toFixed(0)} ms (${Math.min(...paints).toFixed(0)}–${Math.max(...paints).toFixed(0)}); target ≤ ${targets.paintMs} ms: ${verdict(paint, targets.paintMs)}`);
console.log('  timeline of the median run (ms from the process start):');
for (const { ms, name } of timelines[paints.indexOf(paint)]) console.log(`    ${ms.toFixed(0).padStart(5)}  ${name}`);

const memories = [];
for (let i = 0; i < runs; i += 1) memories.push(await idleMemory());
const middle = memories.find((m) => m.total === median(memories.map((x) => x.total)));
const pss = middle.total / 1024;
const range = (values, digits) => `${Math.min(...values).toFixed(digits)}–${Math.max(...values).toFixed(digits)}`;
console.log(`window: idle memory (PSS, all processes) ${settleSeconds + idleSeconds} s after the web process started, ${runs} runs:`);
console.log(`  median ${pss.toFixed(1)} MiB (${range(memories.map((m) => m.total / 1024), 1)}); target ≤ ${targets.pssMiB} MiB: ${verdict(pss, targets.pssMiB)}`);
for (const p of middle.processes) console.log(`    ${p.name}: ${(p.kib / 1024).toFixed(1)} MiB`);
const cpu = median(memories.map((m) => m.cpuPercent));
console.log(`window: idle CPU, all processes over ${idleSeconds} s, ${runs} runs:`);
console.log(`  median ${cpu.toFixed(2)} % of one core (${range(memories.map((m) => m.cpuPercent), 2)}); target ≤ ${targets.idleCpuPercent} %: ${verdict(cpu, targets.idleCpuPercent)}`);
console.log(`window: load average at the end ${load()}`);

if (paint > targets.paintMs || pss > targets.pssMiB || cpu > targets.idleCpuPercent) process.exitCode = 1;
