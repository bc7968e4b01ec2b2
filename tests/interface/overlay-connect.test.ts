import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { WebSocket } from 'ws';
import { builtInterfaceInChromium } from '../support/built-interface';
import { emit, installPageBridge } from '../support/page-bridge';
import { Harness } from '../services/websocket/overlay-page-support';

// The built interface in real Chromium, its broadcast commands run by the real dispatcher
// and overlay server (tkm-overlay-harness), and a real `ws` client connecting as an overlay
// does: what a client that connects mid-track, after a recovered session, is sent.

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

describe('an overlay client that connects', () => {
  it('gets the settings, the recording status, then what plays now', async () => {
    const context = await chromium.browser.newContext();
    const page = await context.newPage();
    let nextId = 0;
    // The page's broadcast commands go on to the real dispatcher, in the order the page made them.
    await page.exposeFunction('__runBroadcast', (cmd: string, args: unknown) =>
      harness.call({ command: cmd, args, id: nextId++ }, 'answer'),
    );
    await page.addInitScript(installPageBridge, {
      answers: { load_config: config, load_autosave: session, delete_autosave: null, get_ws_status: { ready: true, port: harness.port, connected_clients: 0 } },
    });
    await page.addInitScript(() => {
      const bridge = (window as unknown as { __TRACKLUME__: { invoke: (cmd: string, args?: object) => Promise<unknown> } }).__TRACKLUME__;
      const answer = bridge.invoke;
      bridge.invoke = async (cmd, args) => {
        if (cmd.startsWith('broadcast_')) await (window as unknown as { __runBroadcast: (c: string, a: unknown) => Promise<unknown> }).__runBroadcast(cmd, args ?? {});
        return answer(cmd, args);
      };
    });
    try {
      await page.goto(`${chromium.dist.origin}/`);
      await page.locator('.recovery-modal').getByRole('button', { name: 'Recover' }).click();
      await page.waitForSelector('.recovery-modal', { state: 'detached' });

      const texts: string[] = [];
      const from = harness.lines.length;
      const client = new WebSocket(`ws://127.0.0.1:${harness.port}/tkm`, { origin: 'http://localhost' });
      client.on('message', (data) => texts.push(data.toString()));
      await new Promise((resolve, reject) => {
        client.once('open', resolve);
        client.once('error', reject);
      });
      // The server greets the client by itself, with what the page last sent: the interface
      // is not asked (the event reaches it as the shell would deliver it, and it sends nothing).
      const connected = await harness.waitForEvent('ws:client-connected', from);
      await emit(page, 'ws:client-connected', connected.payload);
      await expect.poll(() => texts.length, { timeout: 20_000 }).toBeGreaterThanOrEqual(3);
      const messages = texts.map((t) => JSON.parse(t) as { type: string; payload: Record<string, unknown> });
      expect(messages.map((m) => m.type)).toEqual(['CONFIG_UPDATE', 'RECORDING_STATUS', 'PLAYING_UPDATE']);
      expect(messages[2].payload).toEqual({
        tracks: [{ id: 't2', title: 'Two', artist: 'B', deckName: 'Vinyl 2' }],
      });
      client.close();
    } finally {
      await context.close();
    }
  });
});
