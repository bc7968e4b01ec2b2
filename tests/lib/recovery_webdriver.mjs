// Crash recovery in the real Tracklume window under Xvfb, driven through WebKitWebDriver:
// an autosave left by an earlier run is offered at start-up, and Recover loads it; closing
// the window with unsaved work writes the autosave first, so the next start offers all of it.
// An autosave that cannot be written (a read-only folder) is told in the window until one lands.
// Run by ctest (label "window") as: xvfb-run -a node --test recovery_webdriver.mjs
// Environment: TKM_AUTOMATION_BIN (the test build of the program), TKM_X11_CLOSE (the helper
// that closes a window as a window manager does), TKM_X11_INPUT (the pointer input helper).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { closeAsWindowManager, coveredControls, Driver, ELEMENT, isolatedHome, pageOnScreen, removeHome, until, x11Input, x11Windows } from './webdriver.mjs';

const binary = process.env.TKM_AUTOMATION_BIN;
const { home, env, configDir, dataDir } = isolatedHome('tkm-recovery-');
const outDir = process.env.TKM_TEST_OUT ?? tmpdir();
const autosaveFile = join(configDir, 'autosave.json');

const SAVED_AT = '2026-03-14T21:30:00.123456+00:00';
const RECORDING_START = Date.UTC(2026, 2, 14, 21, 0, 0);

// What the program itself writes while a recording runs and one track plays.
const autosave = {
  playlist: {
    id: '0b8e3c2e-4f1a-4c61-9d7e-2f3a4b5c6d7e',
    name: 'Friday set',
    version: '0.7.1',
    createdAt: '2026-03-14T20:00:00.000Z',
    updatedAt: '2026-03-14T21:29:58.000Z',
    tracks: [
      { id: 't1', title: 'First light', artist: 'Ana', deckId: 'deck-1', order: 1, isPlaying: false,
        playHistory: [{ startedAt: '2026-03-14T21:01:00.000Z', endedAt: '2026-03-14T21:06:00.000Z' }] },
      { id: 't2', title: 'Night drive', artist: 'Ben', deckId: 'deck-2', order: 2, isPlaying: true,
        playHistory: [{ startedAt: '2026-03-14T21:20:00.000Z' }] },
    ],
    recordingStartTime: RECORDING_START,
  },
  originalPath: join(home, 'sets', 'friday.json'),
  savedAt: SAVED_AT,
};

describe('crash recovery in the Tracklume window', () => {
  let driver;

  before(async () => {
    assert.ok(binary, 'TKM_AUTOMATION_BIN must name the test build of the program');
    mkdirSync(configDir, { recursive: true });
    writeFileSync(autosaveFile, JSON.stringify(autosave, null, 2));
    driver = await Driver.start(env, { ownMounts: true });
    await driver.newSession(binary);
  });

  after(async () => {
    await driver?.quit();
    await removeHome(home);
  });

  it('offers the autosaved session at start-up', async () => {
    await driver.waitFor("return !!document.querySelector('.recovery-modal');", 20000);
    const shown = await driver.execute(`
      const modal = document.querySelector('.recovery-modal');
      return {
        title: modal.querySelector('h2').textContent,
        values: [...modal.querySelectorAll('.info-value')].map((el) => el.textContent),
      };`);
    // No configuration file: the interface runs in French.
    assert.equal(shown.title, 'Session non sauvegardée détectée');
    assert.equal(shown.values[0], 'Friday set');
    assert.equal(shown.values[1], '2');
    assert.equal(shown.values[3], 'friday.json');
    assert.ok(existsSync(autosaveFile), 'the autosave stays until the user answers');
  });

  it('Recover loads the session as unsaved work, ends the running recording at the save time and keeps the autosave', async () => {
    const button = await driver.findElement('.recovery-modal button.primary');
    await driver.request('POST', driver.s(`/element/${button[ELEMENT]}/click`), {});
    await driver.waitFor("return !document.querySelector('.recovery-modal');", 10000);
    // The playlist store, reached through the mounted application.
    const store = "const store = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia.state.value.playlist;";
    await driver.waitFor(`${store} return store.playlist.name === 'Friday set';`, 10000);

    const state = await driver.execute(`${store}
      return {
        path: store.currentFilePath,
        dirty: store.isDirty,
        end: store.playlist.recordingEndTime,
        playing: store.playlist.tracks.map((t) => t.isPlaying),
        lastEnd: store.playlist.tracks[1].playHistory[0].endedAt,
        unsavedMark: !!document.querySelector('.dirty-indicator'),
      };`);
    assert.deepEqual(state, {
      path: autosave.originalPath,
      dirty: true,
      end: Date.UTC(2026, 2, 14, 21, 30, 0, 123),
      playing: [false, false],
      lastEnd: SAVED_AT,
      unsavedMark: true,
    });
    // The recovered work's only copy on disk stays until it is saved or autosaved again.
    assert.ok(existsSync(autosaveFile), 'the autosave stays after Recover');
  });

  it('an autosave that cannot be written is told once, with the file and the cause, until one lands (screenshots)', async () => {
    const pinia = "const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;";
    const failures = () =>
      readdirSync(join(dataDir, 'logs'))
        .map((name) => readFileSync(join(dataDir, 'logs', name), 'utf8'))
        .join('')
        .split('Autosave failed').length - 1;
    driver.mountReadOnly(configDir);
    try {
      // The recovered work is unsaved: every tick tries to write it.
      await driver.execute(`${pinia} pinia._s.get('config').config.autoSaveInterval = 1;`);
      await driver.waitFor("return !!document.querySelector('.autosave-failure');", 10000);
      const told = await driver.execute(`
        const notice = document.querySelector('.autosave-failure');
        return [notice.querySelector('h3').textContent, ...[...notice.querySelectorAll('code')].map((code) => code.textContent)];`);
      assert.deepEqual(told.slice(0, 2), ["La récupération après plantage n'est pas enregistrée", 'autosave.json']);
      assert.match(told[2], /^Failed to write autosave: .*Read-only file system \(os error 30\)$/);
      for (const theme of ['dark', 'light']) {
        await driver.setTheme(theme, { settled: true });
        await driver.waitFor("return getComputedStyle(document.querySelector('.autosave-failure')).opacity === '1';", 5000);
        await driver.screenshot(join(outDir, `autosave-failure-${theme}.png`));
      }
      // Told once: the ticks that fail after it add nothing to the window.
      const first = failures();
      await until(() => failures() >= first + 2, 'two more failed autosaves');
      assert.equal(await driver.execute("return document.querySelectorAll('.autosave-failure').length;"), 1);
    } finally {
      driver.mountReadOnly(configDir, false);
    }
    // Writable again: the next tick lands the recovered work and the notice goes.
    await driver.waitFor("return !document.querySelector('.autosave-failure');", 10000);
    assert.notEqual(JSON.parse(readFileSync(autosaveFile, 'utf8')).savedAt, SAVED_AT);
    await driver.execute(`${pinia} pinia._s.get('config').config.autoSaveInterval = 30; pinia._s.get('config').setTheme('dark');`);
  });

  it('the failed-autosave notice covers no control: every Play and Stop of a list longer than the window answers the mouse (screenshots)', async () => {
    assert.ok(process.env.TKM_X11_INPUT, 'TKM_X11_INPUT must name the pointer input helper');
    const input = x11Input(process.env.TKM_X11_INPUT);
    const pinia = "const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;";
    const store = `${pinia} const store = pinia._s.get('playlist');`;
    // The row at the window's middle, and where it stands.
    const rowInView = `const row = document.elementFromPoint(innerWidth / 2, innerHeight / 2).closest('.reorder-item');
      return [row.dataset.trackId, row.getBoundingClientRect().top];`;
    driver.mountReadOnly(configDir);
    try {
      const { window, toScreen } = await pageOnScreen(driver, input);
      // Rows down past the window's bottom; unsaved, so every tick tries to write them.
      await driver.execute(`${store}
        for (let i = 1; i <= 6; i++) store.updateTrack(store.addTrack('deck-1').id, { title: 'Added ' + i });`);
      // The notice comes above the rows while the list is scrolled to its end: the rows in
      // view stay where they were.
      await driver.executeAsync('scrollTo(0, 1e6); requestAnimationFrame(() => requestAnimationFrame(arguments[0]));');
      const shown = await driver.execute(rowInView);
      await driver.execute(`${pinia} pinia._s.get('config').config.autoSaveInterval = 1;`);
      // Shown, and its entry over.
      await driver.waitFor("return document.querySelector('.autosave-failure')?.getAnimations().length === 0;", 10000);
      assert.deepEqual(await driver.execute(rowInView), shown);
      assert.deepEqual(await coveredControls(driver), []);
      for (const theme of ['dark', 'light']) {
        await driver.setTheme(theme, { settled: true });
        for (const [where, top] of [['top', 0], ['end', 1e6]]) {
          await driver.executeAsync('scrollTo(0, arguments[0]); requestAnimationFrame(() => requestAnimationFrame(arguments[1]));', top);
          mkdirSync(outDir, { recursive: true });
          execFileSync('/usr/bin/import-im6.q16', ['-window', window.id, join(outDir, `autosave-failure-${where}-${theme}.png`)]);
        }
      }
      // Each row brought to the window's bottom edge, where the notice once stood, and its
      // Play then its Stop clicked with the mouse.
      const rows = await driver.execute(`${store} return store.sortedTracks.length;`);
      assert.equal(rows, 8);
      const missed = [];
      for (let row = 0; row < rows; row++) {
        for (const [button, playing] of [['.btn-play', true], ['.btn-stop', false]]) {
          const at = await driver.execute(`const item = document.querySelectorAll('.reorder-item')[arguments[0]];
            item.scrollIntoView({ block: 'end' });
            const box = item.querySelector(arguments[1]).getBoundingClientRect();
            return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];`, row, button);
          await input.move(toScreen[0] + at[0], toScreen[1] + at[1]);
          await input.click(1);
          await driver
            .waitFor(`${store} return store.sortedTracks[arguments[0]].isPlaying === arguments[1];`, 5000, row, playing)
            .catch(() => missed.push(`row ${row + 1}: ${button} at ${at}`));
        }
      }
      assert.deepEqual(missed, []);
    } finally {
      await driver.executeAsync('scrollTo(0, 1e6); requestAnimationFrame(() => requestAnimationFrame(arguments[0]));');
      driver.mountReadOnly(configDir, false);
      await input.close();
    }
    // And when an autosave lands and the notice goes.
    const shown = await driver.execute(rowInView);
    await driver.waitFor("return !document.querySelector('.autosave-failure');", 10000);
    assert.deepEqual(await driver.execute(rowInView), shown);
    await driver.execute(`${pinia} pinia._s.get('config').config.autoSaveInterval = 30; pinia._s.get('config').setTheme('dark');`);
  });

  it('a changed setting that cannot be saved is told once a run of failures, and again once a save has landed', async () => {
    const pinia = "const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;";
    // The outcome of each settings save, as the page's store gives it.
    await driver.execute(`${pinia} window.__settingsSaves = [];
      pinia._s.get('settingsSaves').$onAction(({ name, after }) => {
        if (name === 'saveSettings') after((saved) => window.__settingsSaves.push(saved));
      });`);
    const toggleSidebar = async (outcomes) => {
      // The button moves with the sidebar as it folds: clicked once the fold is over.
      await driver.waitFor('return document.getAnimations().every((a) => !(a instanceof CSSTransition));', 5000);
      const button = await driver.findElement('.btn-chevron');
      await driver.request('POST', driver.s(`/element/${button[ELEMENT]}/click`), {});
      return driver.waitFor(`return window.__settingsSaves.length === ${outcomes} && window.__settingsSaves;`, 10000);
    };
    const notice = () => driver.execute(
      "const cause = document.querySelector('.settings-not-saved-notice .saves-notice-cause'); return cause && cause.textContent;");
    const closeNotice = async () => {
      const button = await driver.findElement('.settings-not-saved-notice .notice-actions button');
      await driver.request('POST', driver.s(`/element/${button[ELEMENT]}/click`), {});
      await driver.waitFor("return !document.querySelector('.settings-not-saved-notice');", 10000);
    };
    const configFile = join(configDir, 'config.json');
    const collapsedOnDisk = () => (existsSync(configFile) ? JSON.parse(readFileSync(configFile, 'utf8')).sidebarCollapsed : null);

    driver.mountReadOnly(configDir);
    try {
      assert.deepEqual(await toggleSidebar(1), [false]);
      assert.match(await notice(), /Read-only file system \(os error 30\)/);
      await closeNotice();
      // The same run of failures: not told again.
      assert.deepEqual(await toggleSidebar(2), [false, false]);
      assert.equal(await notice(), null);
    } finally {
      driver.mountReadOnly(configDir, false);
    }
    assert.deepEqual(await toggleSidebar(3), [false, false, true]);
    const saved = collapsedOnDisk();
    assert.equal(typeof saved, 'boolean');

    // A failure after a save that landed begins a new run: told again.
    driver.mountReadOnly(configDir);
    try {
      assert.deepEqual(await toggleSidebar(4), [false, false, true, false]);
      assert.match(await notice(), /Read-only file system \(os error 30\)/);
      assert.equal(collapsedOnDisk(), saved);
      await closeNotice();
    } finally {
      driver.mountReadOnly(configDir, false);
    }
  });
});

describe('closing the window with unsaved work', () => {
  const closing = isolatedHome('tkm-close-');
  const closingAutosave = join(closing.configDir, 'autosave.json');
  const store = "const store = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('playlist');";
  const savedName = () => (existsSync(closingAutosave) ? JSON.parse(readFileSync(closingAutosave, 'utf8')).playlist.name : null);
  const logText = () => {
    const logs = join(closing.dataDir, 'logs');
    if (!existsSync(logs)) return '';
    return readdirSync(logs).map((name) => readFileSync(join(logs, name), 'utf8')).join('');
  };
  let driver;

  after(async () => {
    await driver?.quit();
    await removeHome(closing.home);
  });

  it('writes the autosave before the window goes, and the next start offers the last edit', async () => {
    assert.ok(process.env.TKM_X11_CLOSE, 'TKM_X11_CLOSE must name the window-closing helper');
    driver = await Driver.start(closing.env);
    await driver.newSession(binary);
    await until(() => logText().includes('Autosave system initialized'), 'the autosave to start');

    // The first change is written at once; the next one would wait for the 30 s tick.
    await driver.execute(`${store} store.setMixName('First edit');`);
    await until(() => savedName() === 'First edit', 'the first autosave');
    await driver.execute(`${store} store.setMixName('Second edit');`);
    await closeAsWindowManager(process.env.TKM_X11_CLOSE);
    await until(() => driver.program() === null, 'the program to end');
    assert.equal(savedName(), 'Second edit');

    await driver.quit();
    driver = await Driver.start(closing.env);
    await driver.newSession(binary);
    await driver.waitFor("return !!document.querySelector('.recovery-modal');", 20000);
    const offered = await driver.execute(
      "return document.querySelector('.recovery-modal .info-value').textContent;");
    assert.equal(offered, 'Second edit');
  });

  it('keeps an edit made while Save writes recoverable: the autosave is written at once, not deleted', async () => {
    await driver.quit();
    driver = await Driver.start(closing.env);
    await driver.newSession(binary);
    // The session of the case before is offered: set aside, so that the window takes clicks.
    await driver.waitFor("return !!document.querySelector('.recovery-modal');", 20000);
    const discard = await driver.findElement('.recovery-modal button.secondary');
    await driver.request('POST', driver.s(`/element/${discard[ELEMENT]}/click`), {});
    await driver.waitFor("return !document.querySelector('.recovery-modal');", 10000);
    const folder = join(closing.home, 'mixes');
    const target = join(folder, 'big.json');
    mkdirSync(folder, { recursive: true });
    // About 60 MB: its write is still running when the DJ renames the mix.
    await driver.execute(
      `const [path] = arguments;
       const picture = 'data:image/jpeg;base64,' + 'A'.repeat(30000);
       const tracks = Array.from({ length: 2000 }, (_, i) => ({ id: 't' + i, title: 'Track ' + i, artist: 'A',
         deckId: 'deck-1', order: i + 1, isPlaying: false, playHistory: [], imageBase64: picture }));
       ${store}
       store.loadPlaylist({ id: 'p', name: 'Big', createdAt: 'c', updatedAt: 'u', tracks }, path);
       store.setMixName('Big set');`,
      target,
    );
    await until(() => savedName() === 'Big set', 'the first autosave');
    const button = await driver.findElement('.save-btn');
    await driver.request('POST', driver.s(`/element/${button[ELEMENT]}/click`), {});
    const savingAtRename = await driver.execute(`${store} const saving = store.isSaving; store.setMixName('Renamed while saving'); return saving;`);
    assert.equal(savingAtRename, true, 'the rename came while the save ran');
    await driver.waitFor(`${store} return !store.isSaving;`, 30000);
    const written = JSON.parse(readFileSync(target, 'utf8'));
    assert.equal(written.name, 'Big set');
    // Every picture whole: the page hands them to the sender once and names them after.
    assert.equal(written.tracks.length, 2000);
    assert.ok(written.tracks.every((t) => t.imageBase64 === 'data:image/jpeg;base64,' + 'A'.repeat(30000)));
    await until(() => savedName() === 'Renamed while saving', 'the autosave of the rename');
    assert.equal(await driver.execute(`${store} return store.isDirty;`), true);
  });

  it('writes a playlist save asked just before the close whole before the program ends', async () => {
    // The program of the case before, its autosave in place.
    const folder = join(closing.home, 'sets');
    const target = join(folder, 'big.json');
    mkdirSync(folder, { recursive: true });
    writeFileSync(target, '{"old":true}');
    // A set of about 60 MB, whose write is still running when the close is asked for.
    await driver.execute(
      `const [path] = arguments;
       const picture = 'data:image/jpeg;base64,' + 'A'.repeat(30000);
       const tracks = Array.from({ length: 2000 }, (_, i) => ({ id: 't' + i, title: 'Track ' + i, artist: 'A',
         deckId: 'deck-1', order: i + 1, isPlaying: false, playHistory: [], imageBase64: picture }));
       window.__TRACKLUME__.invoke('save_playlist',
         { playlist: { id: 'p', name: 'Big', createdAt: 'c', updatedAt: 'u', tracks }, path });`,
      target,
    );
    // The save has been asked for once its temporary file is there.
    await until(() => readdirSync(folder).length > 1 || !readFileSync(target, 'utf8').startsWith('{"old"'),
      'the save to start');
    await closeAsWindowManager(process.env.TKM_X11_CLOSE);
    await until(() => driver.program() === null, 'the program to end');
    assert.deepEqual(readdirSync(folder), ['big.json'], 'no temporary file is left');
    const saved = JSON.parse(readFileSync(target, 'utf8'));
    assert.equal(saved.tracks.length, 2000);
  });
});
