// Picture dialog benchmark in the real window under Xvfb (not a test): while a file is chosen
// in a track's picture dialog, the longest the page's thread is held, how soon a track started
// meanwhile reaches a real overlay client, and how soon the dialog takes the picture or refuses
// it. The anchor is the same session with no picture chosen: the dialog open and the track
// started alone.
//
//   unshare -n bash -c 'ip link set lo up && xvfb-run -a -s "-screen 0 1920x1080x24" \
//     node bench/picture_refusal.mjs build/src/lib/tracklume-automation build/tests/image/tkm-picture-files [runs] [alone]'
//
// Each run opens the first row's picture dialog, starts a probe on the page's thread (a chain of
// zero-delay timers: the longest gap between two of them is the longest the thread was held,
// plus the timer's own few milliseconds), chooses the file, starts the second row's track at
// once, and times the dialog's outcome (its error, or its closing with the picture taken) and
// the start's arrival on the overlay. The peak memory of the web process is read after each case.
// With `alone`, no track is started: the probe then holds what the picture alone costs the page.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir, loadavg } from 'node:os';
import { join } from 'node:path';
import { crc32, deflateSync } from 'node:zlib';
import { Driver, ELEMENT, isolatedHome, overlayClient, removeHome, until } from '../tests/lib/webdriver.mjs';

const binary = process.argv[2];
const pictureFiles = process.argv[3];
const runs = Number(process.argv[4] ?? 10);
const startsTrack = process.argv[5] !== 'alone';
const fixtures = mkdtempSync(join(tmpdir(), 'tkm-bench-pictures-'));
const stores = "const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;";
execFileSync(pictureFiles, [fixtures]);

const chunk = (type, data) => {
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const framed = Buffer.alloc(body.length + 8);
  framed.writeUInt32BE(data.length, 0);
  body.copy(framed, 4);
  framed.writeUInt32BE(crc32(body), body.length + 4);
  return framed;
};

/** A PNG of the given header (`depth`-bit grey, or 8-bit RGB) over the given filtered rows. */
function png(width, height, depth, colour, rows) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([depth, colour, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from('\x89PNG\r\n\x1a\n', 'latin1'), chunk('IHDR', header), chunk('IDAT', deflateSync(rows, { level: 1 })), chunk('IEND', Buffer.alloc(0))]);
}

function file(name, bytes) {
  const path = join(fixtures, name);
  writeFileSync(path, bytes);
  return path;
}

/** A cursor holding one PNG picture, of the sizes its directory entry can name. */
function cursor(pngFile) {
  const head = Buffer.from([0, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 22, 0, 0, 0]);
  head.writeUInt32LE(pngFile.length, 14);
  return Buffer.concat([head, pngFile]);
}

// A 400x400 JPEG of gradients whose frame header is made to say 7000x7000.
const jpeg400 = join(fixtures, 'real400.jpg');
execFileSync('/usr/bin/convert-im6.q16', ['-size', '400x400', 'gradient:red-blue', jpeg400]);
const lyingJpeg = Buffer.from(readFileSync(jpeg400));
for (let at = 2; at + 9 < lyingJpeg.length; at += 2 + lyingJpeg.readUInt16BE(at + 2)) {
  if (lyingJpeg[at + 1] >= 0xc0 && lyingJpeg[at + 1] <= 0xc2) {
    lyingJpeg.writeUInt16BE(7000, at + 5);
    lyingJpeg.writeUInt16BE(7000, at + 7);
    break;
  }
}
const sparse = (width, height) => png(width, height, 1, 0, Buffer.alloc((1 + Math.ceil(width / 8)) * height));

// Grain that deflate cannot shrink: a body of tens of megabytes to hand over.
function noisePng(width, height) {
  const rows = Buffer.alloc((1 + width * 3) * height);
  let state = 7;
  for (let i = 0; i < rows.length; i += 1) {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    rows[i] = i % (1 + width * 3) === 0 ? 0 : state & 0xff;
  }
  return png(width, height, 8, 2, rows);
}

const cases = [
  ['no picture chosen (the anchor)', null],
  ['49 MP JPEG photo (taken)', join(fixtures, 'photo-49mp.jpg')],
  ['4000 x 4000 PNG of grain (taken)', file('grain.png', noisePng(4000, 4000))],
  ['PNG of a hundred bytes saying 7000 x 7000', file('lying.png', png(7000, 7000, 8, 2, Buffer.alloc(40)))],
  ['400 x 400 JPEG saying 7000 x 7000', file('lying.jpg', lyingJpeg)],
  ['23000 x 23000 PNG (refused)', file('huge.png', sparse(23_000, 23_000))],
  ['AVIF saying 64 x 64 over 16384 x 16384 frames', join(fixtures, 'frame-huge.avif')],
  ['AVIF whose brand is past byte 48 (taken)', join(fixtures, 'brand-late.avif')],
  ['CUR holding a 10000 x 6000 PNG', file('huge.cur', cursor(sparse(10_000, 6_000)))],
];

const { home, env } = isolatedHome('tkm-bench-pictures-');
const driver = await Driver.start(env);
await driver.newSession(binary);
await driver.waitFor("return !!document.querySelector('.add-track-btn') && !document.querySelector('.loading');", 20000);
// The desktop's language decides the first one: the outcomes are read from the English texts.
await driver.execute(`${stores} pinia._s.get('config').setLanguage('en');`);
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

const startProbe = () =>
  driver.execute(`const probe = (window.__probe = { longest: 0, last: performance.now(), running: true });
    const tick = () => {
      const now = performance.now();
      probe.longest = Math.max(probe.longest, now - probe.last);
      probe.last = now;
      if (probe.running) setTimeout(tick, 0);
    };
    setTimeout(tick, 0);`);
const stopProbe = () => driver.execute('window.__probe.running = false; return window.__probe.longest;');

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${Math.round(value)} ms`;
console.log(`uptime: ${execFileSync('uptime', { encoding: 'utf8' }).trim()} (load ${loadavg().map((v) => v.toFixed(1)).join(', ')})`);
console.log('| file | size | outcome | outcome: median | largest | longest hold of the page\'s thread: median | largest | track start on the overlay: median | largest | web process peak |');
console.log('|---|---|---|---|---|---|---|---|---|---|');
for (const [name, path] of cases) {
  const outcome = [];
  const started = [];
  const held = [];
  let verdict = '';
  for (let run = 0; run < runs; run += 1) {
    await driver.execute(`${stores} pinia._s.get('playlist').loadPlaylist(arguments[0]);`, playlist);
    await driver.waitFor("return document.querySelectorAll('.reorder-item').length === 2;");
    await click('.reorder-item:first-child .track-image');
    await driver.waitFor("return !!document.querySelector('.image-dialog input[type=file]');");
    const input = await driver.findElement('.image-dialog input[type=file]');
    await startProbe();
    const before = arrivals.length;
    const chosen = performance.now();
    if (path !== null) await driver.request('POST', driver.s(`/element/${input[ELEMENT]}/value`), { text: path });
    const startedAt = performance.now();
    if (startsTrack) await driver.execute(`${stores} pinia._s.get('playlist').startPlaying('p1');`);
    if (path !== null) {
      await driver.waitFor("return !!document.querySelector('.image-dialog .error-text') || !document.querySelector('.image-dialog');", 60000);
      outcome.push(performance.now() - chosen);
      verdict = (await driver.execute("return document.querySelector('.image-dialog .error-text')?.textContent ?? 'taken';")) ?? '';
    }
    if (startsTrack) {
      const arrival = await until(() => arrivals.slice(before).find(({ tracks }) => tracks.length === 1), 'the track start', 60000);
      started.push(arrival.at - startedAt);
    }
    held.push(await stopProbe());
    if (await driver.execute("return !!document.querySelector('.image-dialog');")) await click('.image-dialog .modal-actions button');
    await driver.execute(`${stores} pinia._s.get('playlist').stopPlaying('p1');`);
  }
  const size = path === null ? '' : `${Math.round(readFileSync(path).length / 1024)} KiB`;
  const outcomeText = path === null ? '' : verdict === 'taken' ? 'taken' : verdict.startsWith('This picture is too large') ? 'too large' : 'not a picture';
  const startTimes = startsTrack ? [ms(median(started)), ms(Math.max(...started))] : ['', ''];
  const outcomeTimes = path === null ? ['', ''] : [ms(median(outcome)), ms(Math.max(...outcome))];
  console.log(`| ${name} | ${size} | ${outcomeText} | ${outcomeTimes.join(' | ')} | ${ms(median(held))} | ${ms(Math.max(...held))} | ${startTimes.join(' | ')} | ${peakMiB()} MiB |`);
}

overlay.close();
await driver.quit();
await removeHome(home);
