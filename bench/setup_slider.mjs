// Overlay-settings benchmark (not a test): the built interface in headless Chromium drags the
// setup view's background-opacity slider through 200 steps, one per frame, while a 2 MB
// custom font is the title and artist font. Every overlay payload goes out through the real
// overlay server (tkm-overlay-harness) to a real `ws` client. Measured: the time from the
// last step to the arrival of the last CONFIG_UPDATE, the payloads built and the font reads.
// The anchor is the same drag in the same run with system fonts only (no font data at all).
//
//   cd frontend && npm run build && cd .. && node bench/setup_slider.mjs [runs] [harness]
//
// The page's bridge posts broadcast_overlay_config and get_font_base64 to the bench's own
// server, as the window posts commands to its shell: the one hands the payload to the
// harness, the other reads and encodes the font file, as the native commands do.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';
import { createRequire } from 'node:module';
import { Worker } from 'node:worker_threads';

const root = resolve(import.meta.dirname, '..');
const runs = Number(process.argv[2] ?? 5);
const harnessPath = resolve(process.argv[3] ?? join(root, 'build/tests/services/websocket/tkm-overlay-harness'));
const dist = join(root, 'frontend/dist');
const STEPS = 200;
const FONT_BYTES = 2 * 1024 * 1024;
const now = () => performance.timeOrigin + performance.now();

// ---- a 2 MB font file: a real face with padding after its tables
const fontDir = mkdtempSync(join(tmpdir(), 'tkm-bench-font-'));
const fontFile = join(fontDir, 'Big_Font.ttf');
const face = readFileSync('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf');
writeFileSync(fontFile, Buffer.concat([face, Buffer.alloc(FONT_BYTES - face.length)]));

// ---- the overlay server and its client
const harness = spawn(harnessPath, ['0'], { stdio: ['pipe', 'pipe', 'inherit'] });
const harnessLines = createInterface({ input: harness.stdout });
const waiting = [];
const ready = new Promise((resolvePort) => {
  harnessLines.on('line', (line) => {
    if (!line.startsWith('{')) return;
    const message = JSON.parse(line);
    if (message.event === 'ws:server-status') resolvePort(message.payload.port);
    if (message.done || message.error) waiting.shift()?.(message);
  });
});
function toHarness(line) {
  return new Promise((done) => {
    waiting.push(done);
    harness.stdin.write(`${line}\n`);
  });
}
const port = await ready;
// The client runs on its own thread, as an overlay runs in its own process: reading and
// parsing megabyte messages must not hold up the bench's server.
const received = [];
const client = new Worker(
  `const { parentPort, workerData } = require('node:worker_threads');
   const WebSocket = require(workerData.ws);
   const socket = new WebSocket(workerData.url);
   socket.on('open', () => parentPort.postMessage({ open: true }));
   socket.on('message', (data) => {
     const message = JSON.parse(String(data));
     if (message.type === 'CONFIG_UPDATE') {
       parentPort.postMessage({ at: performance.timeOrigin + performance.now(), opacity: message.payload.backgroundOpacity });
     }
   });
   parentPort.on('message', () => socket.close());`,
  { eval: true, workerData: { ws: createRequire(import.meta.url).resolve('ws'), url: `ws://127.0.0.1:${port}/tkm` } },
);
await new Promise((open) => {
  client.on('message', (message) => {
    if (message.open) open();
    else received.push(message);
  });
});

// ---- the built interface, served as the window serves it
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png', '.jpg': 'image/jpeg', '.woff2': 'font/woff2', '.woff': 'font/woff' };
if (!existsSync(join(dist, 'index.html'))) throw new Error('Build the interface first (cd frontend && npm run build)');
const server = createServer((req, res) => {
  if (req.method === 'POST' && req.url?.startsWith('/__native/')) {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', async () => {
      const answer = await native(req.url.slice('/__native/'.length), Buffer.concat(chunks).toString('utf8'));
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(answer));
    });
    return;
  }
  const path = normalize(decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname));
  let file = join(dist, path);
  if (!file.startsWith(dist) || !existsSync(file) || path.endsWith('/')) file = join(dist, 'index.html');
  res.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' });
  res.end(readFileSync(file));
});
await new Promise((listening) => server.listen(0, '127.0.0.1', listening));
const origin = `http://127.0.0.1:${server.address().port}`;

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
});

function configWith(family) {
  return {
    language: 'en', theme: 'dark', websocketPort: 9876, recentPlaylists: [], sidebarCollapsed: false, autoSaveInterval: 30,
    decks: [{ id: 'deck-1', name: 'Vinyl 1', type: 'vinyl', order: 1 }],
    overlay: { backgroundColor: '#000000', textColor: '#ffffff', fontFamily: 'sans-serif', fontSize: 18, titleFontFamily: family, artistFontFamily: family, animation: 'fade', animationDuration: 500, elementSize: 60, showDeckBadge: true, showQrCode: true, showImage: true },
  };
}

// The page's bridge: fixed answers, and the two calls that reach the native side, sent as
// the window sends commands: a POST of the JSON arguments to its own origin.
function pageBridge(config) {
  const w = window;
  w.__counts = { payloads: 0, fontReads: 0 };
  const native = async (cmd, args) => {
    const response = await fetch(`/__native/${cmd}`, { method: 'POST', body: JSON.stringify(args) });
    return response.json();
  };
  w.__TRACKLUME__ = {
    async invoke(cmd, args) {
      if (cmd === 'broadcast_overlay_config') {
        w.__counts.payloads += 1;
        return native(cmd, args);
      }
      if (cmd === 'get_font_base64') {
        w.__counts.fontReads += 1;
        return native(cmd, args);
      }
      if (cmd === 'load_config') return config;
      if (cmd === 'list_fonts') return [{ name: 'Big Font', filename: 'Big_Font.ttf' }];
      if (cmd === 'get_ws_status') return { ready: false, port: 9876, connected_clients: 0 };
      return null;
    },
    async listen() {
      return async () => undefined;
    },
  };
}

// What the native commands do: read and encode the font file; parse the arguments and
// hand the payload to the overlay server.
async function native(cmd, body) {
  if (cmd === 'get_font_base64') return `data:font/ttf;base64,${readFileSync(fontFile).toString('base64')}`;
  // The body is {"payload":…}; it goes on as it came, so that the overlay server is the one
  // that reads it, as in the window.
  await toHarness(`{"call":"broadcast_overlay_config",${body.slice(1)}`);
  return null;
}

async function dragOnce(family) {
  const context = await browser.newContext();
  const page = await context.newPage();
  page.setDefaultTimeout(120_000);
  await page.addInitScript(pageBridge, configWith(family));
  await page.goto(`${origin}/setup`);
  await page.waitForSelector('.setup-view .opacity-slider');
  await page.waitForTimeout(500);
  const before = await page.evaluate(() => ({ ...window.__counts }));
  received.length = 0;
  // From 70 down to 0, up to 100 and back: 200 steps, each a new value, one per frame.
  const values = [];
  for (let v = 69; v >= 0; v -= 1) values.push(v);
  for (let v = 1; v <= 100; v += 1) values.push(v);
  for (let v = 99; values.length < STEPS; v -= 1) values.push(v);
  const lastStepAt = await page.evaluate(async (steps) => {
    const slider = document.querySelector('.opacity-slider');
    let at = 0;
    for (const value of steps) {
      await new Promise((frame) => requestAnimationFrame(frame));
      slider.value = String(value);
      slider.dispatchEvent(new Event('input', { bubbles: true }));
      at = performance.timeOrigin + performance.now();
    }
    return at;
  }, values);
  const last = values.at(-1);
  const deadline = Date.now() + 20000;
  while (!received.some((r) => r.opacity === last) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 5));
  await page.waitForTimeout(300);
  const after = await page.evaluate(() => ({ ...window.__counts }));
  await context.close();
  const final = received.at(-1);
  if (!final || final.opacity !== last) throw new Error(`the last CONFIG_UPDATE carried ${final?.opacity}, not ${last}`);
  return { latencyMs: final.at - lastStepAt, payloads: after.payloads - before.payloads, fontReads: after.fontReads - before.fontReads, updates: received.length };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const cases = [
  ['2 MB custom font', 'custom:Big_Font.ttf'],
  ['system fonts (anchor)', 'sans-serif'],
];
const results = Object.fromEntries(cases.map(([label]) => [label, []]));
try {
  for (let run = 0; run < runs; run += 1) {
    for (const [label, family] of cases) results[label].push(await dragOnce(family));
  }
} finally {
  await browser.close();
  await client.terminate();
  harness.stdin.end();
  server.close();
  rmSync(fontDir, { recursive: true, force: true });
}

console.log(`${STEPS} slider steps, ${runs} runs each, medians (min-max):`);
for (const [label] of cases) {
  const rs = results[label];
  const lat = rs.map((r) => r.latencyMs);
  console.log(
    `  ${label.padEnd(22)} last step -> last CONFIG_UPDATE ${median(lat).toFixed(1)} ms (${Math.min(...lat).toFixed(1)}-${Math.max(...lat).toFixed(1)}), ` +
      `payloads built ${median(rs.map((r) => r.payloads))}, CONFIG_UPDATEs received ${median(rs.map((r) => r.updates))}, font reads ${median(rs.map((r) => r.fontReads))}`,
  );
}
