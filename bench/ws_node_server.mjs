// A small broadcast server with Node's `ws` package, driven by tkm_bench_websocket through
// standard input. It builds the same PLAYING_UPDATE texts and stamps them like the native bench.
//   stdout: "port P" once listening, "clients N" whenever the count changes, "sent" after a run.
//   stdin:  "latency COUNT RATE" (paced sends) or "burst COUNT" (as fast as the event loop goes),
//           "quit".
import { createInterface } from 'node:readline';
import { WebSocketServer } from 'ws';

const imageBytes = Number(process.argv[2] ?? 4096);
const server = new WebSocketServer({ host: '127.0.0.1', port: 0, perMessageDeflate: false });
server.on('listening', () => console.log(`port ${server.address().port}`));
server.on('connection', (socket) => {
  console.log(`clients ${server.clients.size}`);
  socket.on('close', () => console.log(`clients ${server.clients.size}`));
});

const image = 'data:image/jpeg;base64,' + 'A'.repeat(imageBytes);
function text(seq) {
  const stamp = process.hrtime.bigint(); // CLOCK_MONOTONIC, like std::chrono::steady_clock
  const track = (n) => ({
    id: `track-${n}`,
    title: n === 1 ? `s=${seq} t=${stamp}` : 'Second title',
    artist: 'Artist',
    image,
    deckName: `Vinyl ${n}`,
    qrCodeUrl: 'https://qr.example/v1/create-qr-code/?size=200x200&data=https%3A%2F%2Fexample.com',
  });
  return JSON.stringify({ type: 'PLAYING_UPDATE', payload: { tracks: [track(1), track(2)] } });
}
function broadcast(seq) {
  const message = text(seq);
  for (const client of server.clients) client.send(message);
}

function latency(count, rate) {
  const interval = 1e9 / rate;
  const start = process.hrtime.bigint();
  let sent = 0;
  const tick = () => {
    const elapsed = Number(process.hrtime.bigint() - start);
    while (sent < count && elapsed >= sent * interval) broadcast(sent++);
    if (sent < count) setImmediate(tick);
    else console.log('sent');
  };
  tick();
}
function burst(count) {
  let sent = 0;
  const tick = () => {
    for (let i = 0; i < 64 && sent < count; ++i) broadcast(sent++);
    if (sent < count) setImmediate(tick);
    else console.log('sent');
  };
  tick();
}

createInterface({ input: process.stdin }).on('line', (line) => {
  const [command, a, b] = line.trim().split(/\s+/);
  if (command === 'latency') latency(Number(a), Number(b));
  else if (command === 'burst') burst(Number(a));
  else if (command === 'quit') process.exit(0);
});
