// Start-up benchmark of the real window against its floor (not a test): time from process
// start to the page's first paint and to the first command answered, and the memory of all
// of a program's processes (UI, web and network processes) once it has settled. The floor
// is a bare GTK 3 + WebKitGTK 4.1 window with the same web view settings showing a tiny page
// that asks one command (bench/bare_window.cpp); runs of the two alternate, so both see the
// same machine load, and the ratios of their medians are printed at the end.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/startup.mjs build/src/lib/tracklume-automation [runs] [bare window]
//
// (bench/startup.sh does exactly that.) The program is the test build, started by
// WebKitWebDriver, which is the only way to read the page's own timings.
import { closeSync, mkdtempSync, openSync, readFileSync, readSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver } from '../tests/lib/webdriver.mjs';
import { CLOCK_TICKS, descendants, findProgram, memoryKb, procStat } from './processes.mjs';

const programs = [
  { label: 'Tracklume', binary: resolve(process.argv[2] ?? 'build/src/lib/tracklume-automation') },
  { label: 'bare window', binary: resolve(process.argv[4] ?? 'build/bench/tkm_bench_bare_window') },
];
const runs = Number(process.argv[3] ?? 10);
const settleMs = 2000;

// Boot time from the uptime (10 ms resolution; /proc/stat's btime is whole seconds).
const bootTimeMs = () => Date.now() - Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]) * 1000;

// Resident memory of the whole process tree with every physical page counted once:
// the sum of RSS counts a library page once per process that maps it, and PSS shares
// it with any other program on the machine that maps it too. Reads the page frame
// numbers from /proc/<pid>/pagemap, which needs root (CAP_SYS_ADMIN); null otherwise.
function uniqueResidentKb(pids) {
  const pageKb = 4;
  const frames = new Set();
  let anonymous = 0;
  for (const pid of pids) {
    let fd;
    try {
      const ranges = [];
      let current = null;
      for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
        const range = line.match(/^([0-9a-f]+)-([0-9a-f]+) /);
        if (range) {
          current = { start: BigInt('0x' + range[1]), end: BigInt('0x' + range[2]) };
          ranges.push(current);
        } else if (current && line.startsWith('Rss:')) {
          current.rss = Number(line.split(/\s+/)[1]);
        } else if (current && line.startsWith('Anonymous:')) {
          anonymous += Number(line.split(/\s+/)[1]);
        }
      }
      fd = openSync(`/proc/${pid}/pagemap`, 'r');
      const chunkPages = 65536;
      const buffer = Buffer.alloc(chunkPages * 8);
      for (const { start, end, rss } of ranges) {
        if (!rss) continue;
        for (let page = start / 4096n; page < end / 4096n; page += BigInt(chunkPages)) {
          const count = Number(end / 4096n - page < BigInt(chunkPages) ? end / 4096n - page : BigInt(chunkPages));
          const bytes = readSync(fd, buffer, 0, count * 8, Number(page * 8n));
          for (let i = 0; i < bytes / 8; i++) {
            const entry = buffer.readBigUInt64LE(i * 8);
            if (!(entry & (1n << 63n))) continue;  // not present (swapped out or never touched)
            const frame = entry & ((1n << 55n) - 1n);
            if (frame === 0n) return null;  // frame numbers hidden: not root
            frames.add(frame);
          }
        }
      }
    } catch {
      /* process gone or unreadable */
    } finally {
      if (fd !== undefined) closeSync(fd);
    }
  }
  return { uniqueKb: frames.size * pageKb, anonymousKb: anonymous };
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

// One cache per program for all its runs, as a user's: the first run fills it (shader
// cache and the like).
async function measure(program, cache) {
  const home = mkdtempSync(join(tmpdir(), 'tkm-bench-'));
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: cache,
    NO_AT_BRIDGE: '1',
    GSETTINGS_BACKEND: 'memory',
  };
  const driver = await Driver.start(env);
  try {
    await driver.newSession(program.binary);
    const pid = findProgram(driver.child.pid, program.binary.split('/').pop());
    if (!pid) throw new Error(`${program.label}: program process not found`);
    const startMs = bootTimeMs() + (procStat(pid).startTicks * 1000) / CLOCK_TICKS;
    const timing = await driver.executeAsync(`const done = arguments[0];
      const look = () => {
        const paint = performance.getEntriesByType('paint');
        const first = paint.find((e) => e.name === 'first-paint') ?? paint.find((e) => e.name === 'first-contentful-paint');
        const answer = performance.getEntriesByName('tracklume:first-answer')[0];
        const shown = performance.getEntriesByName('tracklume:interface-mounted')[0];
        if (first && answer) done({ origin: performance.timeOrigin, paint: first.startTime, paintName: first.name, answer: answer.startTime, shown: shown?.startTime ?? null });
        else setTimeout(look, 20);
      };
      look();`);
    await sleep(settleMs);
    const tree = descendants(pid);
    const processes = tree.map(memoryKb);
    const unique = uniqueResidentKb(tree);
    return {
      navigationStartMs: timing.origin - startMs,
      firstPaintMs: timing.origin + timing.paint - startMs,
      // The page's own share, free of the process start-up's noise under load.
      pagePaintMs: timing.paint,
      mountedMs: timing.shown === null ? null : timing.origin + timing.shown - startMs,
      firstAnswerMs: timing.origin + timing.answer - startMs,
      paintName: timing.paintName,
      rssMb: processes.reduce((s, p) => s + p.rss, 0) / 1024,
      pssMb: processes.reduce((s, p) => s + p.pss, 0) / 1024,
      uniqueMb: unique ? unique.uniqueKb / 1024 : null,
      anonymousMb: unique ? unique.anonymousKb / 1024 : null,
      processes,
    };
  } finally {
    await driver.quit();
    await sleep(300);
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

const mb = (value) => (value === null ? 'n/a' : value.toFixed(1));

for (const program of programs) {
  program.cache = mkdtempSync(join(tmpdir(), 'tkm-bench-cache-'));
  program.results = [];
}
for (let run = 0; run < runs; run++) {
  // Alternate which program goes first, so neither always meets the other's leftovers.
  const order = run % 2 === 0 ? programs : [...programs].reverse();
  for (const program of order) {
    const r = await measure(program, program.cache);
    program.results.push(r);
    console.log(
      `run ${run + 1} ${program.label}: navigation start ${r.navigationStartMs.toFixed(0)} ms, first paint ${r.firstPaintMs.toFixed(0)} ms (${r.paintName}), ` +
        `first answer ${r.firstAnswerMs.toFixed(0)} ms, ` +
        (r.mountedMs === null ? '' : `interface mounted ${r.mountedMs.toFixed(0)} ms, `) +
        `paint after navigation start ${r.pagePaintMs.toFixed(0)} ms, RSS ${mb(r.rssMb)} MB, PSS ${mb(r.pssMb)} MB, pages counted once ${mb(r.uniqueMb)} MB ` +
        `(anonymous ${mb(r.anonymousMb)} MB) [` +
        r.processes.map((p) => `${p.name} RSS ${(p.rss / 1024).toFixed(1)} PSS ${(p.pss / 1024).toFixed(1)}`).join(', ') + ']',
    );
  }
}

const figures = {
  navigationStartMs: 'navigation start',
  firstPaintMs: 'first paint',
  firstAnswerMs: 'first command answered',
  pagePaintMs: 'first paint after navigation start',
  rssMb: 'total RSS',
  pssMb: 'total PSS',
  uniqueMb: 'pages counted once',
};
for (const program of programs) {
  const m = {};
  for (const key of Object.keys(figures)) {
    const values = program.results.map((r) => r[key]);
    m[key] = values.includes(null) ? null : median(values);
  }
  program.medians = m;
  console.log(
    `\n${program.label}, median of ${runs}: navigation start ${m.navigationStartMs.toFixed(0)} ms, ` +
      `first paint ${m.firstPaintMs.toFixed(0)} ms (${m.pagePaintMs.toFixed(0)} ms after navigation start), ` +
      `first command answered ${m.firstAnswerMs.toFixed(0)} ms, ` +
      (program.results[0].mountedMs === null ? '' : `interface mounted ${median(program.results.map((r) => r.mountedMs)).toFixed(0)} ms, `) +
      `total RSS ${mb(m.rssMb)} MB, total PSS ${mb(m.pssMb)} MB, ` +
      `pages counted once ${m.uniqueMb === null ? 'n/a (needs root)' : mb(m.uniqueMb) + ' MB'}`,
  );
  for (const name of [...new Set(program.results.flatMap((r) => r.processes.map((p) => p.name)))]) {
    const of = program.results.map((r) => r.processes.filter((p) => p.name === name));
    console.log(`  ${name}: RSS ${median(of.map((ps) => ps.reduce((s, p) => s + p.rss, 0))) / 1024 | 0} MB, ` +
      `PSS ${median(of.map((ps) => ps.reduce((s, p) => s + p.pss, 0))) / 1024 | 0} MB (median, ${of[0].length} process(es))`);
  }
}

const [ours, floor] = programs;
console.log(`\n${ours.label} / ${floor.label} (ratio of medians):`);
for (const [key, name] of Object.entries(figures)) {
  const a = ours.medians[key];
  const b = floor.medians[key];
  if (a === null || b === null) continue;
  console.log(`  ${name}: ${(a / b).toFixed(2)}x (${a.toFixed(1)} / ${b.toFixed(1)} ${key.endsWith('Ms') ? 'ms' : 'MB'})`);
}
console.log('(process start is read from /proc with 10 ms resolution; the first run of each program starts with an empty cache)');
for (const program of programs) rmSync(program.cache, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
