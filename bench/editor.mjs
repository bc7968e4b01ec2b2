// Playlist editor benchmark in headless Chromium (not a test): the built interface under
// the window's content security policy, with a stand-in bridge, on a large set.
//
//   (cd frontend && npm run build) && node bench/editor.mjs [runs]
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/editor.mjs [runs] build/src/lib/tracklume-automation
//
// With 0 runs only the real window is measured.
//
// Given the test build of the program, the open, an undo step, a synthetic keystroke and
// the idle and scroll frames are also measured in the real window (WebKitGTK) through WebKitWebDriver,
// in both themes, next to the same rows as plain elements in the same window, with the
// memory that the rows add to the web process (RSS and PSS from /proc), once opened and
// again after a scroll through the whole list.
//
// Measures, each next to an anchor doing the same work in the same page:
// - opening 2,000 tracks (half with 200 px pictures and links) until the rows in view are
//   drawn (the editor draws a row's content only near the view), against the same rows
//   built by hand with plain DOM calls, every one of them drawn;
// - frame intervals while the list scrolls, against the plain rows;
// - title keystroke latency (key press to the next painted frame), against a plain
//   input in the same page; the keystrokes that take an undo step are counted apart;
// - drop to settled (the new order drawn) in a 500-track list;
// - the memory held by 50 undo steps on the 2,000 tracks, against the playlist's own
//   size and against whole JSON texts per step.
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { extname, join, normalize, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { chromium } from 'playwright-core';
import { assetHeaders } from './page_assets.mjs';

const root = join(import.meta.dirname, '..');
const dist = join(root, 'frontend', 'dist');
const runs = Number(process.argv[2] ?? 3);
const windowBinary = process.argv[3] ? resolve(process.argv[3]) : null;
const ORIGIN = 'http://127.0.0.1:1';


const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
const ms = (x) => `${x.toFixed(1)} ms`;
const mb = (x) => `${(x / 1048576).toFixed(1)} MB`;

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run', '--js-flags=--expose-gc'],
});

// Distinct 200 x 200 JPEG pictures, made by the browser's own encoder.
async function makePictures(count) {
  const page = await browser.newPage();
  const pictures = await page.evaluate((n) => {
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 200;
    const c = canvas.getContext('2d');
    const out = [];
    for (let i = 0; i < n; i++) {
      const image = c.createImageData(200, 200);
      let seed = i * 2654435761;
      for (let p = 0; p < image.data.length; p += 4) {
        seed = (seed * 1103515245 + 12345) >>> 0;
        image.data[p] = (p / 800 + i) & 255;
        image.data[p + 1] = (seed >>> 24) & 127;
        image.data[p + 2] = (i * 7) & 255;
        image.data[p + 3] = 255;
      }
      c.putImageData(image, 0, 0);
      out.push(canvas.toDataURL('image/jpeg', 0.8));
    }
    return out;
  }, count);
  await page.close();
  return pictures;
}

function bigPlaylist(count, pictures) {
  const tracks = Array.from({ length: count }, (_, i) => ({
    id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
    title: `Track ${i}`,
    artist: `Artist ${i % 97}`,
    ...(i % 2 === 0 ? { imageBase64: pictures[(i / 2) % pictures.length], trackUrl: `https://music.example.com/track/${i}` } : {}),
    deckId: i % 3 === 0 ? 'deck-2' : 'deck-1',
    order: i + 1,
    isPlaying: false,
    playHistory: [],
  }));
  return { id: 'bench', name: `Bench ${count}`, version: '0.7.1', createdAt: '2026-03-14T20:00:00.000Z', updatedAt: '2026-03-14T20:00:00.000Z', tracks };
}

async function openEditor() {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  await context.route(`${ORIGIN}/**`, (route) => {
    const path = normalize(new URL(route.request().url()).pathname);
    let file = join(dist, path);
    if (!file.startsWith(dist) || !extname(path)) file = join(dist, 'index.html');
    route.fulfill({ status: 200, headers: assetHeaders(file), body: readFileSync(file) });
  });
  const page = await context.newPage();
  await page.addInitScript(() => {
    const answers = {
      load_config: { language: 'en', theme: 'dark', decks: [{ id: 'deck-1', name: 'Vinyl 1', type: 'vinyl', order: 1 }, { id: 'deck-2', name: 'CD', type: 'cd', order: 2 }], overlay: {}, websocketPort: 9876, recentPlaylists: [], sidebarCollapsed: false, autoSaveInterval: 0 },
      load_autosave: null,
      get_ws_status: { ready: true, port: 9876, connected_clients: 0 },
      'plugin:dialog|open': '/sets/bench.json',
    };
    window.__bench = { answers };
    window.__TRACKLUME__ = {
      async invoke(cmd) {
        if (cmd in answers) return answers[cmd];
        return null;
      },
      async listen() {
        return async () => {};
      },
    };
  });
  await page.goto(`${ORIGIN}/`);
  await page.waitForSelector('.add-track-btn');
  await page.waitForSelector('.loading', { state: 'detached' });
  return { context, page };
}

// Whether every track has its row and the rows in the window's view are drawn. Runs in the
// page, where it is installed as window.__rowsInViewDrawn.
function rowsInViewDrawn(count) {
  const rows = document.querySelectorAll('.reorder-item');
  if (rows.length < count) return false;
  const view = { top: 0, bottom: innerHeight };
  return [...rows].every((row) => {
    const box = row.getBoundingClientRect();
    return box.bottom <= view.top || box.top >= view.bottom || !!row.querySelector('.track-item');
  });
}
const installRowsInViewDrawn = `window.__rowsInViewDrawn = ${rowsInViewDrawn.toString()};`;

// Opens the playlist through the open dialog and times the click to the frame after the
// rows in view are drawn (pictures decoded, QR codes of the visible rows made).
async function timeOpen(page, playlist) {
  await page.evaluate((p) => (window.__bench.answers.load_playlist = p), playlist);
  await page.locator('.open-btn').click();
  await page.waitForSelector('.computer-option');
  await page.evaluate(installRowsInViewDrawn);
  return page.evaluate(
    (count) =>
      new Promise((resolve) => {
        const start = performance.now();
        document.querySelector('.computer-option').click();
        const check = () => {
          if (!window.__rowsInViewDrawn(count)) return requestAnimationFrame(check);
          const images = [...document.querySelectorAll('.track-image img')];
          Promise.all(images.map((img) => img.decode().catch(() => undefined))).then(() =>
            requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start))),
          );
        };
        requestAnimationFrame(check);
      }),
    playlist.tracks.length,
  );
}

// The floor: the same rows as plain elements, built and drawn in the same page.
// The floor's rows: plain elements with the same pictures, titles and artists. Runs in
// the page (Chromium's or the window's), where it is installed as window.__plainRows.
function plainRows(tracks) {
  const list = document.createElement('div');
  for (const t of tracks) {
    const row = document.createElement('div');
    row.className = 'card';
    const picture = document.createElement('img');
    picture.width = picture.height = 64;
    if (t.imageBase64) picture.src = t.imageBase64;
    const title = document.createElement('input');
    title.value = t.title;
    const artist = document.createElement('input');
    artist.value = t.artist;
    const play = document.createElement('button');
    play.textContent = 'Play';
    row.append(picture, title, artist, play);
    list.append(row);
  }
  return list;
}
const installPlainRows = `window.__plainRows = ${plainRows.toString()};`;

async function timeFloor(page, playlist, keep = false) {
  await page.evaluate(installPlainRows);
  return page.evaluate(
    ([p, keepList]) =>
      new Promise((resolve) => {
        const start = performance.now();
        const list = window.__plainRows(p.tracks);
        list.className = 'floor-list';
        document.querySelector('.main').append(list);
        const images = [...list.querySelectorAll('img[src]')];
        Promise.all(images.map((img) => img.decode().catch(() => undefined))).then(() =>
          requestAnimationFrame(() =>
            setTimeout(() => {
              const elapsed = performance.now() - start;
              if (!keepList) list.remove();
              resolve(elapsed);
            }),
          ),
        );
      }),
    [playlist, keep],
  );
}

async function scrollFrames(page) {
  await page.evaluate(() => {
    window.__frames = [];
    let last = performance.now();
    const tick = (now) => {
      window.__frames.push(now - last);
      last = now;
      if (window.__frames.length < 2000) window.__frameLoop = requestAnimationFrame(tick);
    };
    window.__frameLoop = requestAnimationFrame(tick);
  });
  const box = await page.locator('.main').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  for (let i = 0; i < 120; i++) {
    await page.mouse.wheel(0, 400);
    await page.waitForTimeout(16);
  }
  return page.evaluate(() => {
    cancelAnimationFrame(window.__frameLoop);
    return window.__frames.slice(1);
  });
}

// Key press to the next painted frame, measured by the page from the key event's time.
async function keystrokes(page, selector, count, pauseMs) {
  await page.evaluate((sel) => {
    window.__keys = [];
    const field = document.querySelector(sel);
    field.addEventListener('keydown', (e) => {
      const pressed = e.timeStamp;
      requestAnimationFrame(() => setTimeout(() => window.__keys.push(performance.now() - pressed)));
    });
  }, selector);
  await page.locator(selector).first().click();
  for (let i = 0; i < count; i++) {
    await page.keyboard.press('x');
    await page.waitForTimeout(pauseMs);
  }
  await page.waitForTimeout(100);
  return page.evaluate(() => window.__keys);
}

async function heapUsed(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('HeapProfiler.collectGarbage');
  return (await cdp.send('Runtime.getHeapUsage')).usedSize;
}

async function dropToSettled(page) {
  const rows = page.locator('.reorder-item');
  const source = await rows.nth(1).boundingBox();
  const target = await rows.nth(4).boundingBox();
  const x = source.x + source.width - 12;
  await page.evaluate(() => {
    window.__settled = new Promise((resolve) => {
      const before = document.querySelector('.tracks-list .reorder-item:nth-child(2) .track-title')?.value;
      document.addEventListener(
        'pointerup',
        () => {
          const start = performance.now();
          const check = () => {
            const titles = [...document.querySelectorAll('.tracks-list .track-title')].slice(0, 6).map((i) => i.value);
            const moved = titles.indexOf(before) > 2;
            if (moved) setTimeout(() => resolve(performance.now() - start));
            else requestAnimationFrame(check);
          };
          requestAnimationFrame(check);
        },
        { once: true, capture: true },
      );
    });
  });
  await page.mouse.move(x, source.y + source.height / 2);
  await page.mouse.down();
  await page.mouse.move(x, source.y + source.height / 2 + 8, { steps: 2 });
  await page.mouse.move(x, target.y + target.height * 0.8, { steps: 10 });
  await page.mouse.up();
  return page.evaluate(() => window.__settled);
}

const pictures = await makePictures(1000);
const big = bigPlaylist(2000, pictures);
const mid = bigPlaylist(500, pictures);
const pictureBytes = pictures.reduce((n, p) => n + p.length, 0);
console.log(`2,000 tracks, 1,000 distinct 200 px JPEG pictures (${mb(pictureBytes)} of data URLs), playlist JSON ${mb(JSON.stringify(big).length)}`);

const results = { floorFrames: [], step: [], text: [], open: [], floor: [], frames: [], keys: [], plainKeys: [], stepKeys: [], drop: [], undo: [], whole: [], own: [] };
for (let run = 0; run < runs; run++) {
  const { context, page } = await openEditor();
  const cdp = await context.newCDPSession(page);
  const empty = await heapUsed(cdp);
  results.open.push(await timeOpen(page, big));
  const loaded = await heapUsed(cdp);
  results.own.push(loaded - empty);
  // 50 undo steps: 50 edits of different tracks, each one a step, through the store's own action.
  const before = await heapUsed(cdp);
  await page.evaluate(() => {
    const store = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('playlist');
    for (let i = 0; i < 50; i++) store.updateTrack(store.playlist.tracks[i * 7].id, { title: `Edited ${i}` });
  });
  results.undo.push((await heapUsed(cdp)) - before);
  // One undo step on its own, in the store, against writing the same playlist as one JSON text.
  const steps = await page.evaluate(() => {
    const store = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('playlist');
    const raw = window.__bench.answers.load_playlist;
    const step = [];
    const text = [];
    for (let i = 0; i < 20; i++) {
      let start = performance.now();
      store.updateTrack(store.playlist.tracks[i * 11 + 1].id, { artist: `Step ${i}` });
      step.push(performance.now() - start);
      start = performance.now();
      JSON.stringify(raw);
      text.push(performance.now() - start);
    }
    return { step, text };
  });
  results.step.push(...steps.step);
  results.text.push(...steps.text);
  // The whole-text form: five snapshots as full JSON texts, scaled to 50.
  const wholeBefore = await heapUsed(cdp);
  await page.evaluate(() => {
    const store = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('playlist');
    window.__whole = Array.from({ length: 5 }, (_, i) => JSON.stringify({ playlist: { ...store.playlist, name: `w${i}` }, recordingStartTime: null, recordingEndTime: null }));
  });
  results.whole.push(((await heapUsed(cdp)) - wholeBefore) * 10);
  await page.evaluate(() => delete window.__whole);
  results.floor.push(await timeFloor(page, big));
  results.frames.push(...(await scrollFrames(page)));
  await page.evaluate(() => document.scrollingElement.scrollTo(0, 0));
  await page.waitForFunction((count) => window.__rowsInViewDrawn(count), big.tracks.length);

  // Typing: quick keys (coalesced) and keys after a pause of more than a second (each one an undo step).
  results.keys.push(...(await keystrokes(page, '.track-title', 40, 60)));
  results.stepKeys.push(...(await keystrokes(page, '.track-artist', 6, 1100)));
  await page.evaluate(() => {
    const plain = document.createElement('input');
    plain.id = 'plain-input';
    document.querySelector('.playlist-header').append(plain);
  });
  results.plainKeys.push(...(await keystrokes(page, '#plain-input', 40, 60)));

  await context.close();

  // The scroll floor: the plain rows alone in the same page layout.
  const floor = await openEditor();
  await floor.page.evaluate(() => (document.querySelector('.playlist-view').style.display = 'none'));
  await timeFloor(floor.page, big, true);
  results.floorFrames.push(...(await scrollFrames(floor.page)));
  await floor.context.close();

  const second = await openEditor();
  await timeOpen(second.page, mid);
  results.drop.push(await dropToSettled(second.page));
  await second.context.close();
}

// ---- the real window: the playlist comes back through the recovery question

// Frame intervals of the page, idle or while the document scrolls by 40 px each frame.
async function windowFrames([count, scroll]) {
  const main = document.scrollingElement;
  const times = [];
  let last = performance.now();
  for (let i = 0; i < count; i++) {
    if (scroll) main.scrollBy(0, 40);
    await new Promise((r) => requestAnimationFrame(r));
    const now = performance.now();
    times.push(now - last);
    last = now;
  }
  return times;
}

// Scrolls the document from the top to the end, a view height each frame.
async function scrollThrough() {
  const main = document.scrollingElement;
  main.scrollTo(0, 0);
  while (main.scrollTop + main.clientHeight < main.scrollHeight - 1) {
    main.scrollBy(0, main.clientHeight);
    await new Promise((r) => requestAnimationFrame(r));
  }
}

// The web process's resident memory once the page has settled.
async function webMemory(pids) {
  await sleep(3000);
  const { memoryKb } = await import('./processes.mjs');
  const { rss, pss } = memoryKb(pids.web);
  return { rss: rss * 1024, pss: pss * 1024 };
}

async function windowSession(binary, playlist, theme, body) {
  const { Driver, isolatedHome } = await import('../tests/lib/webdriver.mjs');
  const { windowProcesses } = await import('./processes.mjs');
  const { home, env, configDir } = isolatedHome('tkm-bench-editor-');
  mkdirSync(configDir, { recursive: true });
  const config = {
    language: 'en', theme,
    decks: [{ id: 'deck-1', name: 'Vinyl 1', type: 'vinyl', order: 1 }, { id: 'deck-2', name: 'CD', type: 'cd', order: 2 }],
    overlay: { backgroundColor: '#000000', textColor: '#ffffff', fontFamily: 'sans-serif', fontSize: 18, animation: 'fade',
      animationDuration: 500, elementSize: 60, showDeckBadge: true, showQrCode: true, showImage: true },
    websocketPort: 9876, recentPlaylists: [], sidebarCollapsed: false, autoSaveInterval: 0,
  };
  writeFileSync(join(configDir, 'config.json'), JSON.stringify(config));
  writeFileSync(join(configDir, 'autosave.json'), JSON.stringify({ playlist, originalPath: null, savedAt: '2026-03-14T21:30:00.000Z' }));
  const driver = await Driver.start(env);
  try {
    await driver.newSession(binary);
    await driver.request('POST', driver.s('/timeouts'), { script: 600_000 });
    const pids = windowProcesses(driver.child.pid, binary);
    const inPage = (fn, arg) =>
      driver.executeAsync(`const [arg, done] = arguments; (${fn.toString()})(arg).then(done, (e) => done({ error: String(e) }));`, arg);
    await driver.waitFor("return !!document.querySelector('.recovery-modal button.primary');", 60_000);
    return await body({ driver, inPage, pids });
  } finally {
    await driver.quit();
    await sleep(300);
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

async function inWindow(binary, playlist, theme) {
  return windowSession(binary, playlist, theme, async ({ driver, inPage, pids }) => {
    const empty = await webMemory(pids);
    await driver.execute(installRowsInViewDrawn);
    const open = await inPage(async (count) => {
      const start = performance.now();
      document.querySelector('.recovery-modal button.primary').click();
      while (!window.__rowsInViewDrawn(count)) await new Promise((r) => requestAnimationFrame(r));
      await Promise.all([...document.querySelectorAll('.track-image img')].map((img) => img.decode().catch(() => undefined)));
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r)));
      return performance.now() - start;
    }, playlist.tracks.length);
    const loaded = await webMemory(pids);
    const step = await inPage(async () => {
      const store = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('playlist');
      const times = [];
      for (let i = 0; i < 20; i++) {
        const start = performance.now();
        store.updateTrack(store.playlist.tracks[i * 11 + 1].id, { artist: `Step ${i}` });
        times.push(performance.now() - start);
      }
      return times;
    }, null);
    const keys = await inPage(async () => {
      const field = document.querySelector('.track-title');
      const times = [];
      for (let i = 0; i < 30; i++) {
        const start = performance.now();
        field.value += 'x';
        field.dispatchEvent(new Event('input'));
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r)));
        times.push(performance.now() - start);
        await new Promise((r) => setTimeout(r, 50));
      }
      return times;
    }, null);
    const idle = await inPage(windowFrames, [120, false]);
    const frames = await inPage(windowFrames, [200, true]);
    await inPage(scrollThrough, null);
    const scrolled = await webMemory(pids);
    return { open, step, keys, idle, frames, memory: { empty, loaded, scrolled } };
  });
}

// The anchor in the window: the recovery declined, then the same rows as plain elements
// (the same pictures) built by hand in the editor's place.
async function plainInWindow(binary, playlist, theme) {
  return windowSession(binary, playlist, theme, async ({ driver, inPage, pids }) => {
    await driver.execute("document.querySelector('.recovery-modal button.secondary').click();");
    await driver.waitFor("return !!document.querySelector('.add-track-btn') && !document.querySelector('.recovery-modal');", 60_000);
    const empty = await webMemory(pids);
    await driver.execute(installPlainRows);
    await inPage(async (p) => {
      const list = window.__plainRows(p.tracks);
      document.querySelector('.playlist-view').style.display = 'none';
      document.querySelector('.main').append(list);
      await Promise.all([...list.querySelectorAll('img[src]')].map((img) => img.decode().catch(() => undefined)));
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r)));
    }, playlist);
    const loaded = await webMemory(pids);
    const idle = await inPage(windowFrames, [120, false]);
    const frames = await inPage(windowFrames, [200, true]);
    await inPage(scrollThrough, null);
    const scrolled = await webMemory(pids);
    return { idle, frames, memory: { empty, loaded, scrolled } };
  });
}

await browser.close();
const real = [];
if (windowBinary) {
  for (const theme of ['dark', 'light']) {
    real.push({ theme, editor: await inWindow(windowBinary, big, theme), plain: await plainInWindow(windowBinary, big, theme) });
  }
}

if (runs > 0) {
  console.log(`\nmedians of ${runs} runs`);
  console.log(`open 2,000 tracks to the rows in view drawn: ${ms(median(results.open))} (plain DOM floor, same rows and pictures, all drawn: ${ms(median(results.floor))})`);
  console.log(`scroll frame interval: median ${ms(median(results.frames))}, p95 ${ms(pct(results.frames, 0.95))} (plain rows: median ${ms(median(results.floorFrames))}, p95 ${ms(pct(results.floorFrames, 0.95))})`);
  console.log(`title keystroke to painted frame: median ${ms(median(results.keys))}, p95 ${ms(pct(results.keys, 0.95))}; plain input: median ${ms(median(results.plainKeys))}, p95 ${ms(pct(results.plainKeys, 0.95))}`);
  console.log(`keystroke that takes an undo step (after a 1.1 s pause): median ${ms(median(results.stepKeys))}, max ${ms(Math.max(...results.stepKeys))}`);
  console.log(`one undo step in the store: median ${ms(median(results.step))} (the playlist as one JSON text: ${ms(median(results.text))})`);
  console.log(`drop to settled (new order drawn), 500 tracks: ${ms(median(results.drop))}`);
  console.log(`50 undo steps hold ${mb(median(results.undo))}; the loaded playlist holds ${mb(median(results.own))}; 50 whole-text snapshots would hold ${mb(median(results.whole))}`);
}
for (const { theme, editor, plain } of real) {
  const added = (m, at = 'loaded') => ({ rss: m[at].rss - m.empty.rss, pss: m[at].pss - m.empty.pss });
  const ours = added(editor.memory);
  const floor = added(plain.memory);
  const oursScrolled = added(editor.memory, 'scrolled');
  const floorScrolled = added(plain.memory, 'scrolled');
  console.log(`\nreal window (WebKitGTK), ${theme} theme, one run:`);
  console.log(`open 2,000 tracks through the recovery question to the rows in view drawn: ${ms(editor.open)}`);
  console.log(`one undo step in the store: median ${ms(median(editor.step))}`);
  console.log(`title input event to painted frame: median ${ms(median(editor.keys))}, p95 ${ms(pct(editor.keys, 0.95))}`);
  console.log(`frame interval, idle: median ${ms(median(editor.idle))}, p95 ${ms(pct(editor.idle, 0.95))} (plain rows: median ${ms(median(plain.idle))})`);
  console.log(`scroll frame interval (40 px a frame): median ${ms(median(editor.frames))}, p95 ${ms(pct(editor.frames, 0.95))} ` +
    `(plain rows: median ${ms(median(plain.frames))}, p95 ${ms(pct(plain.frames, 0.95))})`);
  console.log(`web process memory the 2,000 tracks add: RSS ${mb(ours.rss)}, PSS ${mb(ours.pss)} (plain rows: RSS ${mb(floor.rss)}, PSS ${mb(floor.pss)}; ` +
    `ratio ${(ours.rss / floor.rss).toFixed(2)}x); web process RSS with the rows ${mb(editor.memory.loaded.rss)} (plain ${mb(plain.memory.loaded.rss)})`);
  console.log(`after a scroll through the whole list: RSS ${mb(oursScrolled.rss)}, PSS ${mb(oursScrolled.pss)} ` +
    `(plain rows: RSS ${mb(floorScrolled.rss)}, PSS ${mb(floorScrolled.pss)}; ratio ${(oursScrolled.rss / floorScrolled.rss).toFixed(2)}x)`);
}
