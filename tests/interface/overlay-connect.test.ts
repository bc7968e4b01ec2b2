import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { WebSocket } from 'ws';
import { builtInterfaceInChromium } from '../support/built-interface';
import { emit, installPageBridge } from '../support/page-bridge';
import { Harness, openOverlay, waitFor } from '../services/websocket/overlay-page-support';

// The built interface in real Chromium, its broadcast commands run by the real dispatcher
// and overlay server (tkm-overlay-harness), with real overlay clients (a `ws` client, and
// the served overlay page in Chromium): what a client that connects mid-track, after a
// recovered session, is sent, and what the overlay shows of a set that names its decks.

const chromium = builtInterfaceInChromium();
let harness: Harness;

beforeAll(async () => {
  harness = await Harness.start([0]);
});

afterAll(async () => {
  await harness?.stop();
});

const config = {
  language: 'en',
  theme: 'dark',
  decks: [
    { id: 'deck-1', name: 'Vinyl 1', type: 'vinyl', order: 1 },
    { id: 'deck-2', name: 'Vinyl 2', type: 'vinyl', order: 2 },
  ],
  overlay: { backgroundColor: '#000000', textColor: '#ffffff', fontFamily: 'sans-serif', fontSize: 18, animation: 'fade', animationDuration: 500, elementSize: 60, showDeckBadge: true, showQrCode: true, showImage: true },
  websocketPort: 9876,
  recentPlaylists: [],
  sidebarCollapsed: false,
  autoSaveInterval: 30,
};

// A session recovered after a restart, one track still playing on deck 2.
const session = {
  playlist: {
    id: 'id-set',
    name: 'Friday set',
    createdAt: '2026-03-14T20:00:00.000Z',
    updatedAt: '2026-03-14T20:00:00.000Z',
    tracks: [
      { id: 't1', title: 'One', artist: 'A', deckId: 'deck-1', order: 1, isPlaying: false, playHistory: [] },
      { id: 't2', title: 'Two', artist: 'B', deckId: 'deck-2', order: 2, isPlaying: true, playHistory: [{ startedAt: '2026-03-14T21:20:00.000Z' }] },
    ],
  },
  originalPath: '/home/dj/sets/friday.json',
  savedAt: '2026-03-14T21:30:00.123456+00:00',
};

/**
 * Opens the built interface whose broadcast commands go on to the real dispatcher, in the
 * order the page made them; `broadcasts` lists the commands run, as they are run.
 */
async function openWindow(answers: Record<string, unknown>) {
  const context = await chromium.browser.newContext();
  const page = await context.newPage();
  const broadcasts: string[] = [];
  let nextId = 0;
  await page.exposeFunction('__runBroadcast', async (cmd: string, args: unknown) => {
    const answer = await harness.call({ command: cmd, args, id: nextId++ }, 'answer');
    broadcasts.push(cmd);
    return answer;
  });
  await page.addInitScript(installPageBridge, {
    answers: { delete_autosave: null, get_ws_status: { ready: true, port: harness.port, connected_clients: 0 }, ...answers },
  });
  await page.addInitScript(() => {
    const bridge = (window as unknown as { __TRACKLUME__: { invoke: (cmd: string, args?: object) => Promise<unknown> } }).__TRACKLUME__;
    const answer = bridge.invoke;
    bridge.invoke = async (cmd, args) => {
      if (cmd.startsWith('broadcast_')) await (window as unknown as { __runBroadcast: (c: string, a: unknown) => Promise<unknown> }).__runBroadcast(cmd, args ?? {});
      return answer(cmd, args);
    };
  });
  await page.goto(`${chromium.dist.origin}/`);
  return { context, page, broadcasts };
}

async function recover(page: Page): Promise<void> {
  await page.locator('.recovery-modal').getByRole('button', { name: 'Recover' }).click();
  await page.waitForSelector('.recovery-modal', { state: 'detached' });
}

/** A `ws` client connected as an overlay, keeping every message it receives. */
async function connectClient(): Promise<{ client: WebSocket; messages: () => { type: string; payload: Record<string, unknown> }[] }> {
  const texts: string[] = [];
  const client = new WebSocket(`ws://127.0.0.1:${harness.port}/tkm`, { origin: 'http://localhost' });
  client.on('message', (data) => texts.push(data.toString()));
  await new Promise((resolve, reject) => {
    client.once('open', resolve);
    client.once('error', reject);
  });
  return { client, messages: () => texts.map((t) => JSON.parse(t) as { type: string; payload: Record<string, unknown> }) };
}

describe('an overlay client that connects', () => {
  it('gets the settings, the recording status, then what plays now', async () => {
    const { context, page } = await openWindow({ load_config: config, load_autosave: session });
    try {
      await recover(page);

      const from = harness.lines.length;
      const { client, messages } = await connectClient();
      // The server greets the client by itself, with what the page last sent: the interface
      // is not asked (the event reaches it as the shell would deliver it, and it sends nothing).
      const connected = await harness.waitForEvent('ws:client-connected', from);
      await emit(page, 'ws:client-connected', connected.payload);
      await expect.poll(() => messages().length, { timeout: 20_000 }).toBeGreaterThanOrEqual(3);
      expect(messages().map((m) => m.type)).toEqual(['CONFIG_UPDATE', 'RECORDING_STATUS', 'PLAYING_UPDATE']);
      expect(messages()[2].payload).toEqual({
        tracks: [{ id: 't2', title: 'Two', artist: 'B', deckName: 'Vinyl 2' }],
      });
      client.close();
    } finally {
      await context.close();
    }
  });
});

// A set that brings its own decks, one track playing on a deck the setup does not have.
const setOfItsOwn = {
  id: 'id-other',
  name: 'Guest set',
  createdAt: '2026-03-14T20:00:00.000Z',
  updatedAt: '2026-03-14T20:00:00.000Z',
  decks: [
    { id: 'deck-1', name: 'Vinyl 1', type: 'vinyl', order: 1 },
    { id: 'deck-9', name: 'Turntable 9', type: 'vinyl', order: 2 },
  ],
  tracks: [
    { id: 't9', title: 'Nine', artist: 'N', deckId: 'deck-9', order: 1, isPlaying: true, playHistory: [{ startedAt: '2026-03-14T21:20:00.000Z' }] },
  ],
};

describe('a set that names a deck the setup lacks', () => {
  const opens: { how: string; answers: Record<string, unknown>; open: (page: Page) => Promise<void> }[] = [
    {
      how: 'recovered',
      answers: { load_autosave: { playlist: setOfItsOwn, originalPath: '/home/dj/sets/guest.json', savedAt: session.savedAt } },
      open: recover,
    },
    {
      how: 'opened from the computer',
      answers: { load_autosave: null, 'plugin:dialog|open': '/home/dj/sets/guest.json', load_playlist: setOfItsOwn, save_config: null },
      open: async (page) => {
        await page.locator('.open-btn').click();
        await page.locator('.computer-option').click();
      },
    },
  ];

  it.each(opens)('$how: the overlay shows the deck by its name, never by its id', async ({ answers, open }) => {
    const overlay = await openOverlay(chromium.browser, harness);
    const { client, messages } = await connectClient();
    const { context, page, broadcasts } = await openWindow({ load_config: config, ...answers });
    try {
      // Every deck name the overlay page's badges ever show, as they are drawn.
      await overlay.page.evaluate(() => {
        const shown: string[] = [];
        (window as unknown as { badgesShown: string[] }).badgesShown = shown;
        new MutationObserver(() => {
          for (const name of document.querySelectorAll('.deck-badge-name')) {
            if (shown.at(-1) !== name.textContent) shown.push(name.textContent ?? '');
          }
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      // The page's greeting, which ends with the decks: the overlay has been sent the playing
      // list before the set comes.
      await expect.poll(() => broadcasts.includes('broadcast_decks_config'), { timeout: 20_000 }).toBe(true);
      await open(page);

      await waitFor(overlay.page, () =>
        Array.from(document.querySelectorAll('.deck-badge-name')).some((name) => name.textContent === 'Turntable 9'),
      );
      expect(await overlay.page.evaluate(() => (window as unknown as { badgesShown: string[] }).badgesShown)).toEqual(['Turntable 9']);
      // What the server held to greet a client with, at every moment: each list sent since.
      const lists = messages()
        .filter((m) => m.type === 'PLAYING_UPDATE')
        .map((m) => (m.payload.tracks as { deckName: string }[]).map((t) => t.deckName));
      expect(new Set(lists.flat())).toEqual(new Set(['Turntable 9']));
      expect(overlay.errors).toEqual([]);
    } finally {
      client.close();
      await context.close();
      await overlay.context.close();
    }
  });
});
