// Stored files that could not be read, in the real Tracklume window under Xvfb, driven through
// WebKitWebDriver: a damaged config.json and autosave.json are set aside at start-up, and the
// window says so, naming each file and where it was kept. Screenshots in both themes.
// Run by ctest (label "window") as: xvfb-run -a node --test stored_files_webdriver.mjs
// Environment: TKM_AUTOMATION_BIN (the test build of the program), TKM_TEST_OUT (screenshots).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { coveredControls, Driver, ELEMENT, isolatedHome, removeHome, until } from './webdriver.mjs';

const binary = process.env.TKM_AUTOMATION_BIN;
const outDir = process.env.TKM_TEST_OUT ?? tmpdir();
const { home, env, configDir } = isolatedHome('tkm-stored-files-');

// One typo in each: what a hand edit or a cut-off write leaves.
const configTypo = '{\n  "language": "en",,\n  "theme": "light"\n}';
const autosaveTypo = '{"playlist": {"id": "p", "name": "Friday set", "tracks": [';

describe('stored files that could not be read', () => {
  let driver;

  before(async () => {
    assert.ok(binary, 'TKM_AUTOMATION_BIN must name the test build of the program');
    mkdirSync(configDir, { recursive: true });
    writeFileSync(join(configDir, 'config.json'), configTypo);
    writeFileSync(join(configDir, 'autosave.json'), autosaveTypo);
    driver = await Driver.start(env);
    await driver.newSession(binary);
  });

  after(async () => {
    await driver?.quit();
    await removeHome(home);
  });

  it('tells at start which files were set aside and where they were kept, covering no control', async () => {
    await driver.waitFor("return !!document.querySelector('.stored-files-notice');", 20000);
    const told = await driver.execute(`
      const notice = document.querySelector('.stored-files-notice');
      return {
        title: notice.querySelector('.notice-title').textContent,
        entries: [...notice.querySelectorAll('.stored-file')].map((entry) => ({
          file: entry.querySelector('.stored-file-name code').textContent,
          keptAs: entry.querySelector('.stored-file-kept code')?.textContent ?? null,
        })),
      };`);
    // No configuration could be read: the interface speaks its default language, French.
    assert.equal(told.title, 'Fichiers illisibles');
    const kept = readdirSync(configDir).filter((name) => name.includes('.unreadable-')).sort();
    assert.equal(kept.length, 2, `set aside: ${kept}`);
    assert.deepEqual(told.entries, [
      { file: 'config.json', keptAs: join(configDir, kept.find((name) => name.startsWith('config.json'))) },
      { file: 'autosave.json', keptAs: join(configDir, kept.find((name) => name.startsWith('autosave.json'))) },
    ]);
    for (const entry of told.entries) {
      const original = entry.file === 'config.json' ? configTypo : autosaveTypo;
      assert.equal(readFileSync(entry.keptAs, 'utf8'), original, `${entry.file} is kept whole`);
    }
    // The window goes on around it.
    assert.deepEqual(await coveredControls(driver), []);
  });

  it('shows the notice readably in both themes (screenshots)', async () => {
    for (const theme of ['dark', 'light']) {
      await driver.setTheme(theme, { settled: true });
      // The notice has finished its entry once its box stops moving.
      await driver.waitFor(
        `const box = document.querySelector('.stored-files-notice');
         return getComputedStyle(box).opacity === '1' && getComputedStyle(box).transform === 'none';`,
        5000,
      );
      const colours = await driver.execute(`
        const text = document.querySelector('.stored-file-text');
        const box = document.querySelector('.stored-file');
        return [getComputedStyle(text).color, getComputedStyle(box).backgroundColor];`);
      assert.notEqual(colours[0], colours[1], `${theme}: the text differs from its box`);
      await driver.screenshot(join(outDir, `stored-files-notice-${theme}.png`));
    }
  });

  it('goes when closed, and the interface runs on with its autosave', async () => {
    const button = await driver.findElement('.stored-files-notice .notice-actions button');
    await driver.request('POST', driver.s(`/element/${button[ELEMENT]}/click`), {});
    await driver.waitFor("return !document.querySelector('.stored-files-notice');", 10000);
    const store = "document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('playlist')";
    await driver.execute(`${store}.setMixName('After the notice');`);
    const autosave = join(configDir, 'autosave.json');
    // The first change after start is autosaved at once, over nothing of the user's.
    await until(() => {
      try {
        return JSON.parse(readFileSync(autosave, 'utf8')).playlist.name === 'After the notice';
      } catch {
        return false;
      }
    }, 'the new autosave');
  });
});
