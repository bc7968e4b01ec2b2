// Playlist saves in the real Tracklume window under Xvfb, driven through WebKitWebDriver, in a
// mount namespace of the program's own: config.json damaged and held in place by a read-only
// bind mount (it can be neither set aside nor saved over), and a folder that never answers (a
// FUSE mount whose daemon never reads its device, as a network share that stopped answering).
// One program start for the cases:
// - with the settings held back, a playlist's Save says only its own result, and a changed
//   setting that cannot be saved is told once;
// - a remote save of an unchanged set writes it again where another program deleted, emptied
//   or replaced its file since, and nothing where the file is as the last write left it;
// - a save into the hung folder is told after its time, frees Save, and fails the remote saves
//   waiting for it; the same file chosen again in Save's dialog is refused at once (screenshots
//   of both notices in both themes);
// - closing the window while that write still hangs gives it up once it has written nothing for
//   a while, saying so; the set is in autosave.json.
// Run by ctest (label "window") as: xvfb-run -a node --test saves_webdriver.mjs
// Environment: TKM_AUTOMATION_BIN (the test build of the program), TKM_X11_INPUT (the real
// keyboard, for the native save dialog), TKM_X11_CLOSE (the helper that closes a window as a
// window manager does), TKM_TEST_OUT (screenshots).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { WebSocket } from 'ws';
import { closeAsWindowManager, coveredControls, Driver, ELEMENT, isolatedHome, openWebSocket, removeHome, until, x11Input, x11Windows } from './webdriver.mjs';

const binary = process.env.TKM_AUTOMATION_BIN;
const outDir = process.env.TKM_TEST_OUT ?? tmpdir();
const { home, env, configDir } = isolatedHome('tkm-saves-');
const sets = join(home, 'sets');
const hung = join(home, 'hung');
const configFile = join(configDir, 'config.json');
const store = "document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('playlist')";

function setOf(name, count) {
  return {
    id: `set-${name}`, name, version: '1', createdAt: '2026-03-14T20:00:00.000Z', updatedAt: '2026-03-14T20:00:00.000Z',
    tracks: Array.from({ length: count }, (_, i) => ({
      id: `t${i}`, title: `Track ${i}`, artist: 'Artist', deckId: 'deck-1', order: i + 1, isPlaying: false,
      playHistory: [],
    })),
  };
}

const readJson = (file) => {
  try {
    return JSON.parse(readFileSync(file, 'utf8'));
  } catch {
    return null;
  }
};

// The driver, and with it the program, in a mount namespace where config.json is read-only
// and `hung` never answers; the device stays open in them and is never read.
function inPrivateMounts(argv) {
  const script = [
    'exec 3<>/dev/fuse',
    `mount -i -t fuse -o fd=3,rootmode=40000,user_id=0,group_id=0 tkm-hung "${hung}"`,
    `mount --bind -o ro "${configFile}" "${configFile}"`,
    'exec "$@"',
  ].join(' && ');
  return ['unshare', '-m', '--propagation', 'private', 'sh', '-c', script, 'sh', ...argv];
}

describe('saves in the window, with the settings held back and a folder that hangs', () => {
  let driver;
  const click = async (css) => {
    const element = await driver.findElement(css);
    await driver.request('POST', driver.s(`/element/${element[ELEMENT]}/click`), {});
  };

  before(async () => {
    assert.ok(binary, 'TKM_AUTOMATION_BIN must name the test build of the program');
    for (const dir of [configDir, sets, hung]) mkdirSync(dir, { recursive: true });
    writeFileSync(configFile, '{\n  "language": "en",,\n  "theme": "light"\n}');
    driver = await Driver.start(env, { launch: inPrivateMounts });
    await driver.newSession(binary);
    // The start notice tells of config.json, left where it is.
    await driver.waitFor("return !!document.querySelector('.stored-files-notice');", 20000);
    await click('.stored-files-notice .notice-actions button');
    await driver.waitFor("return !document.querySelector('.stored-files-notice');", 10000);
    await driver.execute("window.__alerts = []; window.alert = (text) => window.__alerts.push(String(text));");
  });

  after(async () => {
    // A thread of the program stays hung in the folder: the program is ended outright.
    try {
      const program = driver.program();
      if (program) process.kill(program, 'SIGKILL');
    } catch {
      /* already gone */
    }
    await driver?.quit().catch(() => undefined);
    await removeHome(home);
  });

  it('a Save with the settings held back writes the playlist and says nothing of the settings', async () => {
    const file = join(sets, 'friday.json');
    await driver.execute(`${store}.loadPlaylist(arguments[0], arguments[1]); ${store}.setMixName('Friday, edited');`,
      setOf('Friday', 3), file);
    await click('.save-btn');
    await until(() => readJson(file)?.name === 'Friday, edited', 'the playlist file');
    await driver.waitFor(`return !${store}.isSaving && !${store}.isDirty;`, 10000);
    // Time for the settings save that follows it to fail and be told, were it told.
    await sleep(500);
    const shown = await driver.execute(`return { alerts: window.__alerts,
      notice: !!document.querySelector('.saves-notice'), recent: ${store}.currentFilePath };`);
    assert.deepEqual(shown, { alerts: [], notice: false, recent: file });
  });

  it('a changed setting that cannot be saved is told once, with the cause, covering no control', async () => {
    await click('.btn-chevron');
    await driver.waitFor("return !!document.querySelector('.settings-not-saved-notice');", 10000);
    const cause = await driver.execute("return document.querySelector('.settings-not-saved-notice .saves-notice-cause').textContent;");
    assert.match(cause, /config\.json could not be read/);
    assert.deepEqual(await coveredControls(driver), []);
    await click('.settings-not-saved-notice .notice-actions button');
    await driver.waitFor("return !document.querySelector('.saves-notice');", 10000);
    await click('.btn-chevron');
    await sleep(500);
    assert.equal(await driver.execute("return !!document.querySelector('.saves-notice');"), false);
  });

  it('a remote save of an unchanged set writes it again where its file was deleted, emptied or replaced by an older copy', async () => {
    const file = join(sets, 'saturday.json');
    const { port } = (await driver.invoke('get_ws_status')).value;
    const surface = await openWebSocket(port);
    const results = [];
    surface.on('message', (data) => {
      const message = JSON.parse(String(data));
      if (message.type === 'SAVE_RESULT') results.push(message.payload);
    });
    const remoteSave = async () => {
      const before = results.length;
      surface.send(JSON.stringify({ type: 'SAVE_PLAYLIST' }));
      await until(() => results.length > before, 'the SAVE_RESULT');
      return results.at(-1);
    };
    const holdsTheSet = () => {
      const stored = readJson(file);
      return stored?.name === 'Saturday, edited' && stored.tracks.length === 4;
    };
    try {
      await driver.execute(`${store}.loadPlaylist(arguments[0], arguments[1]); ${store}.setMixName('Saturday, edited');`,
        setOf('Saturday', 4), file);
      assert.deepEqual(await remoteSave(), { success: true, message: null });
      assert.ok(holdsTheSet(), 'the first remote save writes the set');
      // Left alone, the file is not written again.
      const written = statSync(file, { bigint: true });
      assert.deepEqual(await remoteSave(), { success: true, message: null });
      const after = statSync(file, { bigint: true });
      assert.deepEqual([after.ino, after.mtimeNs], [written.ino, written.mtimeNs]);

      const older = `${JSON.stringify({ ...setOf('Saturday', 4), name: 'Saturday' }, null, 2)}`;
      for (const [what, change] of [
        ['deleted', () => rmSync(file)],
        ['emptied', () => writeFileSync(file, '')],
        ['replaced by an older copy', () => writeFileSync(file, older)],
      ]) {
        change();
        assert.deepEqual(await remoteSave(), { success: true, message: null }, what);
        assert.ok(holdsTheSet(), `the file ${what} holds the set again`);
      }
      assert.equal(await driver.execute(`return ${store}.isDirty;`), false);
    } finally {
      surface.close();
    }
  });

  it('a save into a folder that hangs is told after its time, frees Save and fails the remote saves waiting', async () => {
    const file = join(hung, 'friday.json');
    const { port } = (await driver.invoke('get_ws_status')).value;
    const remote = new WebSocket(`ws://localhost:${port}/tkm`, { origin: 'http://localhost' });
    const results = [];
    remote.on('message', (data) => {
      const message = JSON.parse(String(data));
      if (message.type === 'SAVE_RESULT') results.push(message.payload);
    });
    await new Promise((resolve, reject) => {
      remote.once('open', resolve);
      remote.once('error', reject);
    });
    try {
      await driver.execute(`${store}.loadPlaylist(arguments[0], arguments[1]); ${store}.setMixName('Friday, hung');`,
        setOf('Friday', 3), file);
      await click('.save-btn');
      await driver.waitFor(`return ${store}.isSaving;`, 5000);
      remote.send(JSON.stringify({ type: 'SAVE_PLAYLIST' }));
      await driver.waitFor("return !!document.querySelector('.unfinished-save-notice');", 30000);
      const told = await driver.execute(`return {
        text: document.querySelector('.unfinished-save-notice .saves-notice-text').textContent,
        saveDisabled: document.querySelector('.save-btn').disabled, alerts: window.__alerts };`);
      assert.ok(told.text.includes(file), `the notice names the file: ${told.text}`);
      assert.deepEqual([told.saveDisabled, told.alerts], [false, []]);
      assert.deepEqual(await coveredControls(driver), []);
      await until(() => results.length > 0, 'the remote save result');
      assert.deepEqual(results[0], { success: false, message: told.text });

      for (const theme of ['dark', 'light']) {
        await driver.setTheme(theme, { settled: true });
        await driver.waitFor(
          `const box = document.querySelector('.unfinished-save-notice');
           return getComputedStyle(box).opacity === '1' && getComputedStyle(box).transform === 'none';`, 5000);
        await driver.screenshot(join(outDir, `unfinished-save-notice-${theme}.png`));
      }
    } finally {
      remote.close();
    }
  });

  it("the hung file chosen again in Save's dialog is refused at once, naming it, and nothing is sent there", async () => {
    assert.ok(process.env.TKM_X11_INPUT, 'TKM_X11_INPUT must name the input helper');
    const file = join(hung, 'friday.json');
    const unfinishedText = await driver.execute("return document.querySelector('.unfinished-save-notice .saves-notice-text').textContent;");
    await click('.unfinished-save-notice .notice-actions button');
    await driver.waitFor("return !document.querySelector('.saves-notice');", 10000);
    // The folder answers the dialog again, as a share whose lookups come from a cache, while the
    // first write still hangs in the mount, now detached from the name.
    execFileSync('nsenter', ['--target', String(driver.child.pid), '--mount', '--', 'umount', '-l', hung]);
    const input = x11Input(process.env.TKM_X11_INPUT);
    try {
      const shown = new Set(x11Windows().map((w) => w.id));
      await click('.save-btn');
      const dialog = await until(
        () => x11Windows().find((w) => !shown.has(w.id) && w.width > 300 && w.height > 200), 'the save dialog');
      // The keyboard goes where the pointer is, with no window manager to give the focus.
      await input.move(dialog.x + dialog.width / 2, dialog.y + dialog.height / 2);
      await input.keys('Control_L+a');
      await input.type(file);
      await input.keys('Return');
      await driver.waitFor("return !!document.querySelector('.unfinished-save-notice');", 20000);
      const told = await driver.execute(`return {
        text: document.querySelector('.unfinished-save-notice .saves-notice-text').textContent,
        saving: ${store}.isSaving, dirty: ${store}.isDirty, alerts: window.__alerts };`);
      // In the language of the defaults the held-back settings leave: the text begins with the file.
      assert.ok(told.text.startsWith(file) && told.text !== unfinishedText, told.text);
      assert.deepEqual([told.saving, told.dirty, told.alerts], [false, true, []]);
      assert.equal(existsSync(file), false, 'no second write went to the file');
      for (const theme of ['dark', 'light']) {
        await driver.setTheme(theme, { settled: true });
        await driver.screenshot(join(outDir, `busy-file-notice-${theme}.png`));
      }
    } finally {
      await input.close();
    }
  });

  it('closing while the write into the hung folder still hangs ends once it has written nothing for a while, saying so; the set is in autosave.json', async () => {
    // The first Save's write still hangs in the detached mount; the set is changed again.
    await driver.execute(`${store}.loadPlaylist(arguments[0], arguments[1]); ${store}.setMixName('Saturday, hung');`,
      setOf('Saturday', 3), join(hung, 'saturday.json'));
    await closeAsWindowManager(process.env.TKM_X11_CLOSE);
    // The line comes before the end; the driver may pass it on after.
    await until(() => /Window closed: \d+ playlist or font saves? given up after 5 s without progress\n/.test(driver.stderr),
      'the line that gives the save up', 120000);
    await until(() => driver.program() === null, 'the program to end', 60000);
    assert.equal(readJson(join(configDir, 'autosave.json'))?.playlist.name, 'Saturday, hung');
  });
});

