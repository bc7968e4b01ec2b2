// Remote command flood benchmark in headless Chromium (not a test): the built interface
// under the window's content security policy, with a stand-in bridge whose commands answer
// after a set round trip, as the shell's do.
//
//   (cd frontend && npm run build) && node bench/remote_flood.mjs [round-trip-ms] [candidates] [saves]
//
// One client's flood reaches the interface as one native event per request, each in a task
// of its own: `candidates` GET_DECK_CANDIDATES (default 20,000) and `saves` SAVE_PLAYLIST
// (default 100, each write taking 20 round trips). Halfway through each flood the DJ starts
// a track. Measured, against the requests themselves (one answer each, the anchor):
// - the broadcasts and writes the interface made for the flood;
// - the calls it made before the DJ's start, which the shell's ordered overlay thread sends
//   ahead of it;
// - the time from the last request to the last answer.
import { readFileSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';
import { assetHeaders } from './page_assets.mjs';

const root = join(import.meta.dirname, '..');
const dist = join(root, 'frontend', 'dist');
const roundTripMs = Number(process.argv[2] ?? 1);
const candidateRequests = Number(process.argv[3] ?? 20_000);
const saveRequests = Number(process.argv[4] ?? 100);
const ORIGIN = 'http://127.0.0.1:1';


const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
});

async function openInterface() {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  await context.route(`${ORIGIN}/**`, (route) => {
    const path = normalize(new URL(route.request().url()).pathname);
    let file = join(dist, path);
    if (!file.startsWith(dist) || !extname(path)) file = join(dist, 'index.html');
    route.fulfill({ status: 200, headers: assetHeaders(file), body: readFileSync(file) });
  });
  const page = await context.newPage();
  await page.addInitScript((roundTrip) => {
    const answers = {
      load_config: { language: 'en', theme: 'dark', decks: [{ id: 'deck-1', name: 'Vinyl 1', type: 'vinyl', order: 1 }], overlay: {}, websocketPort: 9876, recentPlaylists: [], sidebarCollapsed: false, autoSaveInterval: 0 },
      load_autosave: null,
      get_ws_status: { ready: true, port: 9876, connected_clients: 1 },
      // The file as the last write left it: a save answers its version, which it keeps.
      save_playlist: '2049:7:812:1773522000.000000001',
      playlist_file_version: '2049:7:812:1773522000.000000001',
    };
    const listeners = new Map();
    const calls = [];
    window.__bench = {
      calls,
      emit(event, payload) {
        for (const handler of listeners.get(event) ?? []) handler({ event, id: 0, payload });
      },
    };
    const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    window.__TRACKLUME__ = {
      async invoke(cmd) {
        if (cmd.startsWith('log_')) return null;
        calls.push({ cmd, at: performance.now() });
        await pause(cmd === 'save_playlist' ? roundTrip * 20 : roundTrip);
        return cmd in answers ? answers[cmd] : null;
      },
      async listen(event, handler) {
        if (!listeners.has(event)) listeners.set(event, []);
        listeners.get(event).push(handler);
        return async () => {};
      },
    };
  }, roundTripMs);
  await page.goto(`${ORIGIN}/`);
  await page.waitForSelector('.add-track-btn');
  await page.waitForSelector('.loading', { state: 'detached' });
  return { context, page };
}

// Runs in the page: the flood, one request a task, the DJ's start halfway.
async function flood([event, payload, count]) {
  const bench = window.__bench;
  const store = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('playlist');
  const tracks = ['A', 'B'].map((id, i) => ({ id, title: id, artist: '', deckId: 'deck-1', order: i + 1, isPlaying: false, playHistory: [] }));
  store.loadPlaylist({ id: 'p', name: 'Flood', version: '0.7.1', createdAt: '', updatedAt: '', tracks }, '/sets/flood.json');
  const silent = console.log;
  console.log = () => {};
  bench.calls.length = 0;
  const channel = new MessageChannel();
  let sent = 0;
  await new Promise((resolve) => {
    channel.port1.onmessage = () => {
      bench.emit(event, payload);
      sent += 1;
      if (sent === Math.floor(count / 2)) store.startPlaying('A');
      if (sent < count) channel.port2.postMessage(0);
      else resolve();
    };
    channel.port2.postMessage(0);
  });
  const lastRequest = performance.now();
  // Settled when no call was made for a while.
  let seen = -1;
  while (seen !== bench.calls.length) {
    seen = bench.calls.length;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  console.log = silent;
  const commands = bench.calls.filter((c) => c.cmd !== 'broadcast_playing_update');
  const start = bench.calls.findIndex((c) => c.cmd === 'broadcast_playing_update');
  const lastAnswer = commands.at(-1)?.at ?? lastRequest;
  const counts = {};
  for (const c of commands) counts[c.cmd] = (counts[c.cmd] ?? 0) + 1;
  return { counts, callsBeforeStart: start, drainMs: Math.max(0, lastAnswer - lastRequest) };
}

const { context, page } = await openInterface();
console.log(`round trip ${roundTripMs} ms (a write: ${roundTripMs * 20} ms)`);
console.log('| flood | requests (anchor: one answer each) | calls made | calls before the DJ\'s start | last request to last answer |');
console.log('|---|---|---|---|---|');
for (const [event, payload, count] of [
  ['ws:get-deck-candidates', { deck_id: 'deck-1' }, candidateRequests],
  ['ws:save-playlist', {}, saveRequests],
]) {
  const result = await page.evaluate(flood, [event, payload, count]);
  const made = Object.entries(result.counts).map(([cmd, n]) => `${n.toLocaleString('en')} ${cmd}`).join(', ');
  console.log(`| ${event} | ${count.toLocaleString('en')} | ${made} | ${result.callsBeforeStart.toLocaleString('en')} | ${result.drainMs.toFixed(0)} ms |`);
}
await context.close();
await browser.close();
