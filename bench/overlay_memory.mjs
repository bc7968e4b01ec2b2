// Memory of the overlay server while large overlay settings go out: the real server
// (tkm-overlay-harness) sends 150 CONFIG_UPDATE messages of 3 MB (a settings payload with a
// custom font) to one `ws` client that reads them all; the harness's resident memory (VmRSS)
// is read before the first and after the client has read the last, then again after a pause.
//
//   node bench/overlay_memory.mjs [harness] [count] [megabytes]
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { WebSocket } from 'ws';

const root = fileURLToPath(new URL('..', import.meta.url));
const harnessPath = process.argv[2] ?? `${root}build/tests/services/websocket/tkm-overlay-harness`;
const count = Number(process.argv[3] ?? 150);
const megabytes = Number(process.argv[4] ?? 3);

const harness = spawn(harnessPath, ['0'], { stdio: ['pipe', 'pipe', 'inherit'] });
const lines = [];
let wake = () => {};
createInterface({ input: harness.stdout }).on('line', (line) => {
  if (line.startsWith('{')) lines.push(JSON.parse(line));
  wake();
});
async function until(probe) {
  for (;;) {
    const found = probe();
    if (found) return found;
    await new Promise((resolve) => (wake = resolve));
  }
}
const rssMiB = () => Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${harness.pid}/status`, 'utf8'))[1]) / 1024;

const { port } = (await until(() => lines.find((l) => l.event === 'ws:server-status'))).payload;
const client = new WebSocket(`ws://127.0.0.1:${port}/tkm`, { origin: 'http://localhost', maxPayload: 0 });
let received = 0;
client.on('message', () => {
  received += 1;
  wake();
});
await new Promise((resolve) => client.once('open', resolve));
await until(() => lines.find((l) => l.event === 'ws:client-connected'));

const font = 'A'.repeat(megabytes * 1024 * 1024);
const before = rssMiB();
const started = Date.now();
for (let i = 0; i < count; i++) {
  const answered = lines.length;
  harness.stdin.write(JSON.stringify({ call: 'broadcast_overlay_config', payload: { n: i, customFonts: { 'Big.ttf': font } } }) + '\n');
  await until(() => lines.slice(answered).some((l) => 'done' in l || 'error' in l));
}
await until(() => received >= count);
const after = rssMiB();
await new Promise((resolve) => setTimeout(resolve, 2000));
const later = rssMiB();
console.log(
  `${count} CONFIG_UPDATE of ${megabytes} MB read by one client in ${((Date.now() - started) / 1000).toFixed(1)} s: ` +
    `harness RSS ${before.toFixed(0)} MiB before, ${after.toFixed(0)} MiB after the last was read, ${later.toFixed(0)} MiB 2 s later`,
);
client.close();
harness.stdin.end();
harness.kill();
