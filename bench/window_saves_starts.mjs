// Track start to overlay in the real window while large saves run (not a test): the test build
// of the program under Xvfb through WebKitWebDriver, its real overlay server, an overlay client
// and a saving client (Node's `ws`) on loopback, a set of 2,000 tracks with a ~30 KB picture
// each (64 MB) opened from a file.
//
//   unshare -n bash -c 'ip link set lo up && . scripts/node-env.sh && tkm_require_node && \
//     xvfb-run -a -s "-screen 0 1920x1080x24" node bench/window_saves_starts.mjs build/src/lib/tracklume-automation [seconds] [view]'
//
// `view` is the view shown meanwhile: playlist (the editor, the default) or setup (no row of
// the set drawn: what the saves alone cost, apart from the editor's own drawing).
// A track start is the DJ's: the playlist store stops the deck's track and starts the next, at
// one and at four starts a second, on alternating decks. Its latency runs from the moment the
// bench asks the page (so that a held page or UI thread counts) to the overlay client's receipt
// of the PLAYING_UPDATE that carries it. Each case lasts `seconds` (default 30) at each rate:
// - no saving: the anchor;
// - autosaves while recording: a recording runs, the autosave timer set to 1 s (every start
//   changes the set: autosaves follow one another);
// - Saves: the Save button pressed again whenever no save runs;
// - SAVE_PLAYLIST every 200 ms from a local client (each start changes the set, so the next
//   remote save has something to write).
// Printed: each case's median, p99 and largest (and how much of it was the way to the page),
// the longest gap of the page's thread (bench/big_set.mjs), the files written meanwhile, and a
// verdict on the p99 against 100 ms.
import { execFileSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver, openWebSocket, removeHome, until } from '../tests/lib/webdriver.mjs';
import { benchHome, bigSet, configStore, openSet, percentile, store, watchPageThread, watchRenames } from './big_set.mjs';

const binary = process.argv[2];
const seconds = Number(process.argv[3] ?? 30);
const view = process.argv[4] ?? 'playlist';
if (!binary || !['playlist', 'setup'].includes(view)) {
  console.error('usage: node bench/window_saves_starts.mjs PATH/TO/tracklume-automation [seconds] [playlist|setup]');
  process.exit(2);
}

const folders = benchHome('tkm-bench-saves-starts-');
const { home, env, setFile, autosaveFile } = folders;
const step = (what) => process.stderr.write(`${new Date().toISOString().slice(11, 19)} ${what}\n`);

// Files renamed into place, counted by path.
const writes = new Map([[setFile, 0], [autosaveFile, 0]]);
const stopWatches = watchRenames(folders, (file) => writes.set(file, writes.get(file) + 1));

const driver = await Driver.start(env);
try {
  await driver.newSession(binary);
  await driver.waitFor(`return !!document.querySelector('#app')?.__vue_app__ && !!${store};`, 20000);
  step('opening the set');
  const bytes = await openSet(driver, bigSet(2000), setFile);
  const { port } = (await driver.invoke('get_ws_status')).value;
  const app = "document.querySelector('#app').__vue_app__.config.globalProperties";
  if (view === 'setup') await driver.execute(`return ${app}.$router.push('/setup');`);

  const overlay = await openWebSocket(port, 'http://localhost');
  const seen = new Map();
  overlay.on('message', (data) => {
    const received = Date.now();
    const text = data.toString();
    if (!text.startsWith('{"type":"PLAYING_UPDATE"')) return;
    for (const track of JSON.parse(text).payload.tracks) if (!seen.has(track.id)) seen.set(track.id, received);
  });

  let next = 0;
  const playing = new Map();  // deck -> the track playing on it
  // Times are the system clock's, on both sides: the page notes when the start ran, so that
  // the largest latency is split into its way to the page and its way from the page.
  async function measure(every) {
    const asked = new Map();
    const ran = new Map();
    const end = Date.now() + seconds * 1000;
    while (Date.now() < end) {
      const index = next++ % 2000;
      const id = `t${index}`;
      const deck = index % 2;
      seen.delete(id);
      asked.set(id, Date.now());
      ran.set(id, await driver.execute(
        `const [before, id] = arguments; const s = ${store}; const at = Date.now(); if (before) s.stopPlaying(before); s.startPlaying(id); return at;`,
        playing.get(deck) ?? null, id));
      playing.set(deck, id);
      await sleep(Math.max(0, every - (Date.now() - asked.get(id))));
    }
    await until(() => [...asked.keys()].every((id) => seen.has(id)), 'every start on the overlay', 60_000).catch(() => undefined);
    const all = [...asked].map(([id, at]) => ({ ms: (seen.get(id) ?? Infinity) - at, toPage: ran.get(id) - at }));
    all.sort((a, b) => a.ms - b.ms);
    const ms = all.map((a) => a.ms);
    const largest = all[all.length - 1];
    for (const slow of all.filter((a) => a.ms > 100)) step(`  a start took ${slow.ms} ms, ${slow.toPage} ms of it to the page`);
    return { starts: ms.length, median: percentile(ms, 50), p99: percentile(ms, 99), max: largest.ms, toPage: largest.toPage };
  }
  const idle = () => driver.waitFor(`return !${store}.isSaving;`, 60_000);
  const setAutosaveEvery = (s) =>
    driver.execute(`const c = ${configStore}; c.loadConfig({ ...JSON.parse(JSON.stringify(c.config)), autoSaveInterval: arguments[0] });`, s);

  const cases = [
    { name: 'no saving', start: async () => {}, stop: async () => {} },
    {
      name: 'autosaves while recording',
      start: async () => {
        await setAutosaveEvery(1);
        await driver.execute(`${store}.startRecording();`);
      },
      stop: async () => {
        await driver.execute(`const s = ${store}; s.requestStopRecording(); s.confirmStopRecording();`);
        await setAutosaveEvery(30);
      },
    },
    {
      name: 'Saves',
      // The Save button's press where it is shown, else what it does.
      start: () => driver.execute(`const s = ${store};
        const save = () => {
          const button = document.querySelector('.header-btn.save-btn');
          if (button) return button.click();
          s.save({ askForPath: true }).then(() => ${app}.$pinia._s.get('autosave').clearAutosave());
        };
        window.__saving = setInterval(() => { if (!s.isSaving) save(); }, 50);`),
      stop: () => driver.execute('clearInterval(window.__saving);'),
    },
    {
      name: 'SAVE_PLAYLIST every 200 ms',
      start: async () => {
        const saver = await openWebSocket(port, 'http://localhost');
        const asking = setInterval(() => saver.send(JSON.stringify({ type: 'SAVE_PLAYLIST' })), 200);
        cases.stopSaver = () => {
          clearInterval(asking);
          saver.close();
        };
      },
      stop: async () => cases.stopSaver(),
    },
  ];

  const longestGap = await watchPageThread(driver);
  const rows = [];
  for (const every of [1000, 250]) {
    for (const c of cases) {
      step(`${c.name}, a start every ${every} ms`);
      await c.start();
      const written = [...writes.values()];
      await longestGap();
      const result = await measure(every);
      result.gap = await longestGap();
      await c.stop();
      const [saves, autosaves] = [...writes.values()].map((n, i) => n - written[i]);
      rows.push({ ...result, name: c.name, rate: every === 1000 ? 'one a second' : 'four a second', saves, autosaves });
      await idle();
      await sleep(2000);
    }
  }
  console.log(`load: ${execFileSync('uptime', { encoding: 'utf8' }).trim()}`);
  console.log(`set: 2,000 tracks, ${(bytes / 1e6).toFixed(1)} MB; ${seconds} s a case; the ${view} view shown`);
  for (const r of rows) {
    console.log(`${r.rate}, ${r.name}: ${r.starts} starts, median ${Math.round(r.median)} ms, p99 ${Math.round(r.p99)} ms, ` +
      `largest ${Math.round(r.max)} ms (${Math.round(r.toPage)} ms of it to the page), the page's longest gap ${r.gap} ms; ` +
      `files written: ${r.saves} saves, ${r.autosaves} autosaves`);
  }
  const over = rows.filter((r) => r.p99 > 100);
  const worst = rows.reduce((a, b) => (b.p99 > a.p99 ? b : a));
  console.log(over.length === 0
    ? `verdict: track start to overlay p99 within 100 ms in every case, at one and at four starts a second (largest p99 ${Math.round(worst.p99)} ms: ${worst.name}, ${worst.rate})`
    : `verdict: track start to overlay p99 NOT within 100 ms: ${over.map((r) => `${r.name}, ${r.rate} (${Math.round(r.p99)} ms)`).join('; ')}`);
  overlay.close();
} finally {
  stopWatches();
  await driver.quit();
  await removeHome(home);
}
