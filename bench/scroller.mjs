// Which element scrolls, and what a scroll step costs the real window (not a test): the
// test build of the program under Xvfb, driven through WebKitWebDriver, with the recorded
// set filled up to 2,000 tracks, brought back through the recovery question.
//
//   (cd frontend && npm run build) && cmake --build build --target tracklume-automation &&
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/scroller.mjs build/src/lib/tracklume-automation [dark|light]
//
// Frame intervals while the view moves 40 px each frame, three ways in one window:
// - the editor as it is (the document scrolls);
// - static copies of the drawn rows (no framework, no observers) in a box that scrolls;
// - the same copies in the page, the document scrolling.
// The last two differ only in the scroller: the engine moves what a scrolling document
// already painted and paints the uncovered strip, where a scrolling box is painted whole.
import { rmSync } from 'node:fs';
import { resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { threeHourSession, writeSessionFiles } from './three_hour_session.mjs';
import { Driver, isolatedHome } from '../tests/lib/webdriver.mjs';

const binary = resolve(process.argv[2] ?? 'build/src/lib/tracklume-automation');
const theme = process.argv[3] ?? 'dark';
const FRAMES = 150;

const { home, env, configDir } = isolatedHome('tkm-bench-scroller-');
writeSessionFiles(configDir, threeHourSession(theme, 0, 2000));

const driver = await Driver.start(env);
try {
  await driver.newSession(binary);
  const present = (css) => driver.waitFor(`return !!document.querySelector(${JSON.stringify(css)});`, 120_000);
  await present('.recovery-modal button.primary');
  await driver.execute("document.querySelector('.recovery-modal button.primary').click();");
  await present('.track-item');
  await sleep(2000);

  const measure = async (label, scroller) => {
    await driver.execute(`window.__frames = []; const scroller = ${scroller}; let last = performance.now(); let n = 0;
      const tick = (now) => { window.__frames.push(now - last); last = now; scroller.scrollBy(0, 40); if (++n < ${FRAMES}) requestAnimationFrame(tick); };
      requestAnimationFrame(tick);`);
    await driver.waitFor(`return window.__frames.length >= ${FRAMES};`, 60_000);
    const frames = (await driver.execute('return window.__frames;')).slice(1).sort((a, b) => a - b);
    const at = (p) => frames[Math.min(frames.length - 1, Math.floor(frames.length * p))].toFixed(1);
    console.log(`${theme} ${label.padEnd(34)} median ${at(0.5)} ms, p95 ${at(0.95)} ms (${frames.length} frames)`);
  };

  await measure('editor, the document scrolls', 'document.scrollingElement');
  await driver.execute(`
    const drawn = [...document.querySelectorAll('.tracks-list .reorder-item')].filter((r) => r.querySelector('.track-item')).slice(0, 6);
    const list = document.createElement('div');
    list.className = 'tracks-list';
    for (let i = 0; i < 400; i++) list.append(drawn[i % drawn.length].cloneNode(true));
    const copies = document.createElement('div');
    copies.id = 'copies';
    copies.className = 'tracks-section';
    copies.style.cssText = 'height: 100vh; overflow: auto; padding: 1.5rem 2rem;';
    copies.append(list);
    document.querySelector('#app').style.display = 'none';
    document.documentElement.style.height = document.body.style.height = 'auto';
    document.body.append(copies);`);
  await sleep(1500);
  await measure('static copies, a box scrolls', "document.querySelector('#copies')");
  await driver.execute("const copies = document.querySelector('#copies'); copies.scrollTo(0, 0); copies.style.height = 'auto'; copies.style.overflow = 'visible';");
  await sleep(1500);
  await measure('static copies, the document scrolls', 'document.scrollingElement');
} finally {
  await driver.quit();
  await sleep(300);
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}
