// Drag across a long list in the real window (not a test): a row of a 320-row list is
// pressed at the bottom of the list with real pointer input from the X server, taken to
// the window's top edge and held still there; timed from the pointer reaching the edge
// to the list standing at its top. Both themes.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/editor_drag.mjs [drags per theme] [rows]
//
// Needs the test build (build/src/lib/tracklume-automation, build/tests/lib/tkm_x11_input;
// other places through TKM_AUTOMATION_BIN and TKM_X11_INPUT).
//
// Next to the crossings, in the same window: the same distance scrolled by the page itself
// along the same speed curve with no row held (the anchor: the window's cost of showing
// the list at that speed), the time that curve takes on frames that never come late (the
// floor), and the idle frame interval.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver, isolatedHome, removeHome, x11Input, x11Windows } from '../tests/lib/webdriver.mjs';

const root = join(import.meta.dirname, '..');
const binary = process.env.TKM_AUTOMATION_BIN ?? join(root, 'build/src/lib/tracklume-automation');
const inputHelper = process.env.TKM_X11_INPUT ?? join(root, 'build/tests/lib/tkm_x11_input');
const drags = Number(process.argv[2] ?? 5);
const rows = Number(process.argv[3] ?? 320);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];

// The edge scrolling's speed at the very edge (frontend/src/composables/reorder-list.ts):
// 1,500 px/s growing by 1,500 px/s each second held, up to 12,000 px/s.
function curveSeconds(distance) {
  const start = 1500;
  const growth = 3000;
  const top = 12000;
  const rampSeconds = (top - start) / growth;
  const rampDistance = start * rampSeconds + (growth * rampSeconds ** 2) / 2;
  if (distance <= rampDistance) return (-start + Math.sqrt(start ** 2 + 2 * growth * distance)) / growth;
  return rampSeconds + (distance - rampDistance) / top;
}

async function inWindow(theme) {
  const { home, env, configDir } = isolatedHome('tkm-bench-drag-');
  mkdirSync(configDir, { recursive: true });
  writeFileSync(join(configDir, 'config.json'), JSON.stringify({
    language: 'en', theme, decks: [{ id: 'deck-1', name: 'Vinyl 1', type: 'vinyl', order: 1 }], overlay: { backgroundColor: '#000000', textColor: '#ffffff', fontFamily: 'sans-serif', fontSize: 18, animation: 'fade',
      animationDuration: 500, elementSize: 60, showDeckBadge: true, showQrCode: true, showImage: true },
    websocketPort: 9876, recentPlaylists: [], sidebarCollapsed: false, autoSaveInterval: 0,
  }));
  const driver = await Driver.start(env);
  const input = x11Input(inputHelper);
  try {
    await driver.newSession(binary);
    await driver.request('POST', driver.s('/timeouts'), { script: 600_000 });
    await driver.waitFor("return !!document.querySelector('.add-track-btn') && !document.querySelector('.loading');", 30_000);
    const tracks = Array.from({ length: rows }, (_, i) => ({ id: `r${i}`, title: `Row ${i}`, artist: `Artist ${i % 37}`, deckId: 'deck-1', order: i + 1, isPlaying: false, playHistory: [] }));
    await driver.execute(
      "document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('playlist').loadPlaylist(arguments[0]);",
      { id: 'drag', name: 'Drag', version: '0.7.1', createdAt: '2026-03-14T20:00:00.000Z', updatedAt: '2026-03-14T20:00:00.000Z', tracks },
    );
    await driver.waitFor(`return document.querySelectorAll('.reorder-item').length === ${rows};`);
    const window = x11Windows().find((w) => w.title === 'Tracklume' && w.width > 100);
    await driver.execute("addEventListener('pointermove', (e) => (window.__pointer = [e.clientX, e.clientY, performance.now()]), true);");
    await input.move(window.x + 300, window.y + 300);
    const [px, py] = await driver.waitFor('return window.__pointer;');
    const moveTo = (x, y) => input.move(window.x + 300 - px + x, window.y + 300 - py + y);
    async function glide([x0, y0], [x1, y1], steps = 8) {
      for (let i = 1; i <= steps; i++) {
        await moveTo(x0 + ((x1 - x0) * i) / steps, y0 + ((y1 - y0) * i) / steps);
        await sleep(16);
      }
    }
    const idle = await driver.executeAsync(`const done = arguments[0]; const times = []; let last = performance.now();
      const tick = (now) => { times.push(now - last); last = now; if (times.length < 120) requestAnimationFrame(tick); else done(times.slice(1)); };
      requestAnimationFrame(tick);`);
    const crossings = [];
    for (let drag = 0; drag < drags; drag++) {
      await driver.execute('document.scrollingElement.scrollTo(0, document.scrollingElement.scrollHeight);');
      await driver.waitFor('return scrollY + innerHeight >= document.scrollingElement.scrollHeight - 1;');
      const from = await driver.execute("const b = document.querySelector('.reorder-item:last-child').getBoundingClientRect(); return [Math.round(b.right - 12), Math.round(b.top + b.height / 2), scrollY];");
      // Frames and the moment the pointer reached the edge, recorded by the page.
      await driver.execute(`window.__crossing = { frames: [], edgeAt: null, topAt: null };
        let last = performance.now();
        const tick = (now) => {
          const c = window.__crossing;
          if (c.edgeAt === null && window.__pointer[1] <= 0) c.edgeAt = window.__pointer[2];
          if (c.edgeAt !== null) c.frames.push(now - last);
          last = now;
          if (c.edgeAt !== null && scrollY === 0) { c.topAt = now; return; }
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);`);
      await moveTo(from[0], from[1]);
      await input.press(1);
      try {
        await glide([from[0], from[1]], [from[0], from[1] - 30], 3);
        await glide([from[0], from[1] - 30], [from[0], 0]);
        await driver.waitFor('return window.__crossing.topAt !== null;', 600_000);
      } finally {
        await input.release(1);
      }
      const c = await driver.execute('return window.__crossing;');
      crossings.push({ seconds: (c.topAt - c.edgeAt) / 1000, distance: from[2], frames: c.frames.slice(1) });
      await driver.waitFor("return !document.querySelector('.reorder-drag');");
    }
    // The anchor: the edge scrolling's speed curve (with its longest step) run by the page, no row held.
    const anchors = [];
    for (let run = 0; run < drags; run++) {
      await driver.execute('document.scrollingElement.scrollTo(0, document.scrollingElement.scrollHeight);');
      await driver.waitFor('return scrollY + innerHeight >= document.scrollingElement.scrollHeight - 1;');
      anchors.push(await driver.executeAsync(`const done = arguments[0];
        const start = performance.now(); let last = start; let carried = 0; const frames = [];
        const step = (now) => {
          frames.push(now - last);
          const seconds = Math.min(now - last, 500) / 1000; last = now;
          carried -= Math.min(12000, 1500 * (1 + (2 * (now - start)) / 1000)) * seconds;
          const whole = Math.trunc(carried);
          if (whole !== 0) { document.scrollingElement.scrollTop += whole; carried -= whole; }
          if (scrollY === 0) done({ seconds: (now - start) / 1000, frames: frames.slice(1) }); else requestAnimationFrame(step);
        };
        requestAnimationFrame(step);`));
    }
    return { idle, crossings, anchors };
  } finally {
    await input.close();
    await driver.quit();
    await removeHome(home);
  }
}

for (const theme of ['dark', 'light']) {
  const { idle, crossings, anchors } = await inWindow(theme);
  const seconds = crossings.map((c) => c.seconds);
  const frames = crossings.flatMap((c) => c.frames);
  const distance = crossings[0].distance;
  console.log(`\nreal window (WebKitGTK), ${theme} theme, ${rows} rows (${distance} px of scroll), ${drags} drags:`);
  console.log(`bottom row held at the top edge to the list at its top: median ${median(seconds).toFixed(2)} s, max ${Math.max(...seconds).toFixed(2)} s ` +
    `(each: ${seconds.map((s) => s.toFixed(2)).join(', ')}); the speed curve on frames never late: ${curveSeconds(distance).toFixed(2)} s`);
  console.log(`longest frame of each crossing: ${crossings.map((c) => `${Math.round(Math.max(...c.frames))} ms`).join(', ')}`);
  const anchorFrames = anchors.flatMap((a) => a.frames);
  console.log(`the page scrolling the same curve, no row held: median ${median(anchors.map((a) => a.seconds)).toFixed(2)} s, max ${Math.max(...anchors.map((a) => a.seconds)).toFixed(2)} s`);
  console.log(`frame interval while crossing: median ${median(frames).toFixed(1)} ms, p95 ${pct(frames, 0.95).toFixed(1)} ms ` +
    `(no row held: median ${median(anchorFrames).toFixed(1)} ms, p95 ${pct(anchorFrames, 0.95).toFixed(1)} ms; idle: median ${median(idle).toFixed(1)} ms)`);
}
