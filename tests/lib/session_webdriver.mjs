// A recorded session in the real Tracklume window under Xvfb, driven through
// WebKitWebDriver, with a `ws` client on the real overlay server: the summary's
// replay reaches the overlay, and history wipes sent by a control surface are
// undone with the window's Undo button; a real mouse wheel scrolls a long summary as
// far as it scrolls a plain box.
// Run by ctest (label "window") as: xvfb-run -a node --test session_webdriver.mjs
// Environment: TKM_AUTOMATION_BIN (the test build of the program), TKM_X11_INPUT (the
// pointer input helper), TKM_TEST_OUT (screenshots).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver, ELEMENT, isolatedHome, overlayClient, pageOnScreen, removeHome, until, x11Input } from './webdriver.mjs';

const binary = process.env.TKM_AUTOMATION_BIN;
const { home, env, configDir } = isolatedHome('tkm-session-');
const playlistFile = join(home, 'sets', 'short.json');
const outDir = process.env.TKM_TEST_OUT ?? tmpdir();

const T0 = Date.UTC(2026, 2, 14, 21, 0, 0);
const iso = (ms) => new Date(T0 + ms).toISOString();
const decks = [
  { id: 'deck-1', name: 'Vinyl 1', type: 'vinyl', order: 1 },
  { id: 'deck-2', name: 'Vinyl 2', type: 'vinyl', order: 2 },
];

// A 3 s recording: A from 0 to 3 s on deck 1, B from 1 to 3 s on deck 2.
const recorded = {
  id: '5b1f0c2e-1d2a-4c61-9d7e-2f3a4b5c6d7e',
  name: 'Short set',
  version: '0.7.1',
  createdAt: iso(0),
  updatedAt: iso(3000),
  tracks: [
    { id: 'A', title: 'Alpha', artist: 'Ana', deckId: 'deck-1', order: 1, isPlaying: false, playHistory: [{ startedAt: iso(0), endedAt: iso(3000) }] },
    { id: 'B', title: 'Beta', artist: 'Ben', deckId: 'deck-2', order: 2, isPlaying: false, playHistory: [{ startedAt: iso(1000), endedAt: iso(3000) }] },
  ],
  decks,
  recordingStartTime: T0,
  recordingEndTime: T0 + 3000,
};

const config = {
  language: 'en',
  theme: 'dark',
  decks,
  overlay: {
    backgroundColor: '#000000', textColor: '#ffffff', fontFamily: 'sans-serif', fontSize: 18, animation: 'fade',
    animationDuration: 500, elementSize: 60, showDeckBadge: true, showQrCode: true, showImage: true,
  },
  websocketPort: 9876,
  recentPlaylists: [playlistFile],
  sidebarCollapsed: false,
  autoSaveInterval: 30,
};

// The playlist store, reached through the mounted application.
const STORE = "const store = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia.state.value.playlist;";
const STORES = "const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;";

// 40 tracks played one after the other, a minute each, on the two decks in turn: a
// summary whose rows are four times as tall as their area.
const longRecording = {
  ...recorded,
  id: '0d9e4f3a-7c1b-4e2a-8f60-5a4b3c2d1e0f',
  name: 'Long set',
  tracks: Array.from({ length: 40 }, (_, i) => ({
    id: `long-${i}`, title: `Track ${i + 1}`, artist: 'Artist', deckId: decks[i % 2].id, order: i + 1, isPlaying: false,
    playHistory: [{ startedAt: iso(i * 60_000), endedAt: iso((i + 1) * 60_000) }],
  })),
  updatedAt: iso(40 * 60_000),
  recordingEndTime: T0 + 40 * 60_000,
};

// A recording of `count` tracks of `trackMs` each on the two decks in turn, between a 30 s
// intro and a 30 s outro: a summary whose outro is a sliver at the timeline's end.
const withShortOutro = (count, trackMs) => ({
  ...recorded,
  id: `short-outro-${count}`,
  name: 'Short outro',
  tracks: Array.from({ length: count }, (_, i) => ({
    id: `so-${i}`, title: `Track ${i + 1}`, artist: 'Artist', deckId: decks[i % 2].id, order: i + 1, isPlaying: false,
    playHistory: [{ startedAt: iso(30_000 + i * trackMs), endedAt: iso(30_000 + (i + 1) * trackMs) }],
  })),
  recordingEndTime: T0 + 30_000 + count * trackMs + 30_000,
});

describe('a recorded session in the Tracklume window', () => {
  let driver;
  let overlay;
  const received = [];

  async function click(css) {
    const element = await driver.findElement(css);
    await driver.request('POST', driver.s(`/element/${element[ELEMENT]}/click`), {});
  }

  const history = () =>
    driver.execute(`${STORE} return {
      plays: store.playlist.tracks.map((t) => [t.id, t.playHistory.map((r) => [r.startedAt, r.endedAt ?? null])]),
      times: [store.recordingStartTime, store.recordingEndTime, store.playlist.recordingStartTime, store.playlist.recordingEndTime],
    };`);

  async function send(type, payload = {}) {
    overlay.send(JSON.stringify({ type, payload }));
  }

  before(async () => {
    assert.ok(binary, 'TKM_AUTOMATION_BIN must name the test build of the program');
    mkdirSync(configDir, { recursive: true });
    mkdirSync(join(home, 'sets'), { recursive: true });
    writeFileSync(join(configDir, 'config.json'), JSON.stringify(config, null, 2));
    writeFileSync(playlistFile, JSON.stringify(recorded, null, 2));
    driver = await Driver.start(env);
    await driver.newSession(binary);
    await driver.waitFor("return !!document.querySelector('.playlist-header');", 20000);
    const status = await driver.invoke('get_ws_status');
    overlay = await overlayClient(status.value.port, (tracks) => received.push(tracks.map((t) => t.title)));
  });

  after(async () => {
    overlay?.close();
    await driver?.quit();
    await removeHome(home);
  });

  it('opens the recording through Recent, shows the summary, and replays it on the overlay', async () => {
    await click('.playlist-actions button:nth-child(2)');
    await driver.waitFor("return !!document.querySelector('.open-modal');");
    await click('.open-modal .open-option:not(.url-option)');
    await driver.waitFor(`${STORE} return store.playlist.name === 'Short set';`, 10000);
    await click('.btn-summary');
    await driver.waitFor("return document.querySelectorAll('.track-segment-clickable').length === 2;");
    received.length = 0;
    await click('.btn-replay');
    await driver.waitFor("return !!document.querySelector('.btn-stop-replay');");
    await driver.waitFor("return !!document.querySelector('.btn-replay');", 10000);
    // The last of them may still be on its way to the overlay when the button is back.
    await until(() => received.length >= 3, "the replay's three playing lists");
    assert.deepEqual(received, [['Alpha'], ['Alpha', 'Beta'], []]);
    assert.equal(await driver.execute(`${STORE} return store.isDirty;`), false);
  });

  it('a remote reset is undone by one Undo in the window', async () => {
    const before = await history();
    await send('RESET_SESSION');
    await driver.waitFor(`${STORE} return store.playlist.tracks.every((t) => t.playHistory.length === 0);`);
    assert.deepEqual((await history()).times, [null, null, null, null]);
    // The summary makes way for the track list when the history is wiped.
    await driver.waitFor("return !!document.querySelector('.tracks-section');");
    await click('.section-actions button[title="Undo"]');
    await driver.waitFor(`${STORE} return store.playlist.tracks[0].playHistory.length === 1;`);
    assert.deepEqual(await history(), before);
  });

  it('a remote restart during a recording is undone by one Undo in the window', async () => {
    await send('START_RECORDING');
    await driver.waitFor(`${STORE} return store.isRecording && store.playlist.tracks.every((t) => t.playHistory.length === 0);`);
    await send('PLAY_TRACK', { track_id: 'B' });
    await driver.waitFor(`${STORE} return store.playlist.tracks[1].playHistory.length === 1;`);
    const running = await history();
    await sleep(20); // a later start time for the restart
    await send('START_RECORDING');
    await driver.waitFor(`${STORE} return store.playlist.tracks[1].playHistory.length === 0;`);
    assert.notDeepEqual((await history()).times, running.times);
    await click('.section-actions button[title="Undo"]');
    await driver.waitFor(`${STORE} return store.playlist.tracks[1].playHistory.length === 1;`);
    assert.deepEqual(await history(), running);
    assert.equal(await driver.execute(`${STORE} return store.isRecording;`), true);
  });

  describe('with a real mouse wheel', () => {
    let input;
    // From the page's viewport to the screen: the window's place, found by one move.
    let toScreen;

    before(async () => {
      assert.ok(process.env.TKM_X11_INPUT, 'TKM_X11_INPUT must name the pointer input helper');
      input = x11Input(process.env.TKM_X11_INPUT);
      ({ toScreen } = await pageOnScreen(driver, input));
      await driver.execute(`${STORES} pinia._s.get('playlist').loadPlaylist(arguments[0]);`, longRecording);
      await driver.waitFor("return !!document.querySelector('.btn-summary');");
      await click('.btn-summary');
      await driver.waitFor("return document.querySelectorAll('.track-segment-clickable').length === 40;");
    });

    after(() => input?.close());

    // Turns the wheel by `notches` at a point of the page (5 a notch down, 4 up), a notch
    // every 50 ms, and gives how far the box `area` names scrolled once it has settled (or
    // after 10 s of frames, if it never does).
    async function turn(area, [x, y], button, notches) {
      await input.move(toScreen[0] + x, toScreen[1] + y);
      const start = await driver.execute(`return ${area}.scrollTop;`);
      for (let notch = 0; notch < notches; notch++) {
        await input.click(button);
        await sleep(50);
      }
      const end = await driver.executeAsync(`const done = arguments[0]; const box = ${area};
        let last = box.scrollTop, still = 0, frames = 0;
        const look = () => {
          still = box.scrollTop === last ? still + 1 : 0;
          last = box.scrollTop;
          if (still >= 20 || ++frames > 600) done(last);
          else requestAnimationFrame(look);
        };
        requestAnimationFrame(look);`);
      return end - start;
    }

    it('scrolls the summary as far as a plain box of its size, down and up, over the rows and the labels, in both themes (screenshots)', async () => {
      const summary = "document.querySelector('.timeline-container')";
      const plain = "document.querySelector('#plain-box')";
      for (const theme of ['dark', 'light']) {
        await driver.setTheme(theme);
        // The summary's area: where it stands, and where its rows and its labels are turned over.
        const { box, overRows, overLabels } = await driver.execute(`const area = ${summary};
          area.scrollIntoView({ block: 'center' });
          area.scrollTop = 0;
          const r = area.getBoundingClientRect();
          const labels = document.querySelector('.labels-column').getBoundingClientRect();
          return { box: { left: r.left + scrollX, top: r.top + scrollY, width: r.width, height: r.height, content: area.scrollHeight },
            overRows: [Math.round((labels.right + r.right) / 2), Math.round(r.top + r.height / 2)],
            overLabels: [Math.round(labels.left + labels.width / 2), Math.round(r.top + r.height / 2)] };`);
        assert.ok(box.content > box.height * 3, `the summary's rows (${box.content} px) overflow their ${box.height} px area`);

        // A plain box of the same size and content height, laid over the summary.
        await driver.execute(`const b = arguments[0]; const plain = document.createElement('div');
          plain.id = 'plain-box';
          Object.assign(plain.style, { position: 'absolute', zIndex: 50, left: b.left + 'px', top: b.top + 'px', width: b.width + 'px', height: b.height + 'px',
            boxSizing: 'border-box', border: '1px solid black', overflow: 'auto', background: 'gray' });
          plain.innerHTML = '<div style="height: ' + b.content + 'px"></div>';
          document.body.append(plain);`, box);
        const plainMoves = [await turn(plain, overRows, 5, 10), await turn(plain, overRows, 4, 5)];
        await driver.execute(`${plain}.remove();`);
        assert.ok(plainMoves[0] > 300 && plainMoves[1] < -150, `the plain box scrolled ${plainMoves} px`);

        for (const [where, at] of [['rows', overRows], ['labels', overLabels]]) {
          await driver.execute(`${summary}.scrollTop = 0;`);
          const moves = [await turn(summary, at, 5, 10), await turn(summary, at, 4, 5)];
          if (where === 'rows') await driver.screenshot(join(outDir, `summary-scrolled-${theme}.png`));
          for (const [i, move] of moves.entries()) {
            assert.ok(Math.abs(move - plainMoves[i]) <= Math.abs(plainMoves[i]) * 0.05,
              `${theme}, over the ${where}: the summary scrolled ${moves} px, a plain box ${plainMoves} px`);
          }
        }
      }
    });

    it('at 100 % the timeline is as wide as its area, with or without a vertical scroll bar, at every window width: no sideways scroll, the end of the outro inside (both themes, screenshots)', async () => {
      const { width, height } = await driver.windowRect();
      const faults = [];
      try {
        // 40 tracks of 66 s: 45 min, rows taller than the area; 3 tracks of 20 min: 61 min, rows that fit.
        for (const [count, trackMs] of [[40, 66_000], [3, 20 * 60_000]]) {
          await driver.execute(`${STORES} pinia._s.get('playlist').loadPlaylist(arguments[0]);`, withShortOutro(count, trackMs));
          await driver.waitFor("return !!document.querySelector('.btn-summary');");
          await click('.btn-summary');
          await driver.waitFor(`return document.querySelectorAll('.track-segment-clickable').length === ${count};`);
          for (const windowWidth of [900, 1200, 1600]) {
            await driver.request('POST', driver.s('/window/rect'), { width: windowWidth, height: 800 });
            await driver.waitFor('return innerWidth === arguments[0];', 5000, windowWidth);
            for (const theme of ['dark', 'light']) {
              await driver.setTheme(theme, { settled: true });
              const seen = await driver.execute(`const area = document.querySelector('.timeline-container');
                area.scrollIntoView({ block: 'end' });
                area.scrollTop = area.scrollHeight;
                const box = area.getBoundingClientRect();
                const inner = { left: box.left + area.clientLeft, right: box.left + area.clientLeft + area.clientWidth };
                const outro = [...document.querySelectorAll('.intro-outro-segment')].at(-1).getBoundingClientRect();
                const marker = [...document.querySelectorAll('.time-marker')].at(-1).getBoundingClientRect();
                const rowsY = Math.round(box.top + area.clientTop + area.clientHeight / 2);
                return { zoom: document.querySelector('.zoom-reset').textContent.trim(), scrollBar: area.offsetHeight < area.scrollHeight,
                  overflow: area.scrollWidth - area.clientWidth, outroPast: Math.round(outro.right - inner.right), markerPast: Math.round(marker.right - inner.right),
                  overRows: [Math.round((outro.left + inner.left) / 2), rowsY] };`);
              const name = `${count} tracks, ${windowWidth} px, ${theme}`;
              if (seen.zoom !== '100%') faults.push(`${name}: at ${seen.zoom}`);
              if (seen.scrollBar !== (count === 40)) faults.push(`${name}: a vertical scroll bar ${seen.scrollBar}`);
              if (seen.overflow !== 0) faults.push(`${name}: ${seen.overflow} px wider than its area`);
              if (seen.outroPast > 0 || seen.markerPast > 0) faults.push(`${name}: the outro ends ${seen.outroPast} px, the axis ${seen.markerPast} px past the area`);
              // The wheel turned sideways over the rows (buttons 6 and 7) finds nothing to scroll.
              await input.move(toScreen[0] + seen.overRows[0], toScreen[1] + seen.overRows[1]);
              for (let notch = 0; notch < 3; notch++) await input.click(7);
              await driver.executeAsync('requestAnimationFrame(() => requestAnimationFrame(arguments[0]));');
              const scrolledLeft = await driver.execute("return document.querySelector('.timeline-container').scrollLeft;");
              if (scrolledLeft !== 0) faults.push(`${name}: scrolled ${scrolledLeft} px sideways`);
              if (windowWidth === 1200) await driver.screenshot(join(outDir, `summary-fits-${count}-tracks-${theme}.png`));
            }
          }
        }
      } finally {
        await driver.request('POST', driver.s('/window/rect'), { width, height });
      }
      assert.deepEqual(faults, []);
    });
  });
});
