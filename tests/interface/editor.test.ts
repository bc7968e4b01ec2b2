import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer as createHttpServer, type Server } from 'node:http';
import { createServer as createHttpsServer } from 'node:https';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import jsQR from 'jsqr';
import type { BrowserContext, Page } from 'playwright-core';
import { builtInterfaceInChromium } from '../support/built-interface';
import { calls, commandsOf, installPageBridge, type BridgeSetup } from '../support/page-bridge';
import { entityBomb } from '../../frontend/test-support/pictures';

// The playlist editor of the built interface in real Chromium, under the window's
// content security policy, with a stand-in for the shell's bridge.

const T0 = Date.UTC(2026, 2, 14, 21, 0, 0);
const convert = '/usr/bin/convert-im6.q16';

const chromium = builtInterfaceInChromium();
let fixtures: string;

beforeAll(() => {
  fixtures = mkdtempSync(join(tmpdir(), 'tkm-editor-'));
});

afterAll(() => {
  if (fixtures) rmSync(fixtures, { recursive: true, force: true });
});

function config(changes: Record<string, unknown> = {}) {
  return {
    language: 'en',
    theme: 'dark',
    decks: [
      { id: 'deck-1', name: 'Vinyl 1', type: 'vinyl', order: 1 },
      { id: 'deck-2', name: 'Vinyl 2', type: 'cd', order: 2 },
    ],
    overlay: {},
    websocketPort: 9876,
    recentPlaylists: [],
    sidebarCollapsed: false,
    autoSaveInterval: 0,
    ...changes,
  };
}

const track = (id: string, order: number, fields: Record<string, unknown> = {}) => ({
  id,
  title: id,
  artist: '',
  deckId: 'deck-1',
  order,
  isPlaying: false,
  playHistory: [],
  ...fields,
});
const playlist = (name: string, tracks: unknown[] = [], extra: Record<string, unknown> = {}) => ({
  id: `id-${name}`,
  name,
  version: '0.7.1',
  createdAt: '2026-03-14T20:00:00.000Z',
  updatedAt: '2026-03-14T20:00:00.000Z',
  tracks,
  ...extra,
});

async function openEditor(
  setup: Partial<BridgeSetup> & { config?: Record<string, unknown> } = {},
  { clock = false, ...options }: { ignoreHTTPSErrors?: boolean; clock?: boolean } = {},
): Promise<{ context: BrowserContext; page: Page; alerts: string[] }> {
  const context = await chromium.browser.newContext({ viewport: { width: 1200, height: 900 }, ...options });
  const page = await context.newPage();
  // The page's clock under the test's control (it runs on until paused).
  if (clock) await page.clock.install();
  const answers = {
    load_config: config(setup.config),
    load_autosave: null,
    get_ws_status: { ready: true, port: 9876, connected_clients: 0 },
    save_config: null,
    save_playlist: null,
    delete_autosave: null,
    ...setup.answers,
  };
  await page.addInitScript(installPageBridge, { answers, failures: setup.failures, delays: setup.delays });
  const alerts: string[] = [];
  page.on('dialog', (dialog) => {
    alerts.push(dialog.message());
    void dialog.accept();
  });
  await page.goto(`${chromium.dist.origin}/`);
  await page.waitForSelector('.playlist-view');
  await page.waitForSelector('.loading', { state: 'detached' });
  return { context, page, alerts };
}

/** Opens a playlist through the open dialog's computer option. */
async function load(page: Page, record: unknown) {
  await page.evaluate(([p]) => {
    const bridge = (window as any).__pageBridge;
    bridge.answer('plugin:dialog|open', '/sets/loaded.json');
    bridge.answer('load_playlist', p);
  }, [record] as const);
  await page.locator('.open-btn').click();
  await page.locator('.computer-option').click();
  await page.waitForSelector('.open-modal', { state: 'detached' });
  await expect.poll(() => page.locator('#mix-name').inputValue()).toBe((record as { name: string }).name);
}

const titles = (page: Page) => page.locator('.track-title').evaluateAll((els) => els.map((e) => (e as HTMLInputElement).value));
const undoEnabled = (page: Page) => page.locator('.undo-btn').isEnabled();
// The playing lists sent after the greeting the page sends once it listens (which ends with the decks).
const broadcasts = async (page: Page) => {
  const all = await calls(page);
  const greeted = all.findIndex((c) => c.cmd === 'broadcast_decks_config');
  return all
    .slice(greeted + 1)
    .filter((c) => c.cmd === 'broadcast_playing_update')
    .map((c) => (c.args.tracks as { title: string }[]).map((t) => t.title));
};

// The stores are reached through the mounted application, for what the views leave to
// other parts (a replay is started from the session summary).
function playlistStore(page: Page, action: string) {
  return page.evaluate((name) => {
    const app = (document.querySelector('#app') as any).__vue_app__;
    return app.config.globalProperties.$pinia._s.get('playlist')[name]();
  }, action);
}

async function drag(page: Page, from: string, to: string, below = true) {
  const source = (await page.locator('.reorder-item', { has: page.locator(`input[value="${from}"]`) }).boundingBox())!;
  const target = (await page.locator('.reorder-item', { has: page.locator(`input[value="${to}"]`) }).boundingBox())!;
  // Grabbed on the row's surface beside the fields.
  const x = source.x + source.width - 12;
  await page.mouse.move(x, source.y + source.height / 2);
  await page.mouse.down();
  const endY = target.y + (below ? target.height * 0.8 : target.height * 0.2);
  await page.mouse.move(x, source.y + source.height / 2 + (endY > source.y ? 8 : -8), { steps: 3 });
  await page.mouse.move(x, endY, { steps: 12 });
  await page.mouse.up();
  // The drop hands on the new order as it lets go of the row.
  await page.waitForSelector('.reorder-chosen', { state: 'detached' });
}

describe('editing', () => {
  it('records one undo step per second of typing; undo and redo walk them', async () => {
    const { context, page } = await openEditor({}, { clock: true });
    try {
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
      await page.locator('.add-track-btn').click();
      const title = page.locator('.track-title');
      await title.pressSequentially('Hello');
      await page.clock.fastForward(1_100);
      await title.pressSequentially(' world');
      const walk: string[][] = [];
      for (let i = 0; i < 3; i++) {
        await page.locator('.undo-btn').click();
        walk.push(await titles(page));
      }
      expect(walk).toEqual([['Hello'], [''], []]);
      expect(await undoEnabled(page)).toBe(false);
      for (let i = 0; i < 3; i++) await page.locator('.redo-btn').click();
      expect(await titles(page)).toEqual(['Hello world']);
      expect(await page.locator('.redo-btn').isEnabled()).toBe(false);
    } finally {
      await context.close();
    }
  });

  it('undoing a title typo keeps the track started since playing, and its play', async () => {
    const { context, page } = await openEditor();
    try {
      await load(page, playlist('Live', [track('A', 1), track('B', 2)]));
      const row = (title: string) => page.locator('.track-item', { has: page.locator(`input[value="${title}"]`) });
      await row('B').locator('.track-title').pressSequentially('x');
      await row('A').locator('.btn-play').click();
      await page.locator('.undo-btn').click();
      expect(await titles(page)).toEqual(['A', 'B']);
      await expect.poll(() => row('A').locator('.btn-stop').count()).toBe(1);
      const history = await page.evaluate(() => {
        const app = (document.querySelector('#app') as any).__vue_app__;
        return app.config.globalProperties.$pinia._s.get('playlist').playlist.tracks[0].playHistory.length;
      });
      expect([history, await broadcasts(page)]).toEqual([1, [['A']]]);
    } finally {
      await context.close();
    }
  });

  it('a drop records one undo step, a drop in place none, and nothing moves during a replay', async () => {
    const { context, page } = await openEditor();
    try {
      const plays = [{ startedAt: new Date(T0 + 1_000).toISOString(), endedAt: new Date(T0 + 2_000).toISOString() }];
      await load(page, playlist('Drag', [track('A', 1, { playHistory: plays }), track('B', 2), track('C', 3)], { recordingStartTime: T0, recordingEndTime: T0 + 600_000 }));
      await drag(page, 'A', 'C');
      await expect.poll(() => titles(page)).toEqual(['B', 'C', 'A']);
      await page.locator('.undo-btn').click();
      expect([await titles(page), await undoEnabled(page)]).toEqual([['A', 'B', 'C'], false]);

      await drag(page, 'B', 'B');
      expect([await titles(page), await undoEnabled(page)]).toEqual([['A', 'B', 'C'], false]);

      await playlistStore(page, 'startReplay');
      await page.waitForSelector('.replay-locked-warning');
      await drag(page, 'A', 'C');
      expect([await titles(page), await undoEnabled(page)]).toEqual([['A', 'B', 'C'], false]);
      await playlistStore(page, 'stopReplay');
    } finally {
      await context.close();
    }
  });

  it('the dragged row travels up and down only, whatever way the pointer goes, and hides the rows it passes', async () => {
    const { context, page } = await openEditor();
    try {
      await load(page, playlist('Axis', [track('A', 1), track('B', 2), track('C', 3)]));
      const row = page.locator('.reorder-item').first();
      const start = (await row.boundingBox())!;
      const x = start.x + start.width - 12;
      const y = start.y + start.height / 2;
      await page.mouse.move(x, y);
      await page.mouse.down();
      const seen: [number, number][] = [];
      for (const [dx, dy] of [[-8, 8], [-150, 40], [120, 90], [-300, 60]]) {
        await page.mouse.move(x + dx, y + dy, { steps: 4 });
        const dragged = (await page.locator('.reorder-drag').boundingBox())!;
        seen.push([Math.round(dragged.x - start.x), Math.round(dragged.y - start.y)]);
      }
      const opacity = await page.locator('.reorder-drag').evaluate((copy) => getComputedStyle(copy).opacity);
      await page.mouse.up();
      expect(opacity).toBe('1');
      expect(seen.map(([left]) => left)).toEqual([0, 0, 0, 0]);
      expect(seen.slice(1).map(([, top]) => top)).toEqual([40, 90, 60]);
    } finally {
      await context.close();
    }
  });

  it('a title typed for the track on air reaches the overlay, and so does its undo', async () => {
    const { context, page } = await openEditor();
    try {
      await load(page, playlist('Live', [track('A', 1), track('B', 2)]));
      await page.locator('.btn-play').first().click();
      const title = page.locator('.track-title').first();
      await title.press('End');
      await title.pressSequentially(' live');
      await expect.poll(async () => (await broadcasts(page)).at(-1)).toEqual(['A live']);
      await page.locator('.undo-btn').click();
      // Keystrokes more than a second apart (a loaded machine) are undone one group at a time:
      // the overlay ends on whatever title the row shows after the undo.
      await expect.poll(() => title.inputValue()).not.toBe('A live');
      const shown = await title.inputValue();
      await expect.poll(async () => (await broadcasts(page)).at(-1)).toEqual([shown]);
    } finally {
      await context.close();
    }
  });

  it('play, stop, and the delete of a playing track tell the overlay in order', async () => {
    const { context, page } = await openEditor();
    try {
      await load(page, playlist('Live', [track('A', 1), track('B', 2)]));
      const row = (title: string) => page.locator('.track-item', { has: page.locator(`input[value="${title}"]`) });
      await row('A').locator('.btn-play').click();
      await row('B').locator('.btn-play').click();
      await row('A').locator('.btn-stop').click();
      await row('A').locator('.btn-play').click();
      await row('A').locator('.btn-delete-track').click();
      await page.locator('.confirm-modal button.danger').click();
      await expect.poll(() => broadcasts(page)).toEqual([['A'], ['A', 'B'], ['B'], ['A', 'B'], ['B']]);
      expect(await titles(page)).toEqual(['B']);
    } finally {
      await context.close();
    }
  });
});

describe('a long list', () => {
  const longList = () => playlist('Long', Array.from({ length: 2000 }, (_, i) => track(`T${i}`, i + 1)));
  const row = (page: Page, id: string) => page.locator(`.reorder-item[data-track-id="${id}"]`);
  const drawn = (page: Page, id: string) => row(page, id).locator('.track-item').count();
  const drawnCount = (page: Page) => page.locator('.track-item').count();
  // Scrolled as a user brings it into view; its content comes once it is near the view.
  async function scrollTo(page: Page, id: string) {
    await row(page, id).scrollIntoViewIfNeeded();
    await expect.poll(() => drawn(page, id)).toBe(1);
  }
  // Rows brought to the middle of the view: a row held in the band at either edge of the
  // view (56 px, reorder-list.ts) scrolls the list, and a drop there lands wherever the
  // list has scrolled to by the release, which a slow frame makes far.
  async function centre(page: Page, ids: string[]) {
    const middle = ids[Math.floor((ids.length - 1) / 2)];
    await row(page, middle).evaluate((r) => r.scrollIntoView({ block: 'center' }));
    const clearOfEdges = () =>
      Promise.all(
        ids.map((id) =>
          row(page, id).evaluate((r) => {
            const box = r.getBoundingClientRect();
            return r.querySelector('.track-item') !== null && box.top >= innerHeight / 8 && box.bottom <= (innerHeight * 7) / 8;
          }),
        ),
      );
    await expect.poll(clearOfEdges).toEqual(ids.map(() => true));
  }
  /** A field of every track in the store's order. */
  const storeOrder = (page: Page, field = 'id') =>
    page.evaluate((name) => {
      const app = (document.querySelector('#app') as any).__vue_app__;
      return (app.config.globalProperties.$pinia._s.get('playlist').sortedTracks as Record<string, unknown>[]).map((t) => t[name]);
    }, field);

  it('draws only the rows near the view; scrolling draws the next ones and lets go of the far ones', async () => {
    const { context, page } = await openEditor();
    try {
      await load(page, longList());
      expect(await page.locator('.reorder-item').count()).toBe(2000);
      await expect.poll(() => drawn(page, 'T0')).toBe(1);
      expect(await drawnCount(page)).toBeLessThan(60);
      const listHeight = () => page.locator('.tracks-list').evaluate((list) => list.getBoundingClientRect().height);
      const heightAtOpen = await listHeight();

      await scrollTo(page, 'T1000');
      await expect.poll(() => drawn(page, 'T0')).toBe(0);
      expect(await drawnCount(page)).toBeLessThan(60);
      // The rows let go of keep the height they were drawn with.
      expect(await listHeight()).toBe(heightAtOpen);
      await scrollTo(page, 'T1999');
      await scrollTo(page, 'T0');
      expect(await drawnCount(page)).toBeLessThan(60);
    } finally {
      await context.close();
    }
  });

  it('a set of up to 40 tracks draws every row, a longer one the rows near the view; a screen reader meets every track up to 200', async () => {
    const { context, page } = await openEditor();
    try {
      const seen: [number, boolean, boolean][] = [];
      for (const count of [20, 40, 41, 200, 201]) {
        await load(page, playlist(`Set of ${count}`, Array.from({ length: count }, (_, i) => track(`S${i}`, i + 1, { artist: `Artist ${i}` }))));
        await expect.poll(() => page.locator('.reorder-item').count()).toBe(count);
        await expect.poll(() => drawn(page, 'S0')).toBe(1);
        // The tracks named in the list's accessibility tree: a drawn row's title field, or the
        // paragraph with the title and artist that a row not drawn holds.
        const tree = await page.locator('.tracks-list').ariaSnapshot();
        const named = new Set([...tree.matchAll(/(?:textbox "[^"]*"|paragraph): (S\d+)(?:, Artist \d+)?$/gm)].map((m) => m[1]));
        seen.push([count, (await drawnCount(page)) === count, named.size === count]);
      }
      expect(seen).toEqual([[20, true, true], [40, true, true], [41, false, true], [200, false, true], [201, false, false]]);
    } finally {
      await context.close();
    }
  });

  it('Add track brings the new row into view with its title field focused', async () => {
    const { context, page } = await openEditor();
    try {
      await load(page, longList());
      await page.locator('.add-track-btn').click();
      await expect.poll(() => page.locator('.reorder-item').count()).toBe(2001);
      const added = page.locator('.reorder-item').last();
      await expect.poll(() => added.evaluate((row) => row.contains(document.activeElement) && document.activeElement!.classList.contains('track-title'))).toBe(true);
      const box = (await added.boundingBox())!;
      expect(box.y >= 0 && box.y + box.height <= 900).toBe(true);
      await page.keyboard.type('Fresh');
      expect(await storeOrder(page, 'title').then((titles) => titles.at(-1))).toBe('Fresh');
    } finally {
      await context.close();
    }
  });

  it('a drop among the drawn rows keeps the order of the rows not drawn', async () => {
    const { context, page } = await openEditor();
    try {
      await load(page, longList());
      await scrollTo(page, 'T1000');
      await centre(page, ['T1000', 'T1001', 'T1002', 'T1003']);
      await expect.poll(() => drawn(page, 'T0')).toBe(0);
      await drag(page, 'T1000', 'T1003');
      const expected = longList().tracks.map((t) => (t as { id: string }).id);
      expected.splice(1003, 0, ...expected.splice(1000, 1));
      await expect.poll(() => storeOrder(page)).toEqual(expected);
    } finally {
      await context.close();
    }
  });

  it('Tab walks from row to row past the rows drawn at first', async () => {
    const { context, page } = await openEditor();
    try {
      await load(page, longList());
      await row(page, 'T0').locator('.btn-play').focus();
      const focusedRow = () => page.evaluate(() => document.activeElement?.closest('.reorder-item')?.getAttribute('data-track-id'));
      const fieldsPerRow = await row(page, 'T1').locator('button, input').count();
      for (let n = 1; n <= 25; n++) {
        for (let i = 0; i < fieldsPerRow; i++) await page.keyboard.press('Tab');
        expect(await focusedRow()).toBe(`T${n}`);
      }
      await expect.poll(() => drawn(page, 'T0')).toBe(0);
    } finally {
      await context.close();
    }
  });

  // What keeps a row drawn while the list scrolls far from it.
  const holds: [string, (page: Page) => Promise<void>, (page: Page) => Promise<void>][] = [
    [
      'a focused field, where typing goes on',
      (page) => row(page, 'T3').locator('.track-title').click(),
      async (page) => {
        await page.keyboard.type('x');
        await expect.poll(() => row(page, 'T3').locator('.track-title').inputValue()).toBe('T3x');
      },
    ],
    [
      'a focused last field, from which Tab reaches the next row',
      (page) => row(page, 'T3').locator('.btn-delete-track').focus(),
      async (page) => {
        await page.keyboard.press('Tab');
        expect(await page.evaluate(() => document.activeElement?.closest('.reorder-item')?.getAttribute('data-track-id'))).toBe('T4');
      },
    ],
    [
      'an open dialog of the row',
      (page) => row(page, 'T3').locator('.track-link').click(),
      async (page) => {
        await page.locator('.link-dialog input').fill('https://example.com/t3');
        await page.locator('.link-dialog button', { hasText: 'Save' }).click();
        await expect.poll(() => storeOrder(page, 'trackUrl')).toContain('https://example.com/t3');
      },
    ],
    [
      'playing',
      (page) => row(page, 'T3').locator('.btn-play').click(),
      async (page) => expect(await row(page, 'T3').locator('.btn-stop').count()).toBe(1),
    ],
  ];
  it.each(holds)('a row stays drawn far from the view while it has %s', async (_what, hold, after) => {
    const { context, page } = await openEditor();
    try {
      await load(page, longList());
      await expect.poll(() => drawn(page, 'T3')).toBe(1);
      await hold(page);
      await page.evaluate(() => document.scrollingElement!.scrollTo(0, document.scrollingElement!.scrollHeight / 2));
      await expect.poll(() => drawn(page, 'T0')).toBe(0);
      expect(await drawn(page, 'T3')).toBe(1);
      await after(page);
    } finally {
      await context.close();
    }
  });
});

describe('saving', () => {
  const fileCommands = ['plugin:dialog|save', 'save_playlist', 'save_config', 'delete_autosave'];
  const fileCalls = async (page: Page) => (await commandsOf(page)).filter((c) => fileCommands.includes(c));

  it('asks for a file, writes, stores the configuration and clears the autosave, in that order', async () => {
    const { context, page } = await openEditor({ answers: { 'plugin:dialog|save': '/sets/friday.json' } });
    try {
      await page.locator('#mix-name').fill('Friday');
      await page.waitForSelector('.dirty-indicator');
      await page.locator('.save-btn').click();
      await page.waitForSelector('.dirty-indicator', { state: 'detached' });
      await expect.poll(() => fileCalls(page)).toEqual(fileCommands);
    } finally {
      await context.close();
    }
  });

  it('a cancelled save dialog does nothing else', async () => {
    const { context, page, alerts } = await openEditor({ answers: { 'plugin:dialog|save': null } });
    try {
      await page.locator('#mix-name').fill('Friday');
      await page.locator('.save-btn').click();
      await expect.poll(() => fileCalls(page)).toEqual(['plugin:dialog|save']);
      // The save is over once its button takes presses again.
      await expect.poll(() => page.locator('.save-btn').isEnabled()).toBe(true);
      expect([await fileCalls(page), alerts, await page.locator('.dirty-indicator').count()]).toEqual([['plugin:dialog|save'], [], 1]);
    } finally {
      await context.close();
    }
  });

  it('typing while a slow write runs keeps the unsaved dot, and the autosave: written, not deleted', async () => {
    const { context, page } = await openEditor({ answers: { 'plugin:dialog|save': '/sets/friday.json' }, delays: { save_playlist: 800 } });
    const autosavesAfterSave = async () => {
      const commands = await commandsOf(page);
      const saved = commands.indexOf('save_config');
      return saved < 0 ? [] : commands.slice(saved + 1).filter((c) => c.endsWith('_autosave'));
    };
    try {
      await page.locator('#mix-name').fill('Friday');
      await page.locator('.save-btn').click();
      await expect.poll(() => fileCalls(page)).toContain('save_playlist');
      await page.locator('#mix-name').pressSequentially(' night');
      await expect.poll(autosavesAfterSave).toEqual(['save_autosave']);
      expect(await fileCalls(page)).toEqual(['plugin:dialog|save', 'save_playlist', 'save_config']);
      const autosaved = (await calls(page)).filter((c) => c.cmd === 'save_autosave').at(-1)!.args.playlist as { name: string };
      expect(autosaved.name).toBe(await page.locator('#mix-name').inputValue());
      expect(await page.locator('.dirty-indicator').count()).toBe(1);
      const written = (await calls(page)).find((c) => c.cmd === 'save_playlist')!.args.playlist as { name: string };
      expect(written.name).toBe('Friday');
    } finally {
      await context.close();
    }
  });
});

// A loopback server for playlists by address, answering any origin.
async function servePlaylists(): Promise<{ origin: string; server: Server }> {
  const server = createHttpServer((req, res) => {
    const headers = { 'Access-Control-Allow-Origin': '*' };
    if (req.url === '/set.json') {
      res.writeHead(200, { ...headers, 'Content-Type': 'application/json' });
      res.end(JSON.stringify(playlist('From address', [track('U', 1)])));
    } else if (req.url === '/text') {
      res.writeHead(200, { ...headers, 'Content-Type': 'text/plain' });
      res.end('not a playlist');
    } else {
      res.writeHead(404, headers);
      res.end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}`, server };
}

describe('opening', () => {
  it('from the computer, the most recent, the recent list and an address', async () => {
    const { origin, server } = await servePlaylists();
    const { context, page } = await openEditor({
      config: { recentPlaylists: ['/sets/one.json', '/sets/two.json'] },
      answers: { 'plugin:dialog|open': '/sets/picked.json', load_playlist: playlist('Picked', [track('P', 1)]) },
    });
    try {
      const mixName = () => page.locator('#mix-name').inputValue();
      await page.locator('.open-btn').click();
      await page.locator('.computer-option').click();
      await expect.poll(mixName).toBe('Picked');

      await page.evaluate(() => (window as any).__pageBridge.answer('load_playlist', { id: 'r1', name: 'Recent one', createdAt: '', updatedAt: '', tracks: [] }));
      await page.locator('.open-btn').click();
      expect(await page.locator('.recent-option .option-detail').textContent()).toBe('picked.json');
      await page.locator('.recent-option').click();
      await expect.poll(mixName).toBe('Recent one');

      await page.evaluate(() => (window as any).__pageBridge.answer('load_playlist', { id: 'r2', name: 'Recent two', createdAt: '', updatedAt: '', tracks: [] }));
      await page.locator('.open-btn').click();
      await page.locator('.btn-more').click();
      expect(await page.locator('.recent-path').allTextContents()).toEqual(['/sets/picked.json', '/sets/one.json', '/sets/two.json']);
      await page.locator('.recent-item').nth(2).locator('button').click();
      await page.waitForSelector('.recent-modal', { state: 'detached' });
      expect(await mixName()).toBe('Recent two');
      const loads = (await calls(page)).filter((c) => c.cmd === 'load_playlist').map((c) => c.args.path);
      expect(loads).toEqual(['/sets/picked.json', '/sets/picked.json', '/sets/two.json']);

      await page.locator('.open-btn').click();
      const field = page.locator('.url-option input');
      const error = page.locator('.url-error');
      for (const [address, expected] of [
        [`${origin}/missing.json`, 'The URL does not point to a valid playlist'],
        [`${origin}/text`, 'The URL does not point to a valid playlist'],
        ['ftp://127.0.0.1/set.json', 'The URL does not point to a valid playlist'],
        ['example.com/set.json', 'Invalid URL'],
      ]) {
        await field.fill(address);
        await field.press('Enter');
        await expect.poll(() => error.textContent()).toBe(expected);
        expect(await field.inputValue()).toBe(address);
      }
      await field.fill(`  ${origin}/set.json `);
      await page.locator('.url-option button').click();
      await page.waitForSelector('.open-modal', { state: 'detached' });
      expect(await mixName()).toBe('From address');
      // An address is not a file: the next save asks where.
      await page.evaluate(() => (window as any).__pageBridge.answer('plugin:dialog|save', null));
      await page.locator('.save-btn').click();
      await expect.poll(async () => (await commandsOf(page)).includes('plugin:dialog|save')).toBe(true);
    } finally {
      await context.close();
      server.close();
    }
  });

  it.each(['en', 'es', 'ja'])('failures alert in French whatever the language (%s)', async (language) => {
    const { context, page, alerts } = await openEditor({
      config: { language },
      answers: { 'plugin:dialog|open': '/sets/broken.json', 'plugin:dialog|save': '/sets/out.json' },
      failures: { load_playlist: 'expected value at line 1 column 1', save_playlist: 'No space left on device' },
    });
    try {
      await page.locator('.open-btn').click();
      await page.locator('.computer-option').click();
      await expect.poll(() => alerts.length).toBe(1);
      await page.locator('.save-btn').click();
      await expect.poll(() => alerts).toEqual(['Erreur lors du chargement', 'Erreur lors de la sauvegarde']);
    } finally {
      await context.close();
    }
  });
});

describe('pictures and links', () => {
  function picture(name: string, ...args: string[]): string {
    const path = join(fixtures, name);
    execFileSync(convert, [...args, path]);
    return path;
  }

  async function chooseFile(page: Page, path: string, mimeType: string) {
    await page.locator('.track-image').click();
    await page.locator('.image-dialog input[type=file]').setInputFiles({ name: path.split('/').pop()!, mimeType, buffer: readFileSync(path) });
  }

  // A small red JPEG, as the native side answers a picture it squared off.
  const squared = () => `data:image/jpeg;base64,${readFileSync(picture('squared.jpg', '-size', '40x40', 'xc:#ff0000')).toString('base64')}`;
  const errorText = (page: Page) => page.locator('.image-dialog .error-text').textContent();
  // The files handed to picture_from_file: their sizes and first bytes.
  const sentFiles = async (page: Page) =>
    (await calls(page)).filter((call) => call.cmd === 'picture_from_file').map((call) => call.args.file as { size: number; head: string });

  it('a picture file of any kind goes to the native side as it is, and its answer is stored and shown', async () => {
    const answer = squared();
    const { context, page } = await openEditor({ answers: { picture_from_file: { picture: answer, tooLarge: false } } });
    try {
      await page.locator('.add-track-btn').click();
      const sent: { size: number; head: string }[] = [];
      for (const [name, args] of [
        ['cover.png', ['-size', '100x300', 'xc:#ff0000']],
        ['cover.avif', ['-size', '400x300', 'xc:#ff0000']],
        ['cover.ico', ['-size', '64x48', 'xc:#ff0000']],
      ] as const) {
        const path = picture(name, ...args);
        // The type the desktop gives the file plays no part.
        await chooseFile(page, path, 'application/octet-stream');
        await page.waitForSelector('.image-dialog', { state: 'detached' });
        const bytes = readFileSync(path);
        sent.push({ size: bytes.length, head: bytes.subarray(0, 8).toString('latin1') });
      }
      expect(await sentFiles(page)).toEqual(sent);
      expect(await page.locator('.track-image img').getAttribute('src')).toBe(answer);
    } finally {
      await context.close();
    }
  });

  it('a picture the native side refuses shows the error for its kind; a file over 64 MiB is refused unsent; a picture chosen after them is taken', async () => {
    const huge = join(fixtures, 'huge.png');
    execFileSync('truncate', ['-s', String(64 * 1024 * 1024 + 1), huge]);
    const { context, page } = await openEditor({
      answers: { picture_from_file: { refusal: 'Failed to load image: The image format could not be determined', tooLarge: false } },
    });
    try {
      await page.locator('.add-track-btn').click();
      const chooser = page.locator('.image-dialog input[type=file]');
      const refused: [string, string, Buffer | string][] = [
        ['sized.png', 'image/png', Buffer.from('<?xml version="1.0"?>\n<svg xmlns="http://www.w3.org/2000/svg" width="30" height="20"/>')],
        ['notes.jpg', 'image/jpeg', Buffer.from('Set list: Blue Monday, Windowlicker')],
        ['huge.png', 'image/png', huge],
      ];
      for (const [name, mimeType, content] of refused) {
        // A dialog opened afresh has no error.
        await page.locator('.track-image').click();
        await chooser.setInputFiles(typeof content === 'string' ? content : { name, mimeType, buffer: content });
        await expect.poll(() => page.locator('.image-dialog .error-text').count(), { message: name }).toBe(1);
        expect(await errorText(page)).toBe('The URL does not point to a valid image');
        await page.locator('.image-dialog .modal-actions button').click();
      }
      // The file over the bound is never sent.
      expect((await sentFiles(page)).map((file) => file.head)).toEqual(['<?xml ve', 'Set list']);

      await page.evaluate(() => (window as any).__pageBridge.answer('picture_from_file', { refusal: 'Image too large: 10000x6000 is 60000000 pixels (max: 50000000)', tooLarge: true }));
      await page.locator('.track-image').click();
      await chooser.setInputFiles({ name: 'wide.png', mimeType: 'image/png', buffer: Buffer.from('\x89PNG\r\n\x1a\n', 'latin1') });
      await expect.poll(() => errorText(page)).toBe('This picture is too large: over 50 megapixels');
      expect(await page.locator('.track-image img').count()).toBe(0);

      const answer = squared();
      await page.evaluate((picture) => (window as any).__pageBridge.answer('picture_from_file', { picture, tooLarge: false }), answer);
      await chooser.setInputFiles({ name: 'whole.png', mimeType: 'image/png', buffer: readFileSync(picture('whole.png', '-size', '50x50', 'xc:#0000ff')) });
      await page.waitForSelector('.image-dialog', { state: 'detached' });
      expect(await page.locator('.track-image img').getAttribute('src')).toBe(answer);
    } finally {
      await context.close();
    }
  });

  it('an https picture by address is stored as its address; a plain http one is refused by the policy', async () => {
    const keyPath = join(fixtures, 'key.pem');
    const certPath = join(fixtures, 'cert.pem');
    execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', keyPath, '-out', certPath, '-days', '1', '-subj', '/CN=127.0.0.1'], { stdio: 'ignore' });
    const png = readFileSync(picture('cover.png', '-size', '64x64', 'xc:#336699'));
    const handler = (_req: unknown, res: import('node:http').ServerResponse) => {
      res.writeHead(200, { 'Content-Type': 'image/png' });
      res.end(png);
    };
    const tls = createHttpsServer({ key: readFileSync(keyPath), cert: readFileSync(certPath) }, handler);
    const plain = createHttpServer(handler);
    await Promise.all([tls, plain].map((s) => new Promise<void>((resolve) => s.listen(0, '127.0.0.1', resolve))));
    const { context, page } = await openEditor({}, { ignoreHTTPSErrors: true });
    try {
      await page.locator('.add-track-btn').click();
      await page.locator('.track-image').click();
      const field = page.locator('.image-dialog input[type=url]');
      await field.fill(`http://127.0.0.1:${(plain.address() as AddressInfo).port}/cover.png`);
      await field.press('Enter');
      await expect.poll(() => page.locator('.image-dialog .error-text').textContent()).toBe('The URL does not point to a valid image');

      const address = `https://127.0.0.1:${(tls.address() as AddressInfo).port}/cover.png`;
      await field.fill(address);
      await page.locator('.image-dialog .url-input-group button').click();
      await page.waitForSelector('.image-dialog', { state: 'detached' });
      expect(await page.locator('.track-image img').getAttribute('src')).toBe(address);
    } finally {
      await context.close();
      tls.close();
      plain.close();
    }
  });

  it('stored BMP, ICO and AVIF pictures are shown in the row and sent to the overlay', async () => {
    const stored = Object.fromEntries(
      [
        ['bmp', 'image/bmp'],
        ['ico', 'image/x-icon'],
        ['avif', 'image/avif'],
      ].map(([format, type]) => [format, `data:${type};base64,${readFileSync(picture(`stored.${format}`, '-size', '32x32', 'xc:#ff0000')).toString('base64')}`]),
    );
    const { context, page } = await openEditor();
    try {
      await load(page, playlist('Kinds', Object.values(stored).map((imageBase64, i) => track(`K${i}`, i + 1, { imageBase64 }))));
      const rows = page.locator('.track-item');
      await expect.poll(() => rows.locator('.track-image img').count()).toBe(3);
      const sizes = await rows.locator('.track-image img').evaluateAll((images) =>
        Promise.all(images.map(async (img) => (await (img as HTMLImageElement).decode(), (img as HTMLImageElement).naturalWidth))),
      );
      expect(sizes).toEqual([32, 32, 32]);
      for (let i = 0; i < 3; i += 1) await rows.nth(i).locator('.btn-play').click();
      await expect
        .poll(async () => (await calls(page)).filter((c) => c.cmd === 'broadcast_playing_update').at(-1)?.args.tracks)
        .toEqual(Object.values(stored).map((image) => expect.objectContaining({ image })));
    } finally {
      await context.close();
    }
  });

  it('a drawing stored as a picture is never shown, never sent, and saved back unchanged', async () => {
    const { context, page } = await openEditor({ answers: { 'plugin:dialog|save': '/sets/out.json' } });
    try {
      await load(page, playlist('Bomb', [track('A', 1, { imageBase64: entityBomb })]));
      const row = page.locator('.track-item');
      await row.locator('.btn-play').click();
      await row.locator('.track-image').click();
      await page.locator('.image-dialog').waitFor();
      await page.locator('.image-dialog .modal-actions button').click();
      await page.locator('.save-btn').click();
      await expect.poll(async () => (await commandsOf(page)).includes('save_playlist')).toBe(true);
      const sent = (await calls(page))
        .filter((c) => c.cmd === 'broadcast_playing_update' && (c.args.tracks as unknown[]).length > 0)
        .map((c) => (c.args.tracks as { image: unknown }[])[0].image);
      const written = (await calls(page)).find((c) => c.cmd === 'save_playlist')!.args.playlist as { tracks: { imageBase64?: string }[] };
      const images = await page.locator('img').evaluateAll((els) => els.map((e) => (e as HTMLImageElement).src).filter((src) => src.startsWith('data:image/svg')));
      expect([sent, written.tracks[0].imageBase64 === entityBomb, images]).toEqual([[null], true, []]);
    } finally {
      await context.close();
    }
  });

  it("the row's QR code reads back as the link", async () => {
    const { context, page } = await openEditor();
    try {
      const link = 'https://music.example.com/track/42?from=tracklume';
      await page.locator('.add-track-btn').click();
      await page.locator('.track-link').click();
      await page.locator('.link-dialog input').fill(link);
      await page.locator('.link-dialog input').press('Enter');
      const qr = page.locator('.track-link img.qr-code');
      await qr.waitFor();
      // White modules on a transparent ground: drawn on black and enlarged, as a camera would see it.
      const { width, height, data } = await qr.evaluate(async (img: HTMLImageElement) => {
        await img.decode();
        const scale = 4;
        const canvas = document.createElement('canvas');
        canvas.width = img.naturalWidth * scale;
        canvas.height = img.naturalHeight * scale;
        const context = canvas.getContext('2d')!;
        context.fillStyle = '#000';
        context.fillRect(0, 0, canvas.width, canvas.height);
        context.imageSmoothingEnabled = false;
        context.drawImage(img, 0, 0, canvas.width, canvas.height);
        const pixels = context.getImageData(0, 0, canvas.width, canvas.height);
        return { width: pixels.width, height: pixels.height, data: [...pixels.data] };
      });
      const decoded = jsQR(Uint8ClampedArray.from(data), width, height, { inversionAttempts: 'attemptBoth' });
      expect(decoded?.data).toBe(link);
    } finally {
      await context.close();
    }
  });
});
