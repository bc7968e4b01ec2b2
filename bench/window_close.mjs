// Closing the real window with unsaved work (not a test): the test build of the program under
// Xvfb through WebKitWebDriver, closed as a window manager closes it (WM_DELETE_WINDOW, the
// tkm_x11_close helper).
//
//   unshare -n bash -c '. scripts/node-env.sh && tkm_require_node && ip link set lo up && \
//     xvfb-run -a -s "-screen 0 1920x1080x24" node bench/window_close.mjs \
//     build/src/lib/tracklume-automation build/tests/lib/tkm_x11_close [tracks] [picture bytes] [runs] [busy]'
//
// The set: `tracks` tracks (default 2,000) with pictures of `picture bytes` (default 30,000;
// 2,000 of them make about 60 MB), opened from a file. A title is changed, then Save is pressed
// (or not), and the window is closed 0, 100, 500 or 1,500 ms later. Measured from the close
// request: the end of the process, and the moment port 9876 can be bound again (tried every
// 5 ms). Printed with each: where the edit is afterwards (the file, autosave.json, or lost).
// The anchors, in the same run: the close of the same set with nothing unsaved, and a Save in
// the open window (the press to its write answered) of the same set. `busy` keeps every core
// busy meanwhile (one `yes` per core).
import { execFile, execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { cpus, loadavg } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver, ELEMENT, isolatedHome, removeHome, until } from '../tests/lib/webdriver.mjs';

const [binary, closeHelper] = process.argv.slice(2, 4);
const trackCount = Number(process.argv[4] ?? 2000);
const pictureBytes = Number(process.argv[5] ?? 30_000);
const runs = Number(process.argv[6] ?? 2);
const busy = process.argv[7] === 'busy';
if (!binary || !closeHelper) {
  console.error('usage: node bench/window_close.mjs PATH/TO/tracklume-automation PATH/TO/tkm_x11_close [tracks] [picture bytes] [runs] [busy]');
  process.exit(2);
}

const { home, env, configDir } = isolatedHome('tkm-bench-close-');
const sets = join(home, 'sets');
mkdirSync(sets, { recursive: true });
const setFile = join(sets, 'big.json');
const autosaveFile = join(configDir, 'autosave.json');
const store = "document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('playlist')";

const picture = 'data:image/jpeg;base64,' + 'A'.repeat(pictureBytes);
const setText = JSON.stringify({
  id: 'bench', name: 'Big set', version: '1', createdAt: '2026-03-14T20:00:00.000Z', updatedAt: '2026-03-14T20:00:00.000Z',
  tracks: Array.from({ length: trackCount }, (_, i) => ({
    id: `t${i}`, title: `Track ${i}`, artist: 'Artist', deckId: 'deck-1', order: i + 1, isPlaying: false,
    playHistory: [], imageBase64: picture,
  })),
});

const titleIn = (file) => {
  try {
    const record = JSON.parse(readFileSync(file, 'utf8'));
    return (record.playlist ?? record).tracks[0].title;
  } catch {
    return null;
  }
};

// Whether 9876 can be bound now (the program's overlay server has let it go).
function portFree() {
  return new Promise((resolve) => {
    const server = createServer();
    server.once('error', () => resolve(false));
    server.listen({ host: '127.0.0.1', port: 9876, exclusive: true }, () => server.close(() => resolve(true)));
  });
}

const alive = (pid) => {
  try {
    return !/^\d+ \([^)]*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
};

// A program with the set open, a title changed (unless `edit` is false) and Save pressed (when `save`).
async function openSet({ edit, save }, label) {
  rmSync(autosaveFile, { force: true });
  writeFileSync(setFile, setText);
  const driver = await Driver.start(env);
  await driver.newSession(binary);
  await driver.waitFor(`return !!document.querySelector('.save-btn') && !!${store};`, 30000);
  await driver.waitFor("return document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.has('autosave');", 30000);
  await driver.executeAsync(
    `const [path, done] = arguments;
     window.__TRACKLUME__.invoke('load_playlist', { path }).then((record) => { ${store}.loadPlaylist(record, path); done(true); });`,
    setFile,
  );
  const program = Number(execFileSync('ps', ['-o', 'pid=', '--ppid', String(driver.child.pid)], { encoding: 'utf8' }).trim());
  if (edit) await driver.execute(`${store}.updateTrack('t0', { title: arguments[0] });`, label);
  if (save) {
    const button = await driver.findElement('.save-btn');
    await driver.request('POST', driver.s(`/element/${button[ELEMENT]}/click`), {});
  }
  return { driver, program };
}

// Closes the window `delay` ms after the set was prepared; the times from the close request.
async function closeAfter(setup, delay, label) {
  const { driver, program } = await openSet(setup, label);
  await sleep(delay);
  const asked = performance.now();
  await new Promise((resolve, reject) =>
    execFile(closeHelper, ['Tracklume', '15000'], (error) => (error ? reject(error) : resolve())));
  let portAt = null;
  let endAt = null;
  while (endAt === null || portAt === null) {
    if (portAt === null && (await portFree())) portAt = performance.now() - asked;
    if (endAt === null && !alive(program)) endAt = performance.now() - asked;
    if (performance.now() - asked > 60_000) break;
    await sleep(5);
  }
  await driver.quit();
  const where = titleIn(setFile) === label ? 'file' : titleIn(autosaveFile) === label ? 'autosave.json' : setup.edit ? 'LOST' : '-';
  return { end: endAt, port: portAt, where };
}

// The anchor: Save pressed in the open window, to its write answered (the page marks the set saved).
async function saveInOpenWindow(label) {
  const { driver } = await openSet({ edit: true, save: false }, label);
  const pressed = performance.now();
  const button = await driver.findElement('.save-btn');
  await driver.request('POST', driver.s(`/element/${button[ELEMENT]}/click`), {});
  await until(() => driver.execute(`return !${store}.isSaving && !${store}.isDirty;`), 'the save', 120_000);
  const written = performance.now() - pressed;
  await driver.quit();
  if (titleIn(setFile) !== label) throw new Error('the Save in the open window did not write the edit');
  return written;
}

const loads = [loadavg()[0]];
const hogs = busy ? cpus().map(() => spawn('yes', [], { stdio: 'ignore' })) : [];
const ms = (value) => (value === null ? 'never' : `${Math.round(value)} ms`);
try {
  if (busy) await sleep(5000);
  console.log(`set: ${trackCount} tracks, ${(setText.length / 1e6).toFixed(1)} MB; ${busy ? `every core busy (${hogs.length} yes)` : 'machine as it is'}`);
  let n = 0;
  for (let run = 1; run <= runs; run++) {
    const nothing = await closeAfter({ edit: false, save: false }, 0, `Nothing ${run}`);
    console.log(`run ${run} nothing unsaved          : end ${ms(nothing.end)}, port free ${ms(nothing.port)}`);
    console.log(`run ${run} Save in the open window  : written ${ms(await saveInOpenWindow(`Open ${run}`))}`);
    for (const save of [true, false]) {
      for (const delay of [0, 100, 500, 1500]) {
        const r = await closeAfter({ edit: true, save }, delay, `Edit ${++n}`);
        console.log(`run ${run} ${save ? 'Save' : 'edit'}, close after ${String(delay).padStart(4)} ms: end ${ms(r.end)}, port free ${ms(r.port)}, the edit: ${r.where}`);
        loads.push(loadavg()[0]);
      }
    }
  }
  console.log(`load average (1 min) during the runs: ${Math.min(...loads).toFixed(1)}-${Math.max(...loads).toFixed(1)}`);
} finally {
  for (const hog of hogs) hog.kill();
  if (existsSync(home)) await removeHome(home);
}
