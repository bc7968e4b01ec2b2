// The setup view and the overlay preview in the real Tracklume window under Xvfb, driven
// through WebKitWebDriver, with a real WebSocket client on the overlay server: a setting
// changed in the window reaches the client, and the preview names the port the server bound.
// Run by ctest (label "window") as: xvfb-run -a node --test setup_webdriver.mjs
// Environment: TKM_AUTOMATION_BIN (the test build of the program).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { Driver, ELEMENT, isolatedHome, removeHome, until } from './webdriver.mjs';

const binary = process.env.TKM_AUTOMATION_BIN;
const { home, env } = isolatedHome('tkm-setup-');

describe('setup and preview in the Tracklume window', () => {
  let driver;
  let client;
  let port;
  const messages = [];

  const click = async (css) => {
    const element = await driver.findElement(css);
    await driver.request('POST', driver.s(`/element/${element[ELEMENT]}/click`), {});
  };

  before(async () => {
    assert.ok(binary, 'TKM_AUTOMATION_BIN must name the test build of the program');
    driver = await Driver.start(env);
    await driver.newSession(binary);
    await driver.waitFor("return !!document.querySelector('.sidebar') && !document.querySelector('.loading');", 20000);
    // The sidebar shows the server as ready once the interface listens to its events: an
    // event raised before that would be lost.
    await driver.waitFor("return !!document.querySelector('.ws-status.status-waiting');", 20000);
    const status = await driver.overlayServer();
    port = status.port;
    client = new WebSocket(`ws://127.0.0.1:${port}/tkm`);
    client.on('message', (data) => messages.push(JSON.parse(String(data))));
    await new Promise((resolve, reject) => {
      client.once('open', resolve);
      client.once('error', reject);
    });
  });

  after(async () => {
    client?.close();
    await driver?.quit();
    await removeHome(home);
  });

  it('a title colour changed in the setup view reaches the overlay client as CONFIG_UPDATE', async () => {
    // A new client is sent the settings as they stand.
    await until(() => messages.some((m) => m.type === 'CONFIG_UPDATE' && m.payload.titleColor === '#ffffff'), 'the settings on connect', 10000);
    await click('a.nav-link[href="/setup"]');
    await driver.waitFor("return !!document.querySelector('.setup-view .title-style .text-color');", 10000);
    await driver.execute(`const field = document.querySelector('.title-style .text-color');
      field.value = '#ff4500';
      field.dispatchEvent(new Event('input', { bubbles: true }));`);
    const update = await until(
      () => messages.find((m) => m.type === 'CONFIG_UPDATE' && m.payload.titleColor === '#ff4500'),
      'CONFIG_UPDATE with the new colour',
      10000,
    );
    assert.equal(update.payload.backgroundOpacity, 70);
    assert.deepEqual(update.payload.customFonts, {});
    // The sample card shows it too.
    const shown = await driver.execute(
      "return getComputedStyle(document.querySelector('.preview-wrapper .track-title')).color;",
    );
    assert.equal(shown, 'rgb(255, 69, 0)');
  });

  it('the preview names the port the server bound', async () => {
    await click('a.nav-link[href="/preview"]');
    const address = await driver.waitFor(
      "const code = document.querySelector('.preview-view .obs-url code'); return code && code.textContent;",
      10000,
    );
    assert.equal(address, `http://localhost:${port}/tkm`);
  });
});
