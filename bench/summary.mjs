// Session summary benchmark (not a test): a three-hour recording with 300 plays over
// 40 tracks on 4 decks, opened through the recovery question, in headless Chromium
// against the built interface (the window's content security policy, a stand-in
// bridge) and, given the test build of the program, in the real window under Xvfb
// through WebKitWebDriver.
//
//   (cd frontend && npm run build) && node bench/summary.mjs [rounds]
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/summary.mjs [rounds] build/src/lib/tracklume-automation
//
// The real window runs once in each theme.
//
// Prints, as medians and 95th percentiles, measured inside the page:
// - mount to drawn: from the click on the summary button to the first frame
//   painted after the timeline was built; next to it, the way back to the track list;
// - one zoom step: from the click on the zoom-in button to the next painted frame;
// - frame intervals while the timeline scrolls by 40 px each frame, next to those of
//   the idle page in the same run (the engine's own frame rate);
// - one replay tick (the store's tick, the component update it causes and the style
//   and layout it forces) with the summary shown, next to the same tick with the
//   track list shown instead.
import { runnerImport } from 'vite';
import { fileURLToPath } from 'node:url';
import { rmSync } from 'node:fs';
import { resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { threeHourSession, writeSessionFiles } from './three_hour_session.mjs';

const rounds = Number(process.argv[2] ?? 20);
const windowBinary = process.argv[3] ? resolve(process.argv[3]) : null;
const root = fileURLToPath(new URL('..', import.meta.url));
const load = async (path) => (await runnerImport(`${root}${path}`)).module;

// ---- in the page (each runs as an async function of one argument)

async function waitFor(selector) {
  for (let i = 0; i < 400 && !document.querySelector(selector); i++) await new Promise((r) => setTimeout(r, 50));
  if (!document.querySelector(selector)) throw new Error(`no ${selector}`);
  return true;
}

// A click, then the time until the frame after the next one has started, which is
// after the frame showing the change was painted.
async function clickToPainted(selector) {
  const start = performance.now();
  document.querySelector(selector).click();
  await new Promise((r) => requestAnimationFrame(() => r()));
  await new Promise((r) => setTimeout(r, 0));
  return performance.now() - start;
}

async function frameIntervals([count, scroll]) {
  const area = document.querySelector('.timeline-container');
  const times = [];
  await new Promise((resolve) => {
    const step = (now) => {
      times.push(now);
      if (scroll) {
        area.scrollLeft = (area.scrollLeft + 40) % Math.max(1, area.scrollWidth - area.clientWidth);
        area.scrollTop = (area.scrollTop + 40) % Math.max(1, area.scrollHeight - area.clientHeight);
      }
      if (times.length > count) resolve();
      else requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  });
  return times.slice(1).map((t, i) => t - times[i]);
}

// Times each run of a 50 ms interval (the replay ticker, made when a replay starts)
// up to the end of the component updates it queues, forcing style and layout so
// their cost is counted too.
async function timeReplayTicks() {
  const costs = [];
  window.__replayTickCosts = costs;
  const plain = window.setInterval.bind(window);
  window.setInterval = (callback, delay, ...rest) => {
    if (delay !== 50 || typeof callback !== 'function') return plain(callback, delay, ...rest);
    return plain(() => {
      const start = performance.now();
      callback();
      // Queued after the framework's update job, so it runs once that is done.
      Promise.resolve().then(() => {
        void document.body.offsetHeight;
        costs.push(performance.now() - start);
      });
    }, delay);
  };
  return true;
}

// The ticks of the next few seconds, leaving out the first (it may share its task
// with the click that started the replay or changed the view).
async function replayTicks(seconds) {
  window.__replayTickCosts.length = 0;
  await new Promise((r) => setTimeout(r, seconds * 1000));
  return window.__replayTickCosts.slice(1);
}

// ---- the run, the same in both engines

const percentile = (values, p) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor((p / 100) * values.length))];
const report = (name, values) =>
  console.log(`  ${name.padEnd(42)} median ${percentile(values, 50).toFixed(1)} ms, p95 ${percentile(values, 95).toFixed(1)} ms (${values.length})`);

async function measure(engine, inPage) {
  await inPage(waitFor, '.btn-summary');
  const mounts = [];
  const unmounts = [];
  for (let i = 0; i < rounds; i++) {
    mounts.push(await inPage(clickToPainted, '.btn-summary'));
    await inPage(waitFor, '.timeline-container');
    unmounts.push(await inPage(clickToPainted, '.btn-summary'));
  }
  await inPage(clickToPainted, '.btn-summary');
  const drawn = await inPage(async () => document.querySelectorAll('.track-segment-clickable').length, null);
  if (drawn !== 300) throw new Error(`the summary drew ${drawn} plays, not 300`);

  const zooms = [];
  for (let i = 0; i < rounds; i++) {
    zooms.push(await inPage(clickToPainted, '.zoom-group:first-child .zoom-btn:last-child'));
    await inPage(clickToPainted, '.zoom-group:first-child .zoom-reset');
  }
  await inPage(clickToPainted, '.zoom-group:first-child .zoom-btn:last-child');
  const idle = await inPage(frameIntervals, [120, false]);
  const scrolled = await inPage(frameIntervals, [240, true]);

  // One replay, its ticks timed first with the summary shown, then with the track list.
  await inPage(timeReplayTicks, null);
  await inPage(clickToPainted, '.btn-replay');
  const withSummary = await inPage(replayTicks, 5);
  await inPage(clickToPainted, '.btn-summary');
  const withList = await inPage(replayTicks, 5);
  await inPage(clickToPainted, '.btn-stop-replay');

  console.log(`${engine}: 3 h recording, 300 plays, 40 tracks on 4 decks, ${rounds} rounds`);
  report('mount to drawn', mounts);
  report('back to the track list, drawn', unmounts);
  report('one zoom step (100% -> 125%) to painted', zooms);
  report('frame interval, idle page', idle);
  report('frame interval, timeline scrolling', scrolled);
  report('replay tick, summary shown', withSummary);
  report('replay tick, track list shown', withList);
}

async function inChromium() {
  const { launchBrowser, serveBuiltInterface } = await load('tests/support/browser.ts');
  const { installPageBridge } = await load('tests/support/page-bridge.ts');
  const { config, autosave } = threeHourSession();
  const dist = await serveBuiltInterface();
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
    const page = await context.newPage();
    await page.addInitScript(installPageBridge, {
      answers: { load_config: config, load_autosave: autosave, delete_autosave: null, save_autosave: null,
        get_ws_status: { ready: false, port: 9876, connected_clients: 0 } },
    });
    await page.goto(`${dist.origin}/`);
    await page.click('.recovery-modal button.primary');
    await measure('Chromium', (fn, arg) => page.evaluate(fn, arg));
  } finally {
    await browser.close();
    await dist.close();
  }
}

async function inWindow(binary, theme) {
  const { Driver, isolatedHome } = await import('../tests/lib/webdriver.mjs');
  const { home, env, configDir } = isolatedHome('tkm-bench-summary-');
  writeSessionFiles(configDir, threeHourSession(theme));
  const driver = await Driver.start(env);
  try {
    await driver.newSession(binary);
    // Frames of the software renderer under load can take long: allow two minutes per step.
    await driver.request('POST', driver.s('/timeouts'), { script: 120_000 });
    const inPage = (fn, arg) =>
      driver.executeAsync(
        `const [arg, done] = arguments; (${fn.toString()})(arg).then(done, (e) => done({ error: String(e) }));`,
        arg,
      );
    await inPage(waitFor, '.recovery-modal button.primary');
    await inPage(clickToPainted, '.recovery-modal button.primary');
    await measure(`Real window (WebKitGTK), ${theme} theme`, inPage);
  } finally {
    await driver.quit();
    await sleep(300);
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

await inChromium();
if (windowBinary) for (const theme of ['dark', 'light']) await inWindow(windowBinary, theme);
