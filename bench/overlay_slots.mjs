// Time for a browser source to get back into an overlay whose client slots were taken by idle
// connections, with the server's real ping clock (a ping after 15 s of silence, closed at 30 s).
//
//   node bench/overlay_slots.mjs build/tests/services/websocket/tkm-overlay-harness
//
// Starts the real server, fills all 20 slots with clients that finish the handshake and then never
// read nor send, keeps 19 upgrade requests whose head never ends (renewed whenever the server
// closes one), then lets a `ws` client try every 250 ms and prints how long it took to get in.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import net from 'node:net';
import WebSocket from 'ws';

const harness = process.argv[2];
if (!harness) {
  console.error('usage: node bench/overlay_slots.mjs PATH/TO/tkm-overlay-harness');
  process.exit(2);
}
const server = spawn(harness, ['0'], { stdio: ['pipe', 'pipe', 'ignore'] });
const port = await new Promise((resolve) => {
  createInterface({ input: server.stdout }).on('line', (line) => {
    if (line.includes('"ws:server-status"')) resolve(JSON.parse(line).payload.port);
  });
});

const head =
  `GET /tkm HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
  'Origin: http://localhost\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n';

function silentClient() {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => socket.write(head));
    socket.once('data', (bytes) => {
      if (!bytes.toString().startsWith('HTTP/1.1 101 ')) reject(new Error('not admitted'));
      socket.pause(); // never reads again, never answers a ping
      resolve(socket);
    });
    socket.on('error', () => {});
  });
}

let stopped = false;
function unfinishedHead() {
  const socket = net.connect(port, '127.0.0.1', () =>
    socket.write(`GET /tkm HTTP/1.1\r\nUpgrade: websocket\r\nOrigin: http://localhost\r\n`),
  );
  socket.on('error', () => {});
  socket.on('close', () => {
    if (!stopped) unfinishedHead();
  });
  return socket;
}

const silent = [];
for (let i = 0; i < 20; i++) silent.push(await silentClient());
const filled = performance.now();
const heads = Array.from({ length: 19 }, unfinishedHead);

function tryOnce() {
  return new Promise((resolve) => {
    const client = new WebSocket(`ws://127.0.0.1:${port}/tkm`, { origin: 'http://localhost' });
    client.on('open', () => resolve(client));
    client.on('error', () => resolve(null));
  });
}
let attempts = 0;
let client = null;
while (!client) {
  attempts++;
  client = await tryOnce();
  if (!client) await new Promise((r) => setTimeout(r, 250));
}
const seconds = ((performance.now() - filled) / 1000).toFixed(1);
console.log(`a real client got in ${seconds} s after 20 silent clients took every slot (${attempts} attempts)`);
stopped = true;
client.close();
for (const socket of [...silent, ...heads]) socket.destroy();
server.stdin.end();
