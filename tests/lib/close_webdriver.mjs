// Closing the real Tracklume window with unsaved work, at the size of a DJ's set: 2,000 tracks
// with a picture each (about 60 MB), under Xvfb through WebKitWebDriver, closed as a window
// manager closes it (WM_DELETE_WINDOW). A title is changed, Save pressed or not, and the window
// closed 0, 100, 500 or 1,500 ms later: afterwards the file holds the edit whole (and nothing is
// left to recover), or autosave.json holds it and the next start offers it; the process has
// ended; and the overlay server's port was free from the close request on. Last, a page whose
// close handler never ends is given up once nothing has moved for a while.
// Run by ctest (label "window") as: xvfb-run -a node --test close_webdriver.mjs
// Environment: TKM_AUTOMATION_BIN (the test build of the program), TKM_X11_CLOSE (the helper
// that closes a window as a window manager does).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { closeAsWindowManager, Driver, ELEMENT, isolatedHome, removeHome, until } from './webdriver.mjs';

const binary = process.env.TKM_AUTOMATION_BIN;
const { home, env, configDir } = isolatedHome('tkm-close-big-');
const sets = join(home, 'sets');
const setFile = join(sets, 'big.json');
const autosaveFile = join(configDir, 'autosave.json');
const pinia = "document.querySelector('#app').__vue_app__.config.globalProperties.$pinia";
const store = `${pinia}._s.get('playlist')`;

const TRACKS = 2000;
const picture = 'data:image/jpeg;base64,' + 'A'.repeat(30_000);

const readJson = (file) => {
  try {
    return JSON.parse(readFileSync(file, 'utf8'));
  } catch {
    return null;
  }
};

// The set whole, with `title` as its first track's: every track, every picture.
function holdsWhole(record, title) {
  return (
    record !== null &&
    record.tracks.length === TRACKS &&
    record.tracks[0].title === title &&
    record.tracks.every((t) => t.imageBase64 === picture)
  );
}

// Whether a program can bind the overlay server's first port now.
function portFree(port) {
  return new Promise((resolve) => {
    const server = createServer();
    server.once('error', () => resolve(false));
    server.listen({ host: '127.0.0.1', port, exclusive: true }, () => server.close(() => resolve(true)));
  });
}

describe('closing the window with a 60 MB set unsaved', () => {
  let driver;

  before(() => {
    assert.ok(binary, 'TKM_AUTOMATION_BIN must name the test build of the program');
    assert.ok(process.env.TKM_X11_CLOSE, 'TKM_X11_CLOSE must name the window-closing helper');
    mkdirSync(sets, { recursive: true });
    writeFileSync(setFile, JSON.stringify({
      id: 'big', name: 'Big set', version: '1', createdAt: '2026-03-14T20:00:00.000Z', updatedAt: '2026-03-14T20:00:00.000Z',
      tracks: Array.from({ length: TRACKS }, (_, i) => ({
        id: `t${i}`, title: `Track ${i}`, artist: 'Artist', deckId: 'deck-1', order: i + 1, isPlaying: false,
        playHistory: [], imageBase64: picture,
      })),
    }));
  });

  after(async () => {
    await driver?.quit();
    await removeHome(home);
  });

  // A program started afresh with the set open from its file, its autosave running.
  async function programWithTheSet() {
    await driver?.quit();
    rmSync(autosaveFile, { force: true });  // the case before left it: nothing to offer at this start
    driver = await Driver.start(env);
    await driver.newSession(binary);
    await driver.waitFor(
      "const app = document.querySelector('#app')?.__vue_app__;" +
      "return !!app && app.config.globalProperties.$pinia._s.has('autosave') && !!document.querySelector('.save-btn');",
      30000,
    );
    await driver.executeAsync(
      `const [path, done] = arguments;
       window.__TRACKLUME__.invoke('load_playlist', { path }).then((record) => { ${store}.loadPlaylist(record, path); done(true); });`,
      setFile,
    );
    assert.equal((await driver.overlayServer()).port, 9876);
  }

  // Closes the window; once the program says its overlay server has stopped, a program started
  // then gets the port, whatever the close still writes. Resolves once the process has ended.
  async function closeWindow() {
    await closeAsWindowManager(process.env.TKM_X11_CLOSE);
    await until(() => driver.stdout.includes('Overlay server stopped: port 9876 is free'), 'the overlay server to stop', 60000);
    assert.equal(await portFree(9876), true, 'a program started after the close request binds 9876');
    await until(() => driver.program() === null, 'the program to end', 120000);
  }

  const cases = [];
  for (const saved of [true, false]) {
    for (const delay of [0, 100, 500, 1500]) cases.push({ saved, delay, interval: 30 });
  }
  cases.push({ saved: false, delay: 0, interval: 0 });

  for (const { saved, delay, interval } of cases) {
    const edit = `${saved ? 'Saved' : 'Unsaved'}, closed after ${delay} ms, autosave every ${interval} s`;
    it(`${saved ? 'Save pressed' : 'an edit'}, then the close ${delay} ms later${interval === 0 ? ', autosave switched off' : ''}`, async () => {
      await programWithTheSet();
      const fileBefore = readJson(setFile).tracks[0].title;
      if (interval !== 30) await driver.execute(`${pinia}._s.get('config').config.autoSaveInterval = arguments[0];`, interval);
      await driver.execute(`${store}.updateTrack('t0', { title: arguments[0] });`, edit);
      if (saved) {
        const button = await driver.findElement('.save-btn');
        await driver.request('POST', driver.s(`/element/${button[ELEMENT]}/click`), {});
      }
      // The DJ's moment between the press (or the edit) and the close: part of the case, not a wait.
      await sleep(delay);
      await closeWindow();
      // What the close said of itself, should it have given anything up.
      const told = driver.stderr.split('\n').filter((line) => line.startsWith('Window clos')).join('; ');
      if (saved) {
        assert.ok(holdsWhole(readJson(setFile), edit), `the file holds the edit, whole (${told})`);
        assert.equal(existsSync(autosaveFile), false, 'nothing is left to recover');
      } else {
        const autosave = readJson(autosaveFile)?.playlist ?? null;
        assert.ok(holdsWhole(autosave, edit), `autosave.json holds the edit, whole: ${autosave?.tracks[0].title} (${told})`);
        assert.equal(readJson(setFile).tracks[0].title, fileBefore, 'the file is as it was');
      }
    });
  }

  it('the next start offers the edit left in autosave.json, and Recover brings it back whole', async () => {
    const left = readJson(autosaveFile).playlist.tracks[0].title;
    await driver?.quit();
    driver = await Driver.start(env);
    await driver.newSession(binary);
    await driver.waitFor("return !!document.querySelector('.recovery-modal');", 30000);
    const offered = await driver.execute(
      "return [...document.querySelectorAll('.recovery-modal .info-value')].slice(0, 2).map((el) => el.textContent);");
    assert.deepEqual(offered, ['Big set', String(TRACKS)]);
    const recover = await driver.findElement('.recovery-modal button.primary');
    await driver.request('POST', driver.s(`/element/${recover[ELEMENT]}/click`), {});
    await driver.waitFor(`return ${store}.playlist.tracks.length === ${TRACKS};`, 30000);
    const recovered = await driver.execute(
      `const tracks = ${store}.playlist.tracks;
       return { title: tracks[0].title, pictures: tracks.every((t) => t.imageBase64 === arguments[0]), dirty: ${store}.isDirty };`,
      picture,
    );
    assert.deepEqual(recovered, { title: left, pictures: true, dirty: true });
  });

  it('a page whose close handler never ends is given up once nothing has moved for a while, saying so', async () => {
    // The program recovered the set in the case before. A handler that never ends stands for
    // one hung in a folder that stopped answering (its promise kept, as a pending call keeps
    // it: one nothing refers to is collected, and the window is told it will never end); the
    // autosave's own handler writes the edit.
    await driver.execute(`${store}.updateTrack('t0', { title: 'Edited after the recovery' });
      window.__TRACKLUME__.onCloseRequested(() => new Promise((resolve) => { window.__neverResolved = resolve; }));`);
    await closeAsWindowManager(process.env.TKM_X11_CLOSE);
    // The line comes before the end; the driver may pass it on after.
    await until(() => driver.stderr.includes("Window closing: the page's close handlers given up after 15 s without progress\n"),
      'the line that gives the page up', 120000);
    await until(() => driver.program() === null, 'the program to end', 60000);
    assert.ok(holdsWhole(readJson(autosaveFile).playlist, 'Edited after the recovery'));
  });
});
