// The playlist editor in the real Tracklume window under Xvfb, driven through
// WebKitWebDriver, with a real overlay client on the program's WebSocket port: a track
// added, titled and played in the editor reaches the overlay, a title typed while it
// plays too, and its stop clears it. Rows are dragged across a long list with real
// pointer input from the X server, and a narrow window's rows are looked at and clicked.
// Run by ctest (label "window") as: xvfb-run -a node --test editor_webdriver.mjs
// Environment: TKM_AUTOMATION_BIN (the test build of the program), TKM_X11_INPUT (the
// pointer input helper), TKM_TEST_OUT (screenshots).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { chromium } from 'playwright-core';
import { Driver, ELEMENT, isolatedHome, overlayClient, pageOnScreen, removeHome, screenSize, x11Input, x11Windows } from './webdriver.mjs';
import { fieldsOnPage, inkOfFields, misreadFields } from '../support/field-ink.mjs';

const binary = process.env.TKM_AUTOMATION_BIN;
const outDir = process.env.TKM_TEST_OUT ?? tmpdir();
const { home, env } = isolatedHome('tkm-editor-');

const pinia = "document.querySelector('#app').__vue_app__.config.globalProperties.$pinia";
const loadInStore = `${pinia}._s.get('playlist').loadPlaylist(arguments[0]);`;
const storeOrder = "document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('playlist').sortedTracks.map((t) => t.id)";
const playlistOf = (id, titles) => ({
  id, name: id, version: '0.7.1', createdAt: '2026-03-14T20:00:00.000Z', updatedAt: '2026-03-14T20:00:00.000Z',
  tracks: titles.map((title, i) => ({ id: `${id}-${i}`, title, artist: '', deckId: 'deck-1', order: i + 1, isPlaying: false, playHistory: [] })),
});

// The overlay page the program serves, open in headless Chromium as the streaming software shows it.
async function overlayPage(port) {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  const context = await browser.newContext({ viewport: { width: 640, height: 200 } });
  // This machine reaches no outside host: QR images fail at once, and their block is left out.
  await context.route(/^https:/, (route) => route.abort());
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${port}/tkm`);
  await page.waitForFunction(() => document.getElementById('connection-status')?.className === 'connected');
  return { browser, page };
}

// What the overlay page shows of its cards: each card's texts and deck badge, and whether it
// is still the card first seen (marked by `markCards`).
const shownCards = (page) =>
  page.evaluate(() =>
    Array.from(document.querySelectorAll('#tracks-container > .track')).map((card) => ({
      title: card.querySelector('.track-title').textContent,
      deck: card.querySelector('.deck-badge-name')?.textContent ?? null,
      deckIcon: card.querySelector('.deck-badge-icon') !== null,
      sameCard: card.marked === true,
    })),
  );
const markCards = (page) =>
  page.evaluate(() => {
    for (const card of document.querySelectorAll('#tracks-container > .track')) card.marked = true;
  });

async function cardsShow(page, expected, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  let shown;
  while (Date.now() < end) {
    shown = await shownCards(page);
    if (JSON.stringify(shown) === JSON.stringify(expected)) return;
    await sleep(50);
  }
  assert.deepEqual(shown, expected);
}

describe('the playlist editor in the Tracklume window', () => {
  let driver;
  let overlay;
  let stream;
  const updates = [];

  before(async () => {
    assert.ok(binary, 'TKM_AUTOMATION_BIN must name the test build of the program');
    driver = await Driver.start(env);
    await driver.newSession(binary);
    await driver.waitFor("return !!document.querySelector('.add-track-btn') && !document.querySelector('.loading');", 20000);
    const answer = await driver.invoke('get_ws_status');
    assert.equal(answer.ok, true, JSON.stringify(answer));
    overlay = await overlayClient(answer.value.port, (tracks) => updates.push(tracks));
    stream = await overlayPage(answer.value.port);
  });

  after(async () => {
    await stream?.browser.close();
    overlay?.close();
    await driver?.quit();
    await removeHome(home);
  });

  async function click(css) {
    const element = await driver.findElement(css);
    await driver.request('POST', driver.s(`/element/${element[ELEMENT]}/click`), {});
  }

  async function waitForUpdate(check, timeoutMs = 10000) {
    const end = Date.now() + timeoutMs;
    while (Date.now() < end) {
      const found = updates.find(check);
      if (found) return found;
      await sleep(50);
    }
    throw new Error(`no matching PLAYING_UPDATE among ${JSON.stringify(updates)}`);
  }

  it('a played track reaches the overlay with its title, and its stop clears it', async () => {
    await click('.add-track-btn');
    await driver.waitFor("return !!document.querySelector('.track-title');");
    const title = await driver.findElement('.track-title');
    await driver.request('POST', driver.s(`/element/${title[ELEMENT]}/value`), { text: 'Night drive' });
    await driver.waitFor("return document.querySelector('.track-title').value === 'Night drive';");

    await click('.btn-play');
    const playing = await waitForUpdate((tracks) => tracks.length === 1);
    assert.equal(playing[0].title, 'Night drive');
    assert.equal(playing[0].deckName, 'Vinyl 1');

    const before = updates.length;
    await click('.btn-stop');
    await waitForUpdate((tracks) => updates.indexOf(tracks) >= before && tracks.length === 0);
  });

  it('a title typed for the track on air is drawn on its card on the overlay page, and so are its undo and redo', async () => {
    let before = updates.length;
    await click('.btn-play');
    await waitForUpdate((tracks) => updates.indexOf(tracks) >= before && tracks.length === 1);
    await cardsShow(stream.page, [{ title: 'Night drive', deck: 'Vinyl 1', deckIcon: true, sameCard: false }]);
    await markCards(stream.page);
    before = updates.length;
    const title = await driver.findElement('.track-title');
    await driver.request('POST', driver.s(`/element/${title[ELEMENT]}/value`), { text: ' (live)' });
    await waitForUpdate((tracks) => updates.indexOf(tracks) >= before && tracks[0]?.title === 'Night drive (live)');
    // The same card, corrected in place.
    await cardsShow(stream.page, [{ title: 'Night drive (live)', deck: 'Vinyl 1', deckIcon: true, sameCard: true }]);
    // Keystrokes more than a second apart (a loaded machine) are undone one group at a time:
    // the overlay must end on whatever title the row shows after the undo, and after the redo.
    const titleField = "document.querySelector('.track-title').value";
    for (const [button, from] of [['.undo-btn', 'Night drive (live)'], ['.redo-btn', null]]) {
      before = updates.length;
      const was = from ?? (await driver.execute(`return ${titleField};`));
      await click(button);
      await driver.waitFor(`return ${titleField} !== ${JSON.stringify(was)};`);
      const shown = await driver.execute(`return ${titleField};`);
      await waitForUpdate((tracks) => updates.indexOf(tracks) >= before && tracks[0]?.title === shown);
      await cardsShow(stream.page, [{ title: shown, deck: 'Vinyl 1', deckIcon: true, sameCard: true }]);
    }
    before = updates.length;
    await click('.btn-stop');
    await waitForUpdate((tracks) => updates.indexOf(tracks) >= before && tracks.length === 0);
  });

  it('a long list draws the rows near the view only, and keeps the focused one drawn wherever it scrolls', async () => {
    const tracks = Array.from({ length: 2000 }, (_, i) => ({
      id: `long-${i}`, title: `Long ${i}`, artist: '', deckId: 'deck-1', order: i + 1, isPlaying: false, playHistory: [],
    }));
    const playlist = { id: 'long', name: 'Long', version: '0.7.1', createdAt: '2026-03-14T20:00:00.000Z', updatedAt: '2026-03-14T20:00:00.000Z', tracks };
    await driver.execute(
      "document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('playlist').loadPlaylist(arguments[0]);",
      playlist,
    );
    const drawn = (id) => `!!document.querySelector('.reorder-item[data-track-id="${id}"] .track-item')`;
    await driver.waitFor(`return ${drawn('long-0')};`);
    assert.equal(await driver.execute("return document.querySelectorAll('.reorder-item').length;"), 2000);
    assert.ok((await driver.execute("return document.querySelectorAll('.track-item').length;")) < 60);

    await driver.execute(`document.querySelector('.reorder-item[data-track-id="long-2"] .btn-delete-track').focus();`);
    await driver.execute('const page = document.scrollingElement; page.scrollTo(0, page.scrollHeight);');
    await driver.waitFor(`return ${drawn('long-1999')} && !${drawn('long-0')};`);
    assert.ok((await driver.execute("return document.querySelectorAll('.track-item').length;")) < 60);
    const focusedRow = "return document.activeElement?.closest('.reorder-item')?.getAttribute('data-track-id') ?? null;";
    assert.equal(await driver.execute(focusedRow), 'long-2');
    assert.equal(await driver.execute(`return [${drawn('long-1')}, ${drawn('long-2')}, ${drawn('long-3')}];`).then(String), 'true,true,true');
    // Tab from the last field of the row scrolled away reaches the next row.
    const tab = { type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE004' }, { type: 'keyUp', value: '\uE004' }] };
    await driver.request('POST', driver.s('/actions'), { actions: [tab] });
    assert.equal(await driver.execute(focusedRow), 'long-3');
  });

  it('a playlist whose track picture is an SVG entity bomb neither hangs the window nor reaches the overlay', async () => {
    // About a kilobyte whose nested entities expand to some hundred billion characters.
    const entities = ['<!ENTITY e0 "' + 'lol'.repeat(30) + '">'];
    for (let i = 1; i <= 10; i += 1) entities.push(`<!ENTITY e${i} "${`&e${i - 1};`.repeat(10)}">`);
    const svg = `<?xml version="1.0"?><!DOCTYPE svg [${entities.join('')}]><svg xmlns="http://www.w3.org/2000/svg" width="9" height="9"><text>&e10;</text></svg>`;
    const playlist = {
      id: 'bomb', name: 'Bomb', version: '0.7.1', createdAt: '2026-03-14T20:00:00.000Z', updatedAt: '2026-03-14T20:00:00.000Z',
      tracks: [{ id: 'b1', title: 'Boom', artist: '', deckId: 'deck-1', order: 1, isPlaying: false, playHistory: [],
        imageBase64: `data:image/svg+xml;base64,${Buffer.from(svg).toString('base64')}` }],
    };
    // Loaded as an opened file is: the record goes to the playlist store as it was read.
    await driver.execute(
      "document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('playlist').loadPlaylist(arguments[0]);",
      playlist,
    );
    await driver.waitFor("return document.querySelector('.track-title')?.value === 'Boom';");
    const before = updates.length;
    await click('.btn-play');
    const playing = await waitForUpdate((tracks) => updates.indexOf(tracks) >= before && tracks.length === 1);
    assert.equal(playing[0].image ?? null, null);
    // The page still answers once the row and the overlay card were drawn.
    await driver.waitFor("return !!document.querySelector('.btn-stop');");
    assert.equal(await driver.execute("return document.querySelectorAll('img[src^=\"data:image/svg\"]').length;"), 0);
  });

  it('a row let go in place after a drag leaves the next click to what it lands on', async () => {
    const playlist = {
      id: 'in-place', name: 'In place', version: '0.7.1', createdAt: '2026-03-14T20:00:00.000Z', updatedAt: '2026-03-14T20:00:00.000Z',
      tracks: ['First', 'Second'].map((title, i) => ({ id: `p${i}`, title, artist: '', deckId: 'deck-1', order: i + 1, isPlaying: false, playHistory: [] })),
    };
    await driver.execute(
      "document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('playlist').loadPlaylist(arguments[0]);",
      playlist,
    );
    await driver.waitFor("return document.querySelectorAll('.track-title').length === 2;");
    // Pressed on the first row's handle, dragged out and back, let go over its title field.
    const at = await driver.execute(`const box = (css) => document.querySelector(css).getBoundingClientRect();
      const handle = box('.reorder-item:first-child .btn-drag-handle'), title = box('.reorder-item:first-child .track-title');
      return { hx: Math.round(handle.x + handle.width / 2), hy: Math.round(handle.y + handle.height / 2), tx: Math.round(title.x + 20), ty: Math.round(title.y + title.height / 2) };`);
    await driver.request('POST', driver.s('/actions'), {
      actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
        { type: 'pointerMove', x: at.hx, y: at.hy, origin: 'viewport' },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerMove', x: at.hx, y: at.hy + 10, origin: 'viewport', duration: 50 },
        { type: 'pointerMove', x: at.hx - 200, y: at.hy + 30, origin: 'viewport', duration: 100 },
        { type: 'pointerMove', x: at.tx, y: at.ty, origin: 'viewport', duration: 100 },
        { type: 'pointerUp', button: 0 },
      ] }],
    });
    await driver.request('DELETE', driver.s('/actions'));
    await driver.waitFor("return !document.querySelector('.reorder-drag');");
    const order = await driver.execute("return [...document.querySelectorAll('.track-title')].map((field) => field.value);");
    assert.deepEqual(order, ['First', 'Second']);

    const before = updates.length;
    await click('.reorder-item:nth-child(2) .btn-play');
    const playing = await waitForUpdate((tracks) => updates.indexOf(tracks) >= before && tracks.length === 1);
    assert.equal(playing[0].title, 'Second');
  });

  describe('with a real mouse', () => {
    let input;
    // From the page's viewport to the screen: the window's place, found by one move.
    let toScreen;

    before(async () => {
      assert.ok(process.env.TKM_X11_INPUT, 'TKM_X11_INPUT must name the pointer input helper');
      input = x11Input(process.env.TKM_X11_INPUT);
      ({ toScreen } = await pageOnScreen(driver, input));
      await driver.execute(loadInStore, playlistOf('long', Array.from({ length: 320 }, (_, i) => `Row ${i}`)));
      await driver.waitFor("return document.querySelectorAll('.reorder-item').length === 320;");
    });

    after(() => input?.close());

    const moveTo = (x, y) => input.move(toScreen[0] + x, toScreen[1] + y);
    // A hand's move: a few steps a frame apart.
    async function glide([x0, y0], [x1, y1], steps = 8) {
      for (let i = 1; i <= steps; i++) {
        await moveTo(x0 + ((x1 - x0) * i) / steps, y0 + ((y1 - y0) * i) / steps);
        await sleep(16);
      }
    }
    // The list library ignores a press on a row that is still sliding to its slot after a
    // drop: a hand waits for the rows to stand still before grabbing one.
    const rowsStill = () => driver.waitFor("return ![...document.querySelectorAll('.tracks-list > .reorder-item')].some((row) => row.animated);");
    // A point on a row's surface beside its fields, where it is grabbed.
    const grabPoint = (script) =>
      driver.execute(`const box = (${script}).getBoundingClientRect(); return [Math.round(box.right - 12), Math.round(box.top + box.height / 2)];`);
    // Scrolled again until the list's length holds: the first rows drawn tell the height
    // of all the others, which changes the length after a list is opened.
    const scrollTo = (y) =>
      driver.waitFor(`const page = document.scrollingElement;
        page.scrollTo(0, ${y});
        const held = page.scrollHeight === window.__listLength;
        window.__listLength = page.scrollHeight;
        return held && Math.abs(scrollY - Math.min(${y}, page.scrollHeight - innerHeight)) < 1;`);

    it('a row held at the top edge crosses a 320-row list on every drag, and drops at the top', async () => {
      for (let drag = 0; drag < 3; drag++) {
        await scrollTo(1e6);
        await rowsStill();
        const held = await driver.execute("return document.querySelector('.reorder-item:last-child').dataset.trackId;");
        const from = await grabPoint("document.querySelector('.reorder-item:last-child')");
        await moveTo(...from);
        await input.press(1);
        try {
          await glide(from, [from[0], from[1] - 30], 3);
          await glide([from[0], from[1] - 30], [from[0], 0]);
          // Held still at the window's top edge until the list is at its top.
          await driver.waitFor('return scrollY === 0;', 60_000);
          const onto = await grabPoint("document.querySelector('.reorder-item')");
          await glide([from[0], 0], [onto[0], onto[1] - 30]);
          // Let go once the held row shows in its new slot, as a hand does.
          await driver.waitFor("return !!document.querySelector('.tracks-list > .reorder-ghost:first-child');");
        } finally {
          await input.release(1);
        }
        await driver.waitFor(`return ${storeOrder}[0] === '${held}';`);
      }
      const order = await driver.execute(`return ${storeOrder};`);
      assert.deepEqual(order.slice(0, 4), ['long-317', 'long-318', 'long-319', 'long-0']);
    });

    it('a row held at the bottom edge crosses the list down to its end', async () => {
      await scrollTo(0);
      await rowsStill();
      const held = await driver.execute("return document.querySelector('.reorder-item').dataset.trackId;");
      const from = await grabPoint("document.querySelector('.reorder-item')");
      const bottom = (await driver.execute('return innerHeight;')) - 1;
      await moveTo(...from);
      await input.press(1);
      try {
        await glide(from, [from[0], from[1] + 30], 3);
        await glide([from[0], from[1] + 30], [from[0], bottom]);
        await driver.waitFor('return scrollY + innerHeight >= document.scrollingElement.scrollHeight - 1;', 60_000);
        const onto = await grabPoint("document.querySelector('.reorder-item:last-child')");
        await glide([from[0], bottom], [onto[0], onto[1] + 30]);
        await driver.waitFor("return !!document.querySelector('.tracks-list > .reorder-ghost:last-child');");
      } finally {
        await input.release(1);
      }
      await driver.waitFor(`return ${storeOrder}.at(-1) === '${held}';`);
    });

    it('the wheel scrolls as far during a drag as without one', async () => {
      // 40 notches of the wheel over the list's middle; the distance once the scroll has settled.
      async function wheel(dragging) {
        await scrollTo(20_000);
        const at = await grabPoint('document.elementFromPoint(innerWidth / 2, innerHeight / 2).closest(".reorder-item")');
        await moveTo(...at);
        if (dragging) {
          await input.press(1);
          await glide(at, [at[0], at[1] - 40], 4);
          await driver.waitFor("return !!document.querySelector('.reorder-drag');");
        }
        try {
          const start = await driver.execute('return scrollY;');
          for (let notch = 0; notch < 40; notch++) {
            await input.click(5);
            await sleep(50);
          }
          const end = await driver.executeAsync(`const done = arguments[0];
            let last = scrollY, still = 0;
            const look = () => { still = scrollY === last ? still + 1 : 0; last = scrollY; if (still >= 20) done(scrollY); else requestAnimationFrame(look); };
            requestAnimationFrame(look);`);
          return end - start;
        } finally {
          if (dragging) {
            await input.release(1);
            await driver.waitFor("return !document.querySelector('.reorder-drag');");
          }
        }
      }
      const alone = await wheel(false);
      const during = await wheel(true);
      assert.ok(alone > 2000, `the wheel alone scrolled ${alone} px`);
      assert.ok(Math.abs(during - alone) <= alone * 0.05, `the wheel scrolled ${during} px during a drag, ${alone} px without one`);
    });

    it('a row held at the top or the bottom edge of the view, or beyond it, until the list has scrolled to its end lands first or last', async () => {
      // The window is not maximized: the screen goes on 20 px past both edges.
      const window = x11Windows().find((w) => w.title === 'Tracklume' && w.width > 100);
      assert.ok(window.y >= 20 && window.y + window.height + 20 < screenSize().height, JSON.stringify(window));
      const height = await driver.execute('return innerHeight;');
      const toEnd = {
        top: { startAt: 1e6, grab: ':last-child', scrolled: 'scrollY === 0', slot: ':first-child', index: () => 0 },
        bottom: { startAt: 0, grab: ':first-child', scrolled: 'scrollY + innerHeight >= document.scrollingElement.scrollHeight - 1', slot: ':last-child', index: (rows) => rows - 1 },
      };
      // Every row drawn (40), and rows drawn near the view only (320). Held inside the window
      // the pointer lies above the list's first row (or below its last) once it is at its end.
      const cases = [40, 320].flatMap((rows) =>
        ['top', 'bottom'].flatMap((edge) => [4, 30, -20].map((inside) => ({ rows, edge, inside }))),
      );
      const missed = [];
      for (const { rows, edge, inside } of cases) {
        const { startAt, grab, scrolled, slot, index } = toEnd[edge];
        const name = `${rows} rows, held ${inside < 0 ? `${-inside} px beyond` : `${inside} px inside`} the ${edge} edge`;
        await driver.execute(loadInStore, playlistOf(`edge-${rows}-${edge}${inside}`, Array.from({ length: rows }, (_, i) => `Row ${i}`)));
        await driver.waitFor(`return document.querySelectorAll('.reorder-item').length === ${rows};`);
        await scrollTo(startAt);
        await rowsStill();
        const held = await driver.execute(`return document.querySelector('.reorder-item${grab}').dataset.trackId;`);
        const from = await grabPoint(`document.querySelector('.reorder-item${grab}')`);
        const y = edge === 'top' ? inside : height - inside;
        const toward = Math.sign(y - from[1]);
        await moveTo(...from);
        await input.press(1);
        let lifted;
        try {
          await glide(from, [from[0], from[1] + toward * 30], 3);
          await glide([from[0], from[1] + toward * 30], [from[0], y]);
          await driver.waitFor(`return ${scrolled};`, 60_000);
          // Held there, the row's slot comes to the list's end; the lifted row stays at the pointer.
          await driver.waitFor(`return !!document.querySelector('.tracks-list > .reorder-ghost${slot}');`, 5000).catch(() => missed.push(name));
          lifted = await driver.execute("const box = document.querySelector('.reorder-drag').getBoundingClientRect(); return [box.top, box.bottom];");
          if (rows === 40 && inside === 30) {
            for (const theme of ['light', 'dark']) {
              await driver.setTheme(theme, { settled: true });
              await driver.screenshot(join(outDir, `row-held-at-${edge}-${theme}.png`));
            }
          }
        } finally {
          await input.release(1);
        }
        await driver.waitFor("return !document.querySelector('.reorder-drag');");
        const order = await driver.execute(`return ${storeOrder};`);
        if (order.indexOf(held) !== index(rows)) missed.push(`${name}: landed at ${order.indexOf(held)}`);
        const pointerInWindow = Math.min(Math.max(y, 0), height - 1);
        if (!(lifted[0] <= pointerInWindow && pointerInWindow <= lifted[1])) missed.push(`${name}: the lifted row at ${lifted} px, the pointer at ${pointerInWindow}`);
      }
      assert.deepEqual(missed, []);
    });

    it("a field's value is drawn in the text colour and its placeholder in the muted colour, in the list and the setup (both themes, screenshots)", async () => {
      const playlist = playlistOf('fields', ['Night drive', '']);
      playlist.tracks[0].artist = 'Some Artist';
      await driver.execute(loadInStore, playlist);
      await driver.waitFor("return document.querySelectorAll('.track-item').length === 2;");
      const window = x11Windows().find((w) => w.title === 'Tracklume' && w.width > 100);
      const { innerWidth, innerHeight } = await driver.execute('return { innerWidth, innerHeight };');
      // The page's viewport as the X server shows it.
      const viewport = () =>
        execFileSync('/usr/bin/convert-im6.q16', [
          'png:-', '-crop', `${innerWidth}x${innerHeight}+${toScreen[0] - window.x}+${toScreen[1] - window.y}`, '+repage', 'png:-',
        ], { input: execFileSync('/usr/bin/import-im6.q16', ['-window', window.id, 'png:-'], { maxBuffer: 1 << 26 }), maxBuffer: 1 << 26 });
      const seen = [];
      for (const theme of ['dark', 'light']) {
        await driver.setTheme(theme, { settled: true });
        for (const view of ['/', '/setup']) {
          // Reached with the mouse, as the DJ does.
          const link = await driver.execute(`const b = document.querySelector('a.nav-link[href="${view}"]').getBoundingClientRect(); return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)];`);
          await moveTo(...link);
          await input.click(1);
          await driver.waitFor(`return !!document.querySelector('${view === '/' ? '.track-item' : '.deck-item'}');`);
          const height = await driver.execute('return document.scrollingElement.scrollHeight;');
          for (let top = 0; top < height; top += innerHeight) {
            await driver.executeAsync('window.scrollTo(0, arguments[0]); requestAnimationFrame(() => requestAnimationFrame(arguments[1]));', top);
            const fields = await driver.execute(`return (${fieldsOnPage})();`);
            const png = viewport();
            if (top === 0) {
              mkdirSync(outDir, { recursive: true });
              writeFileSync(join(outDir, `fields-${view === '/' ? 'list' : 'setup'}-${theme}.png`), png);
            }
            const inks = await driver.executeAsync(`(${inkOfFields})(arguments[0]).then(arguments[1]);`, [png.toString('base64'), fields]);
            for (const ink of inks) if (!seen.some((s) => s.where === ink.where && s.theme === theme)) seen.push({ theme, ...ink });
          }
        }
      }
      for (const theme of ['dark', 'light']) {
        assert.ok(seen.filter((s) => s.theme === theme && s.kind === 'value').length > 10, JSON.stringify(seen));
        assert.equal(seen.filter((s) => s.theme === theme && s.kind === 'placeholder').length, 2, JSON.stringify(seen));
      }
      assert.deepEqual(misreadFields(seen), []);
      await click('a.nav-link[href="/"]');
      await driver.waitFor("return !!document.querySelector('.track-item');");
      await driver.execute('window.scrollTo(0, 0);');
    });

    it('in a window 640 px wide every control of a row lies inside its card, over nothing else, and answers a click (both themes)', async () => {
      const titles = ['A title long enough to fill the field and more', 'Second', 'Third'];
      await driver.execute(loadInStore, playlistOf('narrow', titles));
      await driver.waitFor("return document.querySelectorAll('.track-item').length === 3;");
      await scrollTo(0);
      const { width, height } = await driver.windowRect();
      await driver.request('POST', driver.s('/window/rect'), { width: 640, height: 600 });
      try {
        await driver.waitFor('return innerWidth === 640;');
        const controls = ['.btn-drag-handle', '.btn-delete-track', '.track-link', '.track-image', '.track-title', '.track-artist', '.track-deck', '.btn-play'];
        for (const theme of ['dark', 'light']) {
          // The colours' transitions over before the screenshot.
          await driver.setTheme(theme, { settled: true });
          // Every control's box within its card, no two crossing, and nothing else of the page
          // at its middle (the handle lets the pointer through to its row).
          const faults = await driver.execute(`const controls = arguments[0], faults = [];
            for (const card of document.querySelectorAll('.track-item')) {
              const c = card.getBoundingClientRect();
              const boxes = controls.map((css) => [css, card.querySelector(css).getBoundingClientRect()]);
              for (const [css, b] of boxes) {
                if (b.left < c.left || b.right > c.right || b.top < c.top || b.bottom > c.bottom) faults.push(css + ' outside its card');
                const middle = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
                const under = controls.filter((other) => other !== css && card.querySelector(other).contains(middle));
                if (b.bottom <= innerHeight && (!card.contains(middle) || under.length > 0)) faults.push(css + ' covered at its middle');
              }
              for (const [i, [one, a]] of boxes.entries())
                for (const [other, b] of boxes.slice(i + 1))
                  if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom) faults.push(one + ' crosses ' + other);
            }
            return faults;`, controls);
          assert.deepEqual(faults, [], `${theme} theme`);
          await driver.screenshot(join(outDir, `editor-narrow-rows-${theme}.png`));
        }
        // Clicked with the mouse: Play starts the first track, the trash asks before removing it.
        const middleOf = (css) => driver.execute(`const b = document.querySelector('.reorder-item:first-child ${css}').getBoundingClientRect(); return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)];`);
        const before = updates.length;
        await moveTo(...(await middleOf('.btn-play')));
        await input.click(1);
        const playing = await waitForUpdate((tracks) => updates.indexOf(tracks) >= before && tracks.length === 1);
        assert.equal(playing[0].title, titles[0]);
        await moveTo(...(await middleOf('.btn-delete-track')));
        await input.click(1);
        await driver.waitFor("return !!document.querySelector('.confirm-modal');");
        await click('.confirm-modal button.secondary');
        await click('.reorder-item:first-child .btn-stop');
      } finally {
        await driver.request('POST', driver.s('/window/rect'), { width, height });
      }
    });
  });

  it('a deck renamed in the setup while its track plays shows its final name and icon on the overlay page', async () => {
    await driver.execute(loadInStore, playlistOf('rename', ['Blue Monday']));
    await driver.waitFor("return document.querySelectorAll('.track-title').length === 1;");
    let before = updates.length;
    await click('.btn-play');
    await waitForUpdate((tracks) => updates.indexOf(tracks) >= before && tracks.length === 1);
    await cardsShow(stream.page, [{ title: 'Blue Monday', deck: 'Vinyl 1', deckIcon: true, sameCard: false }]);
    await markCards(stream.page);
    // Whether the badge's icon is ever missing from the stream while the DJ types.
    await stream.page.evaluate(() => {
      window.iconBlinked = false;
      new MutationObserver(() => {
        if (document.querySelector('.deck-badge-icon') === null) window.iconBlinked = true;
      }).observe(document.getElementById('tracks-container'), { subtree: true, childList: true });
    });

    await click('a.nav-link[href="/setup"]');
    await driver.waitFor("return !!document.querySelector('.deck-item .deck-name-input');");
    await driver.execute("document.querySelector('.deck-item .deck-name-input').focus();");
    // The DJ selects the name and types the new one, a key every 40 ms: several sends of
    // the playing tracks and of the decks, the first with the first letter only.
    const key = (value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }];
    const typing = [
      { type: 'keyDown', value: '\uE009' }, ...key('a'), { type: 'keyUp', value: '\uE009' },
      ...[...'CDJ-3000 Left'].flatMap((letter) => [...key(letter), { type: 'pause', duration: 40 }]),
    ];
    before = updates.length;
    await driver.request('POST', driver.s('/actions'), { actions: [{ type: 'key', id: 'keyboard', actions: typing }] });
    await driver.request('DELETE', driver.s('/actions'));
    assert.equal(await driver.execute("return document.querySelector('.deck-item .deck-name-input').value;"), 'CDJ-3000 Left');
    await waitForUpdate((tracks) => updates.indexOf(tracks) >= before && tracks[0]?.deckName === 'CDJ-3000 Left');
    const renamed = { title: 'Blue Monday', deck: 'CDJ-3000 Left', deckIcon: true, sameCard: true };
    await cardsShow(stream.page, [renamed]);
    assert.ok(updates.slice(before).length >= 2, `the typing sent ${JSON.stringify(updates.slice(before))}`);
    assert.equal(await stream.page.evaluate(() => window.iconBlinked), false);

    // A later setting redraws the badge: it keeps the name and the icon.
    await driver.execute(`const field = document.querySelector('.badge-text-color');
      field.value = '#fde68a';
      field.dispatchEvent(new Event('input', { bubbles: true }));`);
    await stream.page.waitForFunction(() => getComputedStyle(document.querySelector('.deck-badge-name')).color === 'rgb(253, 230, 138)');
    await cardsShow(stream.page, [renamed]);
    mkdirSync(outDir, { recursive: true });
    await stream.page.screenshot({ path: join(outDir, 'overlay-page-renamed-deck.png') });

    await click('a.nav-link[href="/"]');
    await driver.waitFor("return !!document.querySelector('.btn-stop');");
    before = updates.length;
    await click('.btn-stop');
    await waitForUpdate((tracks) => updates.indexOf(tracks) >= before && tracks.length === 0);
  });
});
