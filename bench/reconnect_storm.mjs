// Track start to overlay in the real window while clients reconnect as fast as they can
// (not a test): the test build of the program under Xvfb through WebKitWebDriver, its real
// overlay server, an overlay client and storming clients (Node's `ws`) on loopback.
//
//   unshare -n bash -c 'ip link set lo up && . scripts/node-env.sh && tkm_require_node && \
//     xvfb-run -a -s "-screen 0 1920x1080x24" \
//     node bench/reconnect_storm.mjs build/src/lib/tracklume-automation [handshakes] [reconnects]'
//
// A track start is the page's `broadcast_playing_update` call (bridge, dispatcher, overlay lane,
// server); its latency runs from the call in the page to the overlay client's receipt. Starts
// come 25 ms apart for as long as each case lasts. Measured:
// - alone (the anchor): 40 starts;
// - a handshake storm: `handshakes` (default 3,000) connections opened and closed again, eight
//   at a time, each admitted before it closes;
// - reconnects with commands: `reconnects` (default 1,250) connections, each sending 16
//   GET_DECK_CANDIDATES before it closes, four at a time.
// Also printed: the frames the overlay client received during each case, and the most
// greetings (settings, recording status or a playing list that no start sent) it received in
// any 250 ms.
//
// Then a control surface, the only other client, presses (a STOP_DECK of a deck of its own) every
// 250 ms for 10 s: alone (the anchor), then while a local page on the 19 other client slots
// reconnects as fast as it can, each connection sending 40 GET_DECK_CANDIDATES before it closes.
// Printed: the presses the page took, those refused (each answered with COMMAND_REFUSED on the
// surface's socket), and the page's commands taken and refused.
import { setTimeout as sleep } from 'node:timers/promises';
import { loadavg } from 'node:os';
import { Driver, isolatedHome, openWebSocket, removeHome } from '../tests/lib/webdriver.mjs';

const binary = process.argv[2];
const handshakes = Number(process.argv[3] ?? 3000);
const reconnects = Number(process.argv[4] ?? 1250);
if (!binary) {
  console.error('usage: node bench/reconnect_storm.mjs PATH/TO/tracklume-automation [handshakes] [reconnects]');
  process.exit(2);
}

const { home, env } = isolatedHome('tkm-bench-storm-');
const driver = await Driver.start(env);
try {
  await driver.newSession(binary);
  await driver.waitFor("return document.readyState === 'complete' && !!window.__TRACKLUME__;", 15000);
  const port = (await driver.invoke('get_ws_status')).value.port;
  // The interface is up and has greeted: what follows is only what the cases cause.
  await sleep(1500);

  const open = () => openWebSocket(port, 'http://localhost');
  const overlay = await open();
  const latencies = new Map();
  const frames = []; // [time, type, from a start]
  overlay.on('message', (data) => {
    const received = Date.now();
    const text = data.toString();
    const type = JSON.parse(text).type;
    let start = false;
    if (type === 'PLAYING_UPDATE') {
      const id = JSON.parse(text).payload.tracks[0]?.id ?? '';
      if (id.startsWith('start-')) {
        start = true;
        latencies.set(id, received - Number(id.split('-')[2]));
      }
    }
    frames.push([received, type, start]);
  });
  await sleep(500);

  let run = 0;
  // Starts 25 ms apart until `busy` settles (at least `least` of them).
  async function measure(busy, least) {
    run += 1;
    const ids = [];
    const firstFrame = frames.length;
    let done = false;
    const finished = busy.then(() => (done = true));
    while (!done || ids.length < least) {
      const id = await driver.execute(`const id = 'start-${run}' + String(${ids.length}).padStart(4, '0') + '-' + Date.now();
        window.__TRACKLUME__.invoke('broadcast_playing_update', { tracks: [{ id, title: 'T', artist: 'A', deckName: 'Vinyl 1' }] });
        return id;`);
      ids.push(id);
      await sleep(25);
    }
    await finished;
    const end = Date.now() + 30_000;
    while (ids.some((id) => !latencies.has(id)) && Date.now() < end) await sleep(20);
    await sleep(500);
    const ms = ids.map((id) => latencies.get(id) ?? Infinity).sort((a, b) => a - b);
    const during = frames.slice(firstFrame);
    const greetings = during.filter(([, type, start]) => !start && ['CONFIG_UPDATE', 'RECORDING_STATUS', 'PLAYING_UPDATE'].includes(type));
    let most = 0;
    for (let i = 0; i < greetings.length; i++) {
      let j = i;
      while (j < greetings.length && greetings[j][0] - greetings[i][0] < 250) j++;
      most = Math.max(most, j - i);
    }
    return {
      starts: ids.length,
      median: ms[Math.floor(ms.length / 2)],
      p99: ms[Math.min(ms.length - 1, Math.floor(ms.length * 0.99))],
      max: ms[ms.length - 1],
      frames: during.length,
      greetings: greetings.length,
      most,
    };
  }

  // `count` connections, `parallel` at a time, each running `use` on its open socket.
  async function storm(count, parallel, use) {
    const started = Date.now();
    let next = 0;
    let failed = 0;
    await Promise.all(
      Array.from({ length: parallel }, async () => {
        while (next < count) {
          next += 1;
          try {
            const socket = await open();
            await use(socket);
            socket.close();
            await new Promise((resolve) => socket.once('close', resolve));
          } catch {
            failed += 1;
          }
        }
      }),
    );
    return { seconds: (Date.now() - started) / 1000, failed };
  }

  const ask = JSON.stringify({ type: 'GET_DECK_CANDIDATES', payload: { deck_id: 'deck-1' } });
  const alone = await measure(Promise.resolve(), 40);
  let stormed;
  const underStorm = await measure(
    storm(handshakes, 8, async () => undefined).then((s) => (stormed = s)),
    40,
  );
  let commanded;
  const underCommands = await measure(
    storm(reconnects, 4, async (socket) => {
      for (let i = 0; i < 16; i++) socket.send(ask);
    }).then((s) => (commanded = s)),
    40,
  );
  await sleep(2000);
  const lines = driver.stderr.split('\n');
  const refused = lines.filter((l) => l.startsWith('[WS] Refused from ')).length;
  const row = (name, r) =>
    `${name}: ${r.starts} starts, median ${r.median} ms, p99 ${r.p99} ms, largest ${r.max} ms; ` +
    `overlay frames ${r.frames}, greetings ${r.greetings} (most in 250 ms: ${r.most})`;
  console.log(`load ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  console.log(row('alone', alone));
  console.log(row(`${handshakes} handshakes in ${stormed.seconds} s (${stormed.failed} failed)`, underStorm));
  console.log(row(`${reconnects} reconnects x 16 commands in ${commanded.seconds} s (${commanded.failed} failed)`, underCommands));
  console.log(`refusal lines: ${refused}`);
  overlay.close();
  await new Promise((resolve) => overlay.once('close', resolve));

  // The surface's presses reach the page as ws:stop-deck events of its own decks.
  await driver.executeAsync(`const done = arguments[0];
    window.__pressed = [];
    window.__asked = 0;
    Promise.all([
      window.__TRACKLUME__.listen('ws:stop-deck', (e) => window.__pressed.push(e.payload.deck_id)),
      window.__TRACKLUME__.listen('ws:get-deck-candidates', () => { window.__asked += 1; }),
    ]).then(() => done(true), (e) => done(String(e)));`);
  async function surfaceCase(name, withPage) {
    const surface = await open();
    const refusedPresses = [];
    surface.on('message', (data) => {
      const message = JSON.parse(data.toString());
      if (message.type === 'COMMAND_REFUSED') refusedPresses.push(message.payload);
    });
    const refusalLines = (from = '') =>
      driver.stderr.split('\n').filter((l) => l.startsWith(`[WS] Refused from ${from}`)).length;
    const surfaceFrom = `127.0.0.1:${surface._socket.localPort} `;
    const linesBefore = refusalLines();
    const askedBefore = await driver.execute('return window.__asked;');
    const end = Date.now() + 10_000;
    let pageConnections = 0;
    let pageFailed = 0;
    const page = !withPage
      ? Promise.resolve()
      : Promise.all(
          Array.from({ length: 19 }, async () => {
            while (Date.now() < end) {
              try {
                const socket = await open();
                pageConnections += 1;
                for (let i = 0; i < 40; i++) socket.send(ask);
                socket.close();
                await new Promise((resolve) => socket.once('close', resolve));
              } catch {
                pageFailed += 1;
              }
            }
          }),
        );
    const presses = [];
    while (Date.now() < end) {
      const id = `surface-${name}-${presses.length}`;
      surface.send(JSON.stringify({ type: 'STOP_DECK', payload: { deck_id: id } }));
      presses.push(id);
      await sleep(250);
    }
    await page;
    // Every press is taken by the page or refused.
    const settle = Date.now() + 30_000;
    let taken = 0;
    while (Date.now() < settle) {
      taken = await driver.execute(`return window.__pressed.filter((id) => id.startsWith('surface-${name}-')).length;`);
      if (taken + refusalLines(surfaceFrom) >= presses.length) break;
      await sleep(100);
    }
    await sleep(1000);
    const asked = (await driver.execute('return window.__asked;')) - askedBefore;
    const refused = refusalLines(surfaceFrom);
    const pageRefused = refusalLines() - linesBefore - refused;
    surface.close();
    await new Promise((resolve) => surface.once('close', resolve));
    console.log(
      `surface ${name}: ${presses.length} presses, ${taken} taken by the page, ${refused} refused, ` +
        `${refusedPresses.length} answered as refused` +
        (refusedPresses.length ? ` (${refusedPresses[0].reason})` : '') +
        (withPage
          ? `; the page: ${pageConnections} connections (${pageFailed} not admitted), ${asked} commands taken, ${pageRefused} refused`
          : ''),
    );
  }
  await surfaceCase('alone', false);
  await surfaceCase('beside the page', true);
} finally {
  await driver.quit();
  await removeHome(home);
}
