// A large save's own time in the real window (not a test): the test build of the program under
// Xvfb through WebKitWebDriver, a set of 2,000 tracks with a ~30 KB picture each (64 MB) opened
// from a file.
//
//   unshare -n bash -c 'ip link set lo up && . scripts/node-env.sh && tkm_require_node && \
//     xvfb-run -a -s "-screen 0 1920x1080x24" node bench/window_save_time.mjs build/src/lib/tracklume-automation [rounds] [view]'
//
// Each round changes the set (its mix name), which autosaves it at once, then clicks Save:
// timed from the change to autosave.json renamed into place, and from the click to the set's
// file renamed into place (inotify). The anchor is the same round with the text built in one
// pass: the page's `performance.now` stopped meanwhile, so the build never sees a slice end and
// never yields. Rounds alternate, `rounds` of each (default 5), after one Save that hands the
// pictures to the sender first. Also printed: the longest gap of the page's thread during each
// (bench/big_set.mjs), which a click or a track start would wait, next to its longest gap when
// left alone as long before each round (the machine's own share), and the memory of the web
// process once the set is open and after the rounds. `view` is the view shown meanwhile:
// playlist (the editor, the default; Save is its button's click) or setup (no row of the set
// drawn, so that the gaps are the save's own; Save is the store's save and the autosave's
// removal, as the button asks them).
import { existsSync, readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver, ELEMENT, removeHome, until } from '../tests/lib/webdriver.mjs';
import { benchHome, bigSet, median, openSet, store, watchPageThread, watchRenames } from './big_set.mjs';

const binary = process.argv[2];
const rounds = Number(process.argv[3] ?? 5);
const view = process.argv[4] ?? 'playlist';
if (!binary || !['playlist', 'setup'].includes(view)) {
  console.error('usage: node bench/window_save_time.mjs PATH/TO/tracklume-automation [rounds] [playlist|setup]');
  process.exit(2);
}

const folders = benchHome('tkm-bench-save-time-');
const { home, env, setFile, autosaveFile } = folders;

// The moments a file was renamed into place, by its path.
const landed = new Map();
const stopWatches = watchRenames(folders, (file) => landed.set(file, performance.now()));
async function landing(file, since) {
  await until(() => (landed.get(file) ?? -1) > since, `${file} renamed into place`, 60_000);
  return landed.get(file) - since;
}

// What the bench is doing, on standard error.
const step = (what) => process.stderr.write(`${new Date().toISOString().slice(11, 19)} ${what}\n`);

// The resident memory of the program's web process, in MB.
function webProcessMb(driver) {
  const children = (pid) => execFileSync('ps', ['-o', 'pid=,comm=', '--ppid', String(pid)], { encoding: 'utf8' })
    .trim().split('\n').filter(Boolean).map((line) => line.trim().split(/\s+/));
  const [[program]] = children(driver.child.pid);
  const [web] = children(program).find(([, name]) => name.startsWith('WebKitWebProces'));
  return Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${web}/status`, 'utf8'))[1]) / 1024;
}

const driver = await Driver.start(env);
try {
  await driver.newSession(binary);
  await driver.waitFor(`return !!document.querySelector('#app')?.__vue_app__ && !!${store};`, 20000);
  step('opening the set');
  const bytes = await openSet(driver, bigSet(2000), setFile);
  const longestGap = await watchPageThread(driver);
  const memoryOpen = webProcessMb(driver);
  const app = "document.querySelector('#app').__vue_app__.config.globalProperties";
  const saveButton = (await driver.findElement('.header-btn.save-btn'))[ELEMENT];
  const pressSave = view === 'playlist'
    ? () => driver.request('POST', driver.s(`/element/${saveButton}/click`), {})
    : () => driver.execute(`${store}.save({ askForPath: true }).then(() => ${app}.$pinia._s.get('autosave').clearAutosave());`);
  if (view === 'setup') await driver.execute(`return ${app}.$router.push('/setup');`);
  const settled = () => driver.waitFor(`return !${store}.isSaving && !${store}.isDirty;`, 60_000);
  await until(() => !existsSync(autosaveFile), 'no autosave after opening', 10_000);

  let round = 0;
  async function measure(onePass) {
    round += 1;
    step(`round ${round}${onePass ? ', one pass' : ''}`);
    if (onePass) await driver.execute('window.__pageNow = performance.now; const stopped = performance.now(); performance.now = () => stopped;');
    // The anchor of the gaps: the page left alone as long as a save takes.
    await longestGap();
    await sleep(700);
    const idleGap = await longestGap();
    let since = performance.now();
    await driver.execute(`${store}.setMixName(arguments[0]);`, `Round ${round}`);
    const autosave = await landing(autosaveFile, since);
    const autosaveGap = await longestGap();
    await sleep(200);
    await longestGap();
    since = performance.now();
    await pressSave();
    const save = await landing(setFile, since);
    const saveGap = await longestGap();
    await settled();
    await until(() => !existsSync(autosaveFile), 'the autosave removed after the Save', 30_000);
    if (onePass) await driver.execute('performance.now = window.__pageNow;');
    await sleep(200);
    return { save, autosave, saveGap, autosaveGap, idleGap };
  }

  const first = await measure(false);
  const sliced = [];
  const onePass = [];
  for (let i = 0; i < rounds; i++) {
    sliced.push(await measure(false));
    onePass.push(await measure(true));
  }
  const ms = (value) => `${Math.round(value)} ms`;
  const of = (list, key) => list.map((r) => r[key]);
  const spread = (list, key) => `${ms(median(of(list, key)))} (${ms(Math.min(...of(list, key)))}-${ms(Math.max(...of(list, key)))})`;
  console.log(`load: ${execFileSync('uptime', { encoding: 'utf8' }).trim()}`);
  console.log(`set: 2,000 tracks, ${(bytes / 1e6).toFixed(1)} MB; ${rounds} rounds of each; the ${view} view shown`);
  console.log(`first Save (the pictures handed to the sender): ${ms(first.save)}, longest gap ${ms(first.saveGap)}`);
  for (const [name, key, gap] of [['Save, click to file renamed', 'save', 'saveGap'], ['autosave, change to file renamed', 'autosave', 'autosaveGap']]) {
    console.log(`${name}: sliced ${spread(sliced, key)}, one pass ${spread(onePass, key)}, ratio ${(median(of(sliced, key)) / median(of(onePass, key))).toFixed(2)}x`);
    console.log(`  longest gap of the page's thread: sliced ${ms(Math.max(...of(sliced, gap)))}, one pass ${ms(Math.max(...of(onePass, gap)))}`);
  }
  const idle = Math.max(...of([...sliced, ...onePass], 'idleGap'));
  console.log(`  the page left alone 700 ms before each round (anchor of the gaps): longest gap ${ms(idle)}`);
  console.log(`web process: ${Math.round(memoryOpen)} MB with the set open, ${Math.round(webProcessMb(driver))} MB after the rounds`);
  const ratio = Math.max(...['save', 'autosave'].map((key) => median(of(sliced, key)) / median(of(onePass, key))));
  const gap = Math.max(...of(sliced, 'saveGap'), ...of(sliced, 'autosaveGap'));
  console.log(
    `verdict: a large save's own time is ${ratio <= 1.3 ? 'within' : 'NOT within'} 1.3x of one pass (${ratio.toFixed(2)}x at most), ` +
      `the page's longest gap during it ${gap} ms, ${gap < 50 ? 'under' : 'NOT under'} 50 ms (left alone: ${idle} ms)`,
  );
} finally {
  stopWatches();
  await driver.quit();
  await removeHome(home);
}
