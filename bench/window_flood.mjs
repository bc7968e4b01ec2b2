// Track start to overlay in the real window under one client's flood of remote commands
// (not a test): the test build of the program under Xvfb through WebKitWebDriver, its real
// overlay server, an overlay client and a flooding client (Node's `ws`) on loopback.
//
//   unshare -n bash -c 'ip link set lo up && xvfb-run -a -s "-screen 0 1920x1080x24" \
//     node bench/window_flood.mjs build/src/lib/tracklume-automation [requests] [starts]'
//
// A track start is the page's `broadcast_playing_update` call, the road the DJ's start takes
// (bridge, dispatcher, overlay lane, server); its latency runs from the call in the page to the
// overlay client's receipt (both on this machine's clock, in milliseconds). Measured:
// - alone (the anchor): `starts` starts, 25 ms apart;
// - while one client sends `requests` GET_DECK_CANDIDATES (default 20,000) as fast as it can:
//   the same starts, from the moment the flood is sent.
// Also printed: the requests the page took and those the server refused.
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver, isolatedHome, openWebSocket, removeHome } from '../tests/lib/webdriver.mjs';

const binary = process.argv[2];
const requests = Number(process.argv[3] ?? 20_000);
const starts = Number(process.argv[4] ?? 20);
if (!binary) {
  console.error('usage: node bench/window_flood.mjs PATH/TO/tracklume-automation [requests] [starts]');
  process.exit(2);
}

const { home, env } = isolatedHome('tkm-bench-flood-');
const driver = await Driver.start(env);
try {
  await driver.newSession(binary);
  await driver.waitFor("return document.readyState === 'complete' && !!window.__TRACKLUME__;", 15000);
  const status = await driver.invoke('get_ws_status');
  const port = status.value.port;
  await driver.executeAsync(`const done = arguments[0];
    window.__asked = 0;
    window.__TRACKLUME__.listen('ws:get-deck-candidates', () => { window.__asked += 1; }).then(() => done(true));`);

  const open = (origin) => openWebSocket(port, origin);
  const overlay = await open('http://localhost');
  const latencies = new Map();
  overlay.on('message', (data) => {
    const received = Date.now();
    const text = data.toString();
    if (!text.startsWith('{"type":"PLAYING_UPDATE"')) return;
    const id = JSON.parse(text).payload.tracks[0]?.id ?? '';
    if (id.startsWith('start-')) latencies.set(id, received - Number(id.split('-')[2]));
  });

  let run = 0;
  async function measure() {
    run += 1;
    const ids = [];
    for (let i = 0; i < starts; i++) {
      const id = await driver.execute(`const id = 'start-${run}' + String(${i}).padStart(3, '0') + '-' + Date.now();
        window.__TRACKLUME__.invoke('broadcast_playing_update', { tracks: [{ id, title: 'T', artist: 'A', deckName: 'Vinyl 1' }] });
        return id;`);
      ids.push(id);
      await sleep(25);
    }
    const end = Date.now() + 60_000;
    while (ids.some((id) => !latencies.has(id)) && Date.now() < end) await sleep(20);
    const ms = ids.map((id) => latencies.get(id) ?? Infinity).sort((a, b) => a - b);
    return { median: ms[Math.floor(ms.length / 2)], max: ms[ms.length - 1] };
  }

  const alone = await measure();
  const flooder = await open(undefined);
  const ask = JSON.stringify({ type: 'GET_DECK_CANDIDATES', payload: { deck_id: 'deck-1' } });
  for (let i = 0; i < requests; i++) flooder.send(ask);
  const flooded = await measure();
  await sleep(2000);
  // Refusal lines beyond what the console queues are counted by its "lines dropped" notes.
  const lines = driver.stderr.split('\n');
  const refused = lines.filter((l) => l.startsWith('[WS] Refused from ')).length;
  const dropped = lines.map((l) => /^Console: (\d+) lines? dropped/.exec(l)).reduce((n, m) => n + (m ? Number(m[1]) : 0), 0);
  const taken = await driver.execute('return window.__asked;');
  console.log(`load ${(await import('node:os')).loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  console.log(`alone:                  median ${alone.median} ms, largest ${alone.max} ms`);
  console.log(`under ${requests} requests: median ${flooded.median} ms, largest ${flooded.max} ms`);
  console.log(`requests taken by the page: ${taken}, refusal lines: ${refused} (console lines dropped: ${dropped})`);
  overlay.close();
  flooder.close();
} finally {
  await driver.quit();
  await removeHome(home);
}
