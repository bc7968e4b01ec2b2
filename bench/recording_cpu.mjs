// CPU of the real window while it sits still, replays and records (not a test): the test
// build of the program under Xvfb, driven through WebKitWebDriver, with a three-hour
// recording of 300 plays over 40 tracks brought back through the recovery question.
//
//   (cd frontend && npm run build) && cmake --build build --target tracklume-automation &&
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/recording_cpu.mjs build/src/lib/tracklume-automation [seconds] [tracks]
//
// With a track count above 40, the list is filled up with tracks that were not played (a
// long playlist: each painted frame also walks the rows of the list).
//
// For each theme, in a fresh window, the share of one core that the web process and the
// UI process use (their user and system time from /proc/<pid>/stat over a fixed interval)
// in each of these states, in this order:
// - idle: the track list shown, the unsaved mark on, nothing running;
// - replay, summary shown; replay, track list shown;
// - recording with the running clock in view; the same with the clock scrolled out of view;
// - idle after the recording was stopped (the clock shows the fixed duration).
import { rmSync } from 'node:fs';
import { resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { threeHourSession, writeSessionFiles } from './three_hour_session.mjs';
import { Driver, isolatedHome } from '../tests/lib/webdriver.mjs';
import { CLOCK_TICKS, procStat, windowProcesses } from './processes.mjs';

const binary = resolve(process.argv[2] ?? 'build/src/lib/tracklume-automation');
const seconds = Number(process.argv[3] ?? 10);
const trackCount = Number(process.argv[4] ?? 40);

// Share of one core used by each process over `seconds`.
async function cpuShares(pids) {
  const before = Object.fromEntries(Object.entries(pids).map(([k, pid]) => [k, procStat(pid).cpuTicks]));
  const start = performance.now();
  await sleep(seconds * 1000);
  const elapsed = (performance.now() - start) / 1000;
  return Object.fromEntries(
    Object.entries(pids).map(([k, pid]) => [k, ((procStat(pid).cpuTicks - before[k]) / CLOCK_TICKS / elapsed) * 100]),
  );
}

async function inWindow(theme) {
  const { home, env, configDir } = isolatedHome('tkm-bench-cpu-');
  writeSessionFiles(configDir, threeHourSession(theme, 0, trackCount));
  const driver = await Driver.start(env);
  const results = [];
  try {
    await driver.newSession(binary);
    const pids = windowProcesses(driver.child.pid, binary);
    const present = (css) => driver.waitFor(`return !!document.querySelector(${JSON.stringify(css)});`, 60_000);
    const click = async (css) => {
      await present(css);
      await driver.execute(`document.querySelector(${JSON.stringify(css)}).click();`);
    };
    const state = () =>
      driver.execute(`return {
        theme: document.documentElement.dataset.theme,
        unsavedMark: !!document.querySelector('.dirty-indicator'),
        clock: document.querySelector('.timer-value')?.textContent ?? null,
        clockInView: (() => { const c = document.querySelector('.timer-value'); if (!c) return false;
          const r = c.getBoundingClientRect(); return r.bottom > 0 && r.top < innerHeight; })(),
      };`);
    const measure = async (name) => {
      await sleep(1000); // let the change settle before counting
      const shares = await cpuShares(pids);
      const seen = await state();
      results.push({ name, ...shares, ...seen });
      console.log(`  ${theme} ${name.padEnd(36)} web ${shares.web.toFixed(1).padStart(5)} %, UI ${shares.ui.toFixed(1).padStart(5)} %  ` +
        `(theme ${seen.theme}, unsaved mark ${seen.unsavedMark ? 'on' : 'off'}, clock ${seen.clock ?? 'none'}${seen.clock ? (seen.clockInView ? ' in view' : ' out of view') : ''})`);
    };

    await click('.recovery-modal button.primary');
    await present('.track-item');
    await measure('idle');

    await click('.btn-summary');
    await click('.btn-replay');
    await present('.global-playhead');
    await measure('replay, summary shown');
    await click('.btn-summary');
    await present('.track-item');
    await measure('replay, track list shown');
    await click('.recording-controls .btn-stop-replay');

    await click('.btn-record.start');
    await click('.confirm-modal button.success');
    await present('.timer-value.recording');
    await driver.execute('document.scrollingElement.scrollTo(0, 0);');
    await measure('recording, clock in view');
    await driver.execute('const page = document.scrollingElement; page.scrollTo(0, page.scrollHeight);');
    await measure('recording, clock out of view');

    await driver.execute('document.scrollingElement.scrollTo(0, 0);');
    await click('.btn-record.stop');
    await click('.confirm-modal button.danger');
    await driver.waitFor("return !document.querySelector('.timer-value.recording');", 60_000);
    await measure('idle after the recording');
  } finally {
    await driver.quit();
    await sleep(300);
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
  return results;
}

console.log(`${trackCount} tracks; share of one core over ${seconds} s in each state (web process, UI process); load ${(await import('node:os')).loadavg()[0].toFixed(1)}`);
for (const theme of ['dark', 'light']) await inWindow(theme);
