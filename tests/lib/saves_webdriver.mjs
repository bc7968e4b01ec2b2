// Playlist saves in the real Tracklume window under Xvfb, driven through WebKitWebDriver, in a
// mount namespace of the program's own: config.json damaged and held in place by a read-only
// bind mount (it can be neither set aside nor saved over), and a folder that never answers (a
// FUSE mount whose daemon never reads its device, as a network share that stopped answering).
// One program start for the three cases:
// - with the settings held back, a playlist's Save says only its own result, and a changed
//   setting that cannot be saved is told once;
// - a save into the hung folder is told after its time, frees Save, and fails the remote saves
//   waiting for it (screenshots of the notice in both themes).
// Run by ctest (label "window") as: xvfb-run -a node --test saves_webdriver.mjs
// Environment: TKM_AUTOMATION_BIN (the test build of the program), TKM_TEST_OUT (screenshots).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { WebSocket } from 'ws';
import { Driver, ELEMENT, isolatedHome, removeHome, until } from './webdriver.mjs';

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
    await driver.waitFor("return !!document.querySelector('.stored-files-modal');", 20000);
    await click('.stored-files-modal .modal-actions button');
    await driver.waitFor("return !document.querySelector('.stored-files-modal');", 10000);
    await driver.execute("window.__alerts = []; window.alert = (text) => window.__alerts.push(String(text));");
  });

  after(async () => {
    // A thread of the program stays hung in the folder: the program is ended outright.
    try {
      const program = execFileSync('ps', ['-o', 'pid=', '--ppid', String(driver.child.pid)], { encoding: 'utf8' }).trim();
      if (program) process.kill(Number(program), 'SIGKILL');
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

  it('a changed setting that cannot be saved is told once, with the cause', async () => {
    await click('.btn-chevron');
    await driver.waitFor("return !!document.querySelector('.settings-not-saved-notice');", 10000);
    const cause = await driver.execute("return document.querySelector('.settings-not-saved-notice .saves-notice-cause').textContent;");
    assert.match(cause, /config\.json could not be read/);
    await click('.settings-not-saved-notice .modal-actions button');
    await driver.waitFor("return !document.querySelector('.saves-notice');", 10000);
    await click('.btn-chevron');
    await sleep(500);
    assert.equal(await driver.execute("return !!document.querySelector('.saves-notice');"), false);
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
});
