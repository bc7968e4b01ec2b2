// A recorded session in the real Tracklume window under Xvfb, driven through
// WebKitWebDriver, with a `ws` client on the real overlay server: the summary's
// replay reaches the overlay, and history wipes sent by a control surface are
// undone with the window's Undo button.
// Run by ctest (label "window") as: xvfb-run -a node --test session_webdriver.mjs
// Environment: TKM_AUTOMATION_BIN (the test build of the program).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver, ELEMENT, isolatedHome, overlayClient, removeHome } from './webdriver.mjs';

const binary = process.env.TKM_AUTOMATION_BIN;
const { home, env, configDir } = isolatedHome('tkm-session-');
const playlistFile = join(home, 'sets', 'short.json');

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
    for (let i = 0; i < 40 && received.length < 3; i++) await sleep(50);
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
});
