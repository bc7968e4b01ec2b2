// The page's longest tasks while a DJ starts tracks and a control surface saves, in headless
// Chromium (not a test): the built interface under the window's content security policy,
// with a stand-in bridge whose command address answers at once, on 2,000 tracks with a
// distinct picture of about 30 KB each (64 MB), the playlist editor shown, the autosave on.
//
//   (cd frontend && npm run build) && node bench/editor_tasks.mjs [rounds] [dist]
//
// `dist` is the built interface to measure (frontend/dist by default), so that a build of an
// earlier commit can be measured beside it in the same hour.
//
// Each round: a save as a remote save asks it (the set changed), then a start right after it
// (the unsaved mark comes back and the autosave writes at once), then that track's stop.
// The longest task of the page's main thread is taken from Chromium's trace within each action
// (from its call to two frames after it ends); for the starts and stops, the script's part of
// it too (the call and the page's pending work after it, the rows drawn again), apart from the
// engine's frame. The anchors, in the same page and run: the
// same starts and stops with the Setup view shown instead of the editor (the store's and the
// overlay's own work), and the page at rest for as long.
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { chromium } from 'playwright-core';
import { assetHeaders } from './page_assets.mjs';

const root = join(import.meta.dirname, '..');
const rounds = Number(process.argv[2] ?? 10);
const dist = resolve(process.argv[3] ?? join(root, 'frontend', 'dist'));
const TRACKS = 2000;


const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(1)} ms`;

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
});

// Distinct JPEG pictures of about 30 KB: a few made by the browser's encoder from noise, each
// then made distinct by bytes after its end, which decoders ignore.
async function pictures(count) {
  const page = await browser.newPage();
  const made = await page.evaluate(() => {
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 224;
    const c = canvas.getContext('2d');
    const out = [];
    for (let i = 0; i < 50; i++) {
      const image = c.createImageData(224, 224);
      let seed = (i + 1) * 2654435761;
      for (let p = 0; p < image.data.length; p += 4) {
        seed = (seed * 1103515245 + 12345) >>> 0;
        image.data[p] = seed >>> 24;
        image.data[p + 1] = (seed >>> 16) & 255;
        image.data[p + 2] = (p / 896 + i * 9) & 255;
        image.data[p + 3] = 255;
      }
      c.putImageData(image, 0, 0);
      out.push(canvas.toDataURL('image/jpeg', 0.6));
    }
    return out;
  });
  await page.close();
  const prefix = 'data:image/jpeg;base64,';
  return Array.from({ length: count }, (_, i) => {
    const bytes = Buffer.from(made[i % made.length].slice(prefix.length), 'base64');
    return prefix + Buffer.concat([bytes, Buffer.from(`track ${i}`)]).toString('base64');
  });
}

function bigPlaylist(pics) {
  const tracks = pics.map((picture, i) => ({
    id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
    title: `Track ${i}`,
    artist: `Artist ${i % 97}`,
    imageBase64: picture,
    deckId: i % 3 === 0 ? 'deck-2' : 'deck-1',
    order: i + 1,
    isPlaying: false,
    playHistory: [],
  }));
  return { id: 'bench', name: 'Bench', version: '0.7.1', createdAt: '2026-03-14T20:00:00.000Z', updatedAt: '2026-03-14T20:00:00.000Z', tracks };
}

// A local server of the built interface and of its command address, which reads each body
// whole and answers at once (a save with its file's version).
async function interfaceServer() {
  const server = createServer((request, response) => {
    const path = normalize(new URL(request.url, 'http://127.0.0.1').pathname);
    if (path.startsWith('/ipc/')) {
      const command = decodeURIComponent(path.slice('/ipc/'.length));
      request.resume();
      request.on('end', () => {
        response.writeHead(200, { 'Content-Type': 'application/json' });
        response.end(command === 'save_playlist' ? '"1:1:1:1.000000001"' : 'null');
      });
      return;
    }
    let file = join(dist, path);
    if (!file.startsWith(dist) || !extname(path)) file = join(dist, 'index.html');
    response.writeHead(200, assetHeaders(file));
    response.end(readFileSync(file));
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  return server;
}

async function openEditor(playlist, origin) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  await page.addInitScript((url) => {
    const answers = {
      load_config: { language: 'en', theme: 'dark', decks: [{ id: 'deck-1', name: 'Vinyl 1', type: 'vinyl', order: 1 }, { id: 'deck-2', name: 'CD', type: 'cd', order: 2 }], overlay: {}, websocketPort: 9876, recentPlaylists: [], sidebarCollapsed: false, autoSaveInterval: 30 },
      load_autosave: null,
      get_ws_status: { ready: true, port: 9876, connected_clients: 1 },
      'plugin:dialog|open': '/sets/bench.json',
      playlist_file_version: '1:1:1:1.000000001',
    };
    window.__bench = { answers };
    window.__TRACKLUME__ = {
      commandUrl: url,
      async invoke(cmd) {
        return cmd in answers ? answers[cmd] : null;
      },
      async listen() {
        return async () => {};
      },
    };
  }, `${origin}/ipc/`);
  await page.goto(`${origin}/`);
  await page.waitForSelector('.add-track-btn');
  await page.waitForSelector('.loading', { state: 'detached' });
  await page.evaluate((p) => (window.__bench.answers.load_playlist = p), playlist);
  await page.locator('.open-btn').click();
  await page.locator('.computer-option').click();
  await page.waitForFunction((count) => document.querySelectorAll('.reorder-item').length === count, playlist.tracks.length);
  await page.evaluate(() => {
    const store = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('playlist');
    window.__store = store;
    window.__twoFrames = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done))));
  });
  await sleep(1000);
  return { context, page };
}

// Runs `action(name, i)` for each window while Chromium traces; answers each window's longest
// task of the page's main thread, by window name.
async function longestTasks(page, run) {
  await browser.startTracing(page, { categories: ['disabled-by-default-devtools.timeline', 'blink.user_timing'] });
  await run();
  const { traceEvents } = JSON.parse(String(await browser.stopTracing()));
  const marks = traceEvents.filter((e) => e.cat === 'blink.user_timing' && /^(.+)-(begin|end)-(\d+)$/.test(e.name));
  const main = marks[0];
  const tasks = traceEvents.filter((e) => e.name === 'RunTask' && e.ph === 'X' && e.pid === main.pid && e.tid === main.tid);
  const windows = new Map();
  for (const mark of marks) {
    const [, name, edge, i] = mark.name.match(/^(.+)-(begin|end)-(\d+)$/);
    const key = `${name}#${i}`;
    const window = windows.get(key) ?? { name };
    window[edge] = mark.ts;
    windows.set(key, window);
  }
  const out = {};
  for (const { name, begin, end } of windows.values()) {
    const longest = Math.max(0, ...tasks.filter((t) => t.ts < end && t.ts + t.dur > begin).map((t) => t.dur / 1000));
    (out[name] ??= []).push(longest);
  }
  return out;
}

// In the page: one action between two marks, ended two frames after it has finished. Answers
// how long the action's script ran until the page's pending work after it (the rows drawn
// again) was done: for a start or a stop, its task less the engine's frame.
async function marked(page, name, i, action) {
  const script = await page.evaluate(
    async ([n, k, body]) => {
      performance.mark(`${n}-begin-${k}`);
      const begin = performance.now();
      await new Function('store', `return (async () => { ${body} })();`)(window.__store);
      await Promise.resolve();
      const ran = performance.now() - begin;
      await window.__twoFrames();
      performance.mark(`${n}-end-${k}`);
      return ran;
    },
    [name, i, action],
  );
  await sleep(250);
  return script;
}

const playlist = bigPlaylist(await pictures(TRACKS));
const megabytes = JSON.stringify(playlist).length / 1048576;
const server = await interfaceServer();
const { context, page } = await openEditor(playlist, `http://127.0.0.1:${server.address().port}`);
const id = (i) => playlist.tracks[i % 6].id;

const scripts = { editor: { 'start after a save': [], stop: [] }, setup: { 'start after a save': [], stop: [] } };
const editor = await longestTasks(page, async () => {
  for (let i = 0; i < rounds; i++) {
    await marked(page, 'save', i, "await store.save({ askForPath: false, skipIfUnchanged: true });");
    scripts.editor['start after a save'].push(await marked(page, 'start after a save', i, `store.startPlaying('${id(i)}');`));
    scripts.editor.stop.push(await marked(page, 'stop', i, `store.stopPlaying('${id(i)}');`));
    await marked(page, 'rest', i, 'await new Promise((done) => setTimeout(done, 100));');
  }
});
await page.evaluate(() => document.querySelector('#app').__vue_app__.config.globalProperties.$router.push('/setup'));
await page.waitForSelector('.add-track-btn', { state: 'detached' });
await sleep(500);
const setup = await longestTasks(page, async () => {
  for (let i = 0; i < rounds; i++) {
    await marked(page, 'save', i, "await store.save({ askForPath: false, skipIfUnchanged: true });");
    scripts.setup['start after a save'].push(await marked(page, 'start after a save', i, `store.startPlaying('${id(i)}');`));
    scripts.setup.stop.push(await marked(page, 'stop', i, `store.stopPlaying('${id(i)}');`));
  }
});

console.log(`${TRACKS} tracks, ${megabytes.toFixed(1)} MB as JSON, ${rounds} rounds, interface ${dist}`);
console.log('| longest task of the page, median (largest) | editor shown | anchor: Setup shown |');
console.log('|---|---|---|');
for (const name of ['start after a save', 'stop', 'save']) {
  console.log(`| ${name} | ${ms(median(editor[name]))} (${ms(Math.max(...editor[name]))}) | ${ms(median(setup[name]))} (${ms(Math.max(...setup[name]))}) |`);
}
console.log(`| the page at rest, 100 ms | ${ms(median(editor.rest))} (${ms(Math.max(...editor.rest))}) | |`);
console.log('');
console.log("| the script's part of it (its pending work done), median (largest) | editor shown | anchor: Setup shown |");
console.log('|---|---|---|');
for (const name of ['start after a save', 'stop']) {
  const [e, a] = [scripts.editor[name], scripts.setup[name]];
  console.log(`| ${name} | ${ms(median(e))} (${ms(Math.max(...e))}) | ${ms(median(a))} (${ms(Math.max(...a))}) |`);
}
await context.close();
await browser.close();
server.close();
