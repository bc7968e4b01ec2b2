// Track start to overlay in the real window while one local client asks SAVE_PLAYLIST every
// 200 ms (not a test): the test build of the program under Xvfb through WebKitWebDriver, its
// real overlay server, an overlay client and the saving client (Node's `ws`) on loopback.
//
//   unshare -n bash -c 'ip link set lo up && xvfb-run -a -s "-screen 0 1920x1080x24" \
//     node bench/window_remote_saves.mjs build/src/lib/tracklume-automation [tracks] [seconds] [every]'
//
// The set: `tracks` tracks (default 2,000) with 32 KB pictures (63 MB with 2,000), opened from
// a file. A track start is the DJ's: the playlist store's startPlaying, one every `every` ms
// (default 250) on alternating decks; each start changes the set, so the next remote save has
// something to write. Its latency runs from the moment the bench asks the page (so that a page whose
// thread is held counts) to the overlay client's receipt of the PLAYING_UPDATE that carries it.
// Measured for `seconds` (default 30), alone (the anchor) and with the saving client. Also
// printed: the saves written, the SAVE_RESULTs and what the program wrote to disk meanwhile.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver, isolatedHome, openWebSocket, removeHome } from '../tests/lib/webdriver.mjs';

const binary = process.argv[2];
const trackCount = Number(process.argv[3] ?? 2000);
const seconds = Number(process.argv[4] ?? 30);
const every = Number(process.argv[5] ?? 250);
if (!binary) {
  console.error('usage: node bench/window_remote_saves.mjs PATH/TO/tracklume-automation [tracks] [seconds] [every]');
  process.exit(2);
}

const { home, env } = isolatedHome('tkm-bench-saves-');
const sets = join(home, 'sets');
mkdirSync(sets, { recursive: true });
const setFile = join(sets, 'big.json');
const store = "document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('playlist')";

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

const driver = await Driver.start(env);
try {
  await driver.newSession(binary);
  await driver.waitFor("return !!document.querySelector('#app')?.__vue_app__;", 20000);
  await driver.waitFor(`return !!${store};`, 20000);
  const program = execFileSync('ps', ['-o', 'pid=', '--ppid', String(driver.child.pid)], { encoding: 'utf8' }).trim();
  const written = () => Number(/write_bytes: (\d+)/.exec(readFileSync(`/proc/${program}/io`, 'utf8'))[1]);
  const picture = 'data:image/jpeg;base64,' + 'A'.repeat(32_000);
  const playlist = {
    id: 'bench', name: 'Big set', version: '1', createdAt: '2026-03-14T20:00:00.000Z', updatedAt: '2026-03-14T20:00:00.000Z',
    tracks: Array.from({ length: trackCount }, (_, i) => ({
      id: `t${i}`, title: `Track ${i}`, artist: 'Artist', deckId: i % 2 === 0 ? 'deck-1' : 'deck-2', order: i + 1,
      isPlaying: false, playHistory: [], imageBase64: picture,
    })),
  };
  writeFileSync(setFile, JSON.stringify(playlist));
  console.log(`set: ${trackCount} tracks, ${(JSON.stringify(playlist).length / 1e6).toFixed(1)} MB`);
  await driver.executeAsync(
    `const [path, done] = arguments;
     window.__TRACKLUME__.invoke('load_playlist', { path }).then((record) => { ${store}.loadPlaylist(record, path); done(true); });`,
    setFile,
  );
  const { port } = (await driver.invoke('get_ws_status')).value;

  const open = (origin) => openWebSocket(port, origin);
  const overlay = await open('http://localhost');
  const seen = new Map();
  overlay.on('message', (data) => {
    const received = Date.now();
    const text = data.toString();
    if (!text.startsWith('{"type":"PLAYING_UPDATE"')) return;
    for (const track of JSON.parse(text).payload.tracks) if (!seen.has(track.id)) seen.set(track.id, received);
  });

  let next = 0;
  async function measure() {
    const asked = new Map();
    const end = Date.now() + seconds * 1000;
    while (Date.now() < end) {
      const id = `t${next++ % trackCount}`;
      seen.delete(id);
      asked.set(id, Date.now());
      await driver.execute(`${store}.startPlaying(arguments[0]);`, id);
      await sleep(Math.max(0, every - (Date.now() - asked.get(id))));
    }
    const until = Date.now() + 30_000;
    while ([...asked.keys()].some((id) => !seen.has(id)) && Date.now() < until) await sleep(20);
    const ms = [...asked].map(([id, at]) => (seen.get(id) ?? Infinity) - at).sort((a, b) => a - b);
    return { starts: ms.length, median: percentile(ms, 50), p99: percentile(ms, 99), max: ms[ms.length - 1] };
  }

  const alone = await measure();
  const saver = await open('http://localhost');
  const results = { success: 0, failed: 0 };
  saver.on('message', (data) => {
    const message = JSON.parse(data.toString());
    if (message.type === 'SAVE_RESULT') results[message.payload?.success ? 'success' : 'failed'] += 1;
  });
  const writtenBefore = written();
  const asking = setInterval(() => saver.send(JSON.stringify({ type: 'SAVE_PLAYLIST' })), 200);
  const saving = await measure();
  clearInterval(asking);
  await sleep(3000);
  const writtenMb = (written() - writtenBefore) / 1e6;
  console.log(`load ${(await import('node:os')).loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  const row = (name, r) =>
    console.log(`${name}: ${r.starts} starts, median ${r.median} ms, p99 ${r.p99} ms, largest ${r.max} ms`);
  row('alone                   ', alone);
  row('SAVE_PLAYLIST every 200 ms', saving);
  console.log(`SAVE_RESULT: ${results.success} success, ${results.failed} failed; written to disk: ${writtenMb.toFixed(0)} MB`);
  overlay.close();
  saver.close();
} finally {
  await driver.quit();
  await removeHome(home);
}
