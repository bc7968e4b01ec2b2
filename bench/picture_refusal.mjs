// Picture dialog benchmark in the real window under Xvfb (not a test): how soon a small file
// declaring a huge picture is refused, and how soon a track started meanwhile reaches a real
// overlay client, next to a picture within the bound taken the same way (the anchor).
//
//   unshare -n bash -c 'ip link set lo up && xvfb-run -a -s "-screen 0 1920x1080x24" \
//     node bench/picture_refusal.mjs build/src/lib/tracklume-automation [runs]'
//
// Each run chooses the file in the first row's picture dialog, starts the second row's track
// at once, and times the dialog's outcome (its error, or its closing with the picture taken)
// and the start's arrival on the overlay. The peak memory of the web process is read after
// each case.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { crc32, deflateSync } from 'node:zlib';
import { Driver, ELEMENT, isolatedHome, overlayClient, removeHome, until } from '../tests/lib/webdriver.mjs';

const binary = process.argv[2];
const runs = Number(process.argv[3] ?? 10);
const fixtures = mkdtempSync(join(tmpdir(), 'tkm-bench-pictures-'));
const stores = "const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;";

/** A PNG of the given size and bit depth, every pixel black: `depth` 1 gives a file of kilobytes. */
function png(name, width, height, depth) {
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const framed = Buffer.alloc(body.length + 8);
    framed.writeUInt32BE(data.length, 0);
    body.copy(framed, 4);
    framed.writeUInt32BE(crc32(body), body.length + 4);
    return framed;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([depth, 0, 0, 0, 0], 8);
  const rows = Buffer.alloc((1 + Math.ceil((width * depth) / 8)) * height);
  const path = join(fixtures, name);
  writeFileSync(path, Buffer.concat([Buffer.from('\x89PNG\r\n\x1a\n', 'latin1'), chunk('IHDR', header), chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]));
  return path;
}

const cases = [
  ['23000 x 23000 px (refused)', png('huge.png', 23_000, 23_000, 1)],
  ['2000 x 2000 px (taken, the anchor)', png('within.png', 2_000, 2_000, 8)],
];

const { home, env } = isolatedHome('tkm-bench-pictures-');
const driver = await Driver.start(env);
await driver.newSession(binary);
await driver.waitFor("return !!document.querySelector('.add-track-btn') && !document.querySelector('.loading');", 20000);
const status = await driver.overlayServer();
const arrivals = [];
const overlay = await overlayClient(status.port, (tracks) => arrivals.push({ at: performance.now(), tracks }));

const program = execFileSync('ps', ['-o', 'pid=', '--ppid', String(driver.child.pid)], { encoding: 'utf8' }).trim().split('\n')[0].trim();
const webProcess = () =>
  execFileSync('ps', ['-o', 'pid=,comm=', '--ppid', program], { encoding: 'utf8' })
    .split('\n')
    .map((line) => line.trim().split(/\s+/))
    .find(([, name]) => name?.startsWith('WebKitWebProc'))?.[0]; // the name is cut at 15 characters
const peakMiB = () => {
  const status = readFileSync(`/proc/${webProcess()}/status`, 'utf8');
  return Math.round(Number(status.match(/VmHWM:\s+(\d+)/)[1]) / 1024);
};

const row = (i) => ({ id: `p${i}`, title: `Picture ${i}`, artist: '', deckId: 'deck-1', order: i + 1, isPlaying: false, playHistory: [] });
const playlist = { id: 'bench', name: 'Bench', version: '0.7.1', createdAt: '2026-03-14T20:00:00.000Z', updatedAt: '2026-03-14T20:00:00.000Z', tracks: [row(0), row(1)] };

async function click(css) {
  const element = await driver.findElement(css);
  await driver.request('POST', driver.s(`/element/${element[ELEMENT]}/click`), {});
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
console.log(`| file | size | outcome: median | outcome: largest | track start on the overlay: median | largest | web process peak |`);
console.log('|---|---|---|---|---|---|---|');
for (const [name, path] of cases) {
  const outcome = [];
  const started = [];
  for (let run = 0; run < runs; run += 1) {
    await driver.execute(`${stores} pinia._s.get('playlist').loadPlaylist(arguments[0]);`, playlist);
    await driver.waitFor("return document.querySelectorAll('.reorder-item').length === 2;");
    await click('.reorder-item:first-child .track-image');
    await driver.waitFor("return !!document.querySelector('.image-dialog input[type=file]');");
    const input = await driver.findElement('.image-dialog input[type=file]');
    const before = arrivals.length;
    await driver.request('POST', driver.s(`/element/${input[ELEMENT]}/value`), { text: path });
    const chosen = performance.now();
    await driver.execute(`${stores} pinia._s.get('playlist').startPlaying('p1');`);
    await driver.waitFor("return !!document.querySelector('.image-dialog .error-text') || !document.querySelector('.image-dialog');", 60000);
    outcome.push(performance.now() - chosen);
    const arrival = await until(() => arrivals.slice(before).find(({ tracks }) => tracks.length === 1), 'the track start', 60000);
    started.push(arrival.at - chosen);
    if (await driver.execute("return !!document.querySelector('.image-dialog');")) await click('.image-dialog .modal-actions button');
    await driver.execute(`${stores} pinia._s.get('playlist').stopPlaying('p1');`);
  }
  const ms = (value) => `${Math.round(value)} ms`;
  const size = `${Math.round(readFileSync(path).length / 1024)} KiB`;
  console.log(`| ${name} | ${size} | ${ms(median(outcome))} | ${ms(Math.max(...outcome))} | ${ms(median(started))} | ${ms(Math.max(...started))} | ${peakMiB()} MiB |`);
}

overlay.close();
await driver.quit();
await removeHome(home);
