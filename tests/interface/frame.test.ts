import { describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { builtInterfaceInChromium } from '../support/built-interface';
import { calls, commandsOf, emit, installPageBridge, type BridgeSetup } from '../support/page-bridge';
import { en } from '../../frontend/src/locales/en';
import { fr } from '../../frontend/src/locales/fr';

// The application frame of the built interface in real Chromium, with a stand-in
// for the shell's bridge injected before the page's own scripts run.

const SAVED_AT = '2026-03-14T21:30:00.123456+00:00';

const chromium = builtInterfaceInChromium();

function defaultConfig(changes: Record<string, unknown> = {}) {
  return {
    language: 'en',
    theme: 'system',
    decks: [
      { id: 'deck-1', name: 'Vinyl 1', type: 'vinyl', order: 1 },
      { id: 'deck-2', name: 'Vinyl 2', type: 'vinyl', order: 2 },
    ],
    overlay: {
      backgroundColor: '#000000',
      textColor: '#ffffff',
      fontFamily: 'sans-serif',
      fontSize: 18,
      animation: 'fade',
      animationDuration: 500,
      elementSize: 60,
      showDeckBadge: true,
      showQrCode: true,
      showImage: true,
    },
    websocketPort: 9876,
    recentPlaylists: [],
    sidebarCollapsed: false,
    autoSaveInterval: 30,
    ...changes,
  };
}

function playlist(name: string, tracks: unknown[] = [], extra: Record<string, unknown> = {}) {
  return { id: `id-${name}`, name, createdAt: '2026-03-14T20:00:00.000Z', updatedAt: '2026-03-14T20:00:00.000Z', tracks, ...extra };
}

const runningSession = {
  playlist: playlist(
    'Friday set',
    [
      { id: 't1', title: 'One', artist: 'A', deckId: 'deck-1', order: 1, isPlaying: true, playHistory: [{ startedAt: '2026-03-14T21:20:00.000Z' }] },
      { id: 't2', title: 'Two', artist: 'B', deckId: 'deck-2', order: 2, isPlaying: false, playHistory: [] },
    ],
    { recordingStartTime: Date.UTC(2026, 2, 14, 21, 0, 0) },
  ),
  originalPath: '/home/dj/sets/friday.json',
  savedAt: SAVED_AT,
};

async function openApp(
  setup: BridgeSetup,
  colorScheme: 'dark' | 'light' = 'dark',
  viewport = { width: 1280, height: 720 },
): Promise<{ context: BrowserContext; page: Page }> {
  const context = await chromium.browser.newContext({ colorScheme, viewport });
  const page = await context.newPage();
  await page.addInitScript(installPageBridge, setup);
  await page.goto(`${chromium.dist.origin}/`);
  await page.waitForSelector('.sidebar');
  await page.waitForSelector('.loading', { state: 'detached' });
  return { context, page };
}

const languages = [
  ['en', en],
  ['fr', fr],
] as const;

describe.each(languages)('the frame in %s', (language, texts) => {
  it('offers the autosaved session and recovers it', async () => {
    const { context, page } = await openApp({
      answers: { load_config: defaultConfig({ language }), load_autosave: runningSession, delete_autosave: null, get_ws_status: { ready: false, port: 9876, connected_clients: 0 } },
    });
    try {
      const dialog = page.locator('.recovery-modal');
      await expect(dialog.locator('h2').textContent()).resolves.toBe(texts.autosave.recoveryTitle);
      const rows = await dialog.locator('.info-row').evaluateAll((els) =>
        els.map((el) => [el.querySelector('.info-label')!.textContent, el.querySelector('.info-value')!.textContent]),
      );
      expect(rows.map(([label]) => label)).toEqual([
        `${texts.autosave.mixName}:`,
        `${texts.autosave.trackCount}:`,
        `${texts.autosave.savedAt}:`,
        `${texts.autosave.originalFile}:`,
      ]);
      expect(rows.map(([, value]) => value)).toEqual(['Friday set', '2', expect.stringMatching(/2026|14/), 'friday.json']);
      // Nothing is autosaved while the question is open.
      expect(await commandsOf(page)).not.toContain('save_autosave');

      await page.locator('.modal-overlay.recovery-overlay').click({ position: { x: 5, y: 5 } });
      await expect(dialog.count()).resolves.toBe(1);

      await dialog.getByRole('button', { name: texts.autosave.recover }).click();
      await page.waitForSelector('.recovery-modal', { state: 'detached' });
      await expect.poll(() => page.locator('#mix-name').inputValue()).toBe('Friday set');
      // The recovered work is unsaved, and autosave.json, its only copy on disk, stays.
      await expect(page.locator('.dirty-indicator').count()).resolves.toBe(1);
      expect(await commandsOf(page)).not.toContain('delete_autosave');
    } finally {
      await context.close();
    }
  });

  it('shows the overlay status: offline, waiting, connected, with tooltips', async () => {
    const { context, page } = await openApp({
      answers: { load_config: defaultConfig({ language }), load_autosave: null, get_ws_status: { ready: false, port: 9876, connected_clients: 0 } },
    });
    try {
      const status = page.locator('.ws-status');
      const seen = async () => [await status.getAttribute('class'), await status.locator('.ws-text').textContent(), await status.getAttribute('title')];
      expect(await seen()).toEqual(['ws-status status-offline', texts.websocket.offline, texts.websocket.serverOffline]);

      await emit(page, 'ws:server-status', { port: 9877, connected_clients: 0 });
      await page.waitForSelector('.ws-status.status-waiting');
      expect(await seen()).toEqual(['ws-status status-waiting', texts.websocket.waiting, `WebSocket :9877 - 0 ${texts.websocket.clients}`]);
      // The waiting dot pulses endlessly.
      const animation = await status.locator('.ws-indicator').evaluate((el) => [getComputedStyle(el).animationName, getComputedStyle(el).animationIterationCount]);
      expect(animation).toEqual(['waitingPulse', 'infinite']);
      // With a second pulse on screen (the unsaved mark), both step on the same frames:
      // each starts from the beginning of the document's timeline.
      await page.fill('#mix-name', 'Friday');
      await page.waitForSelector('.dirty-indicator');
      await expect
        .poll(() => page.evaluate(() => [...document.querySelectorAll('.ws-indicator, .dirty-indicator')].flatMap((e) => e.getAnimations().map((a) => a.startTime))))
        .toEqual([0, 0]);

      // The page greeted the clients already there once it listened; a client that connects
      // later is greeted by the server itself, and the page sends nothing for it.
      const broadcasts = async () => (await commandsOf(page)).filter((c) => c.startsWith('broadcast_'));
      await expect.poll(async () => (await broadcasts()).slice(0, 4)).toEqual([
        'broadcast_overlay_config',
        'broadcast_recording_status',
        'broadcast_playing_update',
        'broadcast_decks_config',
      ]);
      const before = await broadcasts();
      await emit(page, 'ws:client-connected', { client_count: 2 });
      await page.waitForSelector('.ws-status.status-connected');
      expect(await seen()).toEqual([
        'ws-status status-connected',
        texts.websocket.connected.replace('{count}', '2'),
        `WebSocket :9877 - 2 ${texts.websocket.clients}`,
      ]);
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));
      expect(await broadcasts()).toEqual(before);

      // Collapsed, the text goes and the tooltip stays.
      await page.locator('.btn-chevron').click();
      await page.waitForSelector('.sidebar.collapsed');
      await expect(status.locator('.ws-text').count()).resolves.toBe(0);
      expect(await status.getAttribute('title')).toBe(`WebSocket :9877 - 2 ${texts.websocket.clients}`);
    } finally {
      await context.close();
    }
  });

  it('saves through the save dialog and opens through the open dialog', async () => {
    const other = playlist('Saturday set', [
      { id: 's1', title: 'Three', artist: 'C', deckId: 'deck-1', order: 1, isPlaying: false, playHistory: [] },
    ]);
    const { context, page } = await openApp({
      answers: {
        load_config: defaultConfig({ language }),
        load_autosave: null,
        get_ws_status: { ready: true, port: 9876, connected_clients: 0 },
        'plugin:dialog|save': '/home/dj/sets/new.json',
        'plugin:dialog|open': '/home/dj/sets/saturday.json',
        save_playlist: null,
        save_config: null,
        delete_autosave: null,
        load_playlist: other,
      },
    });
    try {
      await page.getByRole('button', { name: texts.playlist.save, exact: true }).click();
      await expect.poll(() => commandsOf(page).then((c) => c.includes('delete_autosave'))).toBe(true);
      const all = await calls(page);
      const fileCalls = all.filter((c) => ['plugin:dialog|save', 'save_playlist', 'save_config', 'delete_autosave'].includes(c.cmd));
      expect(fileCalls.map((c) => c.cmd)).toEqual(['plugin:dialog|save', 'save_playlist', 'save_config', 'delete_autosave']);
      expect(fileCalls[0].args).toEqual({ options: { defaultPath: 'playlist.json', filters: [{ name: 'JSON', extensions: ['json'] }] } });
      expect(fileCalls[1].args.path).toBe('/home/dj/sets/new.json');
      expect((fileCalls[2].args.config as { recentPlaylists: string[] }).recentPlaylists).toEqual(['/home/dj/sets/new.json']);

      await page.locator('.open-btn').click();
      await page.locator('.open-option', { hasText: texts.playlist.openFromComputer }).click();
      await expect.poll(() => page.locator('#mix-name').inputValue()).toBe('Saturday set');
      const opened = (await calls(page)).filter((c) => c.cmd === 'plugin:dialog|open' || c.cmd === 'load_playlist');
      expect(opened).toEqual([
        { cmd: 'plugin:dialog|open', args: { options: { filters: [{ name: 'JSON', extensions: ['json'] }], multiple: false, directory: false } } },
        { cmd: 'load_playlist', args: { path: '/home/dj/sets/saturday.json' } },
      ]);
      const configs = (await calls(page)).filter((c) => c.cmd === 'save_config');
      expect((configs.at(-1)!.args.config as { recentPlaylists: string[] }).recentPlaylists).toEqual([
        '/home/dj/sets/saturday.json',
        '/home/dj/sets/new.json',
      ]);
    } finally {
      await context.close();
    }
  });
});

describe('the theme in the built interface', () => {
  const rootTheme = (page: Page) => page.evaluate(() => document.documentElement.getAttribute('data-theme'));
  const background = (page: Page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

  it('"system" follows the desktop preference while the application runs', async () => {
    const { context, page } = await openApp({ answers: { load_config: defaultConfig({ theme: 'system' }), load_autosave: null } }, 'light');
    try {
      expect(await rootTheme(page)).toBe('light');
      expect(await background(page)).toBe('rgb(248, 250, 252)');
      await page.emulateMedia({ colorScheme: 'dark' });
      await expect.poll(() => rootTheme(page)).toBe('dark');
      expect(await background(page)).toBe('rgb(10, 10, 15)');
    } finally {
      await context.close();
    }
  });

  it('"light" ignores the desktop preference', async () => {
    const { context, page } = await openApp({ answers: { load_config: defaultConfig({ theme: 'light' }), load_autosave: null } }, 'dark');
    try {
      expect(await rootTheme(page)).toBe('light');
      await page.emulateMedia({ colorScheme: 'light' });
      await page.emulateMedia({ colorScheme: 'dark' });
      expect(await rootTheme(page)).toBe('light');
      expect(await background(page)).toBe('rgb(248, 250, 252)');
    } finally {
      await context.close();
    }
  });

  it('without a readable configuration the frame runs on defaults: French, system theme, still offering recovery', async () => {
    const { context, page } = await openApp({ answers: { load_autosave: runningSession }, failures: { load_config: 'missing field `decks`' } }, 'light');
    try {
      expect(await rootTheme(page)).toBe('light');
      await expect(page.locator('.recovery-modal h2').textContent()).resolves.toBe(fr.autosave.recoveryTitle);
      await page.getByRole('button', { name: fr.autosave.discard }).click();
      await page.waitForSelector('.recovery-modal', { state: 'detached' });
      await expect(page.locator('.nav-link.active .nav-label').textContent()).resolves.toBe(fr.nav.playlist);
    } finally {
      await context.close();
    }
  });
});

describe('endless pulses', () => {
  // Each change of a pulse's look is a frame the window paints in software, and a lone
  // frame costs about as much as a long stretch of idling: the pulses change their look
  // once a second (the recording clock, whose pulse lasts one second, twice).
  it('change their look at most once a second, the clock twice', async () => {
    const { context, page } = await openApp({
      answers: { load_config: defaultConfig(), load_autosave: null, get_ws_status: { ready: false, port: 9876, connected_clients: 0 } },
    });
    try {
      await emit(page, 'ws:server-status', { port: 9877, connected_clients: 0 });
      await page.locator('.add-track-btn').click();
      await page.locator('.btn-record.start').click();
      await page.waitForSelector('.timer-value.recording');
      await page.locator('.track-item .btn-play').click();
      await page.waitForSelector('.track-item .btn-stop');
      await page.fill('#mix-name', 'Friday');
      await page.waitForSelector('.dirty-indicator');

      const changesPerSecond = await page.evaluate(() =>
        document
          .getAnimations()
          .filter((animation) => animation.effect?.getComputedTiming().iterations === Infinity)
          .map((animation) => {
            const target = (animation.effect as KeyframeEffect).target as Element;
            const duration = Number(animation.effect!.getComputedTiming().duration);
            animation.pause();
            const looks: string[] = [];
            for (let time = 0; time <= duration; time += 5) {
              animation.currentTime = time;
              const style = getComputedStyle(target);
              looks.push([style.opacity, style.boxShadow, style.color].join(' | '));
            }
            const changes = looks.filter((look, i) => i > 0 && look !== looks[i - 1]).length;
            return [target.classList[0], changes / (duration / 1000)] as const;
          })
          .sort(([a], [b]) => a.localeCompare(b)),
      );
      expect(changesPerSecond).toEqual([
        ['btn-stop', 1],
        ['dirty-indicator', 1],
        ['timer-value', 2],
        ['ws-indicator', 1],
      ]);
    } finally {
      await context.close();
    }
  });
});

describe('scrolling', () => {
  // The window paints in software: it moves what a scrolling document has already painted
  // and paints the uncovered strip, where a scrolling box is painted whole on every step.
  it('the document scrolls the views, and the sidebar stays in view', async () => {
    const { context, page } = await openApp({
      answers: { load_config: defaultConfig(), load_autosave: null, get_ws_status: { ready: true, port: 9876, connected_clients: 0 } },
    });
    try {
      for (let i = 0; i < 10; i++) await page.locator('.add-track-btn').click();
      await expect(page.locator('.track-item').count()).resolves.toBeGreaterThan(0);
      const scrolled = await page.evaluate(() => {
        document.scrollingElement!.scrollTo(0, 400);
        return {
          page: document.scrollingElement!.scrollTop,
          main: document.querySelector('.main')!.scrollTop,
          sidebarTop: document.querySelector('.sidebar')!.getBoundingClientRect().top,
          sidebarHeight: document.querySelector('.sidebar')!.getBoundingClientRect().height,
        };
      });
      expect(scrolled).toEqual({ page: 400, main: 0, sidebarTop: 0, sidebarHeight: await page.evaluate(() => innerHeight) });
    } finally {
      await context.close();
    }
  });
});

describe('each view in its own place', () => {
  const longSession = {
    playlist: playlist(
      'Long set',
      Array.from({ length: 300 }, (_, i) => ({
        id: `t${i + 1}`, title: `Track ${i + 1}`, artist: 'A', deckId: 'deck-1', order: i + 1, isPlaying: false,
        // The first 40 played one after the other: a summary taller than the window.
        playHistory: i < 40 ? [{ startedAt: new Date(Date.UTC(2026, 2, 14, 21, i)).toISOString(), endedAt: new Date(Date.UTC(2026, 2, 14, 21, i + 1)).toISOString() }] : [],
      })),
      // A finished recording, so that the summary can be shown.
      { recordingStartTime: Date.UTC(2026, 2, 14, 21, 0, 0), recordingEndTime: Date.UTC(2026, 2, 14, 21, 45, 0) },
    ),
    originalPath: '/home/dj/sets/long.json',
    savedAt: SAVED_AT,
  };

  async function openLongList(): Promise<{ context: BrowserContext; page: Page }> {
    const opened = await openApp({
      answers: {
        load_config: defaultConfig(), load_autosave: longSession, delete_autosave: null, save_autosave: null,
        get_ws_status: { ready: true, port: 9876, connected_clients: 0 },
      },
    });
    await opened.page.getByRole('button', { name: en.autosave.recover }).click();
    await opened.page.waitForSelector('.track-item');
    return opened;
  }

  /** The row first in view and how far below the window's top it stands. */
  const firstRowInView = (page: Page) =>
    page.evaluate(() => {
      const row = [...document.querySelectorAll('.tracks-list > [data-track-id]')].find((r) => r.getBoundingClientRect().bottom > 0)!;
      return { id: row.getAttribute('data-track-id'), top: Math.round(row.getBoundingClientRect().top) };
    });

  async function scrollToRow(page: Page, id: string): Promise<{ id: string | null; top: number }> {
    await page.evaluate((row) => document.querySelector(`[data-track-id="${row}"]`)!.scrollIntoView(), id);
    // The rows near the new place are drawn, which moves them: wait until they are still.
    let seen = await firstRowInView(page);
    for (;;) {
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const now = await firstRowInView(page);
      if (now.id === seen.id && now.top === seen.top) return now;
      seen = now;
    }
  }

  it('setup and preview open at their top; the playlist comes back at the rows it was left at', async () => {
    const { context, page } = await openLongList();
    try {
      const left = await scrollToRow(page, 't280');
      expect(left.id).toMatch(/^t2[78]\d$/);

      await page.click('.nav-link[href="/setup"]');
      await page.waitForSelector('.setup-view');
      expect(await page.evaluate(() => scrollY)).toBe(0);

      await page.click('.nav-link[href="/"]');
      await page.waitForSelector('.track-item');
      await expect.poll(() => firstRowInView(page)).toEqual(left);

      await page.click('.nav-link[href="/preview"]');
      await page.waitForSelector('.preview-view');
      expect(await page.evaluate(() => scrollY)).toBe(0);
      await page.click('.nav-link[href="/"]');
      await expect.poll(() => firstRowInView(page)).toEqual(left);
    } finally {
      await context.close();
    }
  });

  it('the summary opens at its top, and the playlist comes back from it at the rows it was left at, through a view switch too', async () => {
    const { context, page } = await openLongList();
    // Pressed where it stands: a pointer's click would first scroll the list to the button.
    const toggleSummary = () => page.locator('.btn-summary').dispatchEvent('click');
    try {
      const left = await scrollToRow(page, 't150');
      expect(left.id).toMatch(/^t1[45]\d$/);

      await toggleSummary();
      await page.waitForSelector('.summary-section');
      await expect.poll(() => page.evaluate(() => scrollY)).toBe(0);
      await toggleSummary();
      await page.waitForSelector('.track-item');
      await expect.poll(() => firstRowInView(page)).toEqual(left);

      await toggleSummary();
      await page.waitForSelector('.summary-section');
      await page.click('.nav-link[href="/setup"]');
      await page.waitForSelector('.setup-view');
      await page.click('.nav-link[href="/"]');
      await page.waitForSelector('.summary-section');
      await toggleSummary();
      await page.waitForSelector('.track-item');
      await expect.poll(() => firstRowInView(page)).toEqual(left);
    } finally {
      await context.close();
    }
  });

  it('the summary, left scrolled to its end, opens at its top again', async () => {
    const { context, page } = await openLongList();
    try {
      await page.click('.btn-summary');
      await page.waitForSelector('.summary-section');
      await page.evaluate(() => window.scrollTo(0, document.scrollingElement!.scrollHeight));
      expect(await page.evaluate(() => scrollY)).toBeGreaterThan(0);
      await page.click('.nav-link[href="/setup"]');
      await page.waitForSelector('.setup-view');
      expect(await page.evaluate(() => scrollY)).toBe(0);
      await page.evaluate(() => window.scrollTo(0, document.scrollingElement!.scrollHeight));
      await page.click('.nav-link[href="/"]');
      await page.waitForSelector('.summary-section');
      await expect.poll(() => page.evaluate(() => scrollY)).toBe(0);
    } finally {
      await context.close();
    }
  });
});

describe('in a narrow window', () => {
  it('the sidebar stays whole and in place while the document scrolls sideways, and the main area can be read whole', async () => {
    const { context, page } = await openApp(
      { answers: { load_config: defaultConfig(), load_autosave: null, get_ws_status: { ready: true, port: 9876, connected_clients: 0 } } },
      'dark',
      { width: 640, height: 600 },
    );
    try {
      await page.locator('.add-track-btn').click();
      await page.waitForSelector('.track-item');
      for (const view of ['/', '/setup', '/preview']) {
        await page.click(`.nav-link[href="${view}"]`);
        await page.waitForSelector('.main > *:not(.loading)');
        const seen = await page.evaluate(() => {
          const root = document.scrollingElement!;
          const sidebar = () => document.querySelector('.sidebar')!.getBoundingClientRect();
          const links = () => [...document.querySelectorAll('.nav-link')].map((a) => a.getBoundingClientRect());
          const main = document.querySelector('.main')!;
          // The right edge of everything the main area holds, in document coordinates.
          const contentRight = () =>
            Math.max(...[...main.querySelectorAll('*')].map((e) => e.getBoundingClientRect().right + root.scrollLeft));
          root.scrollLeft = 0;
          const atLeft = { sidebar: sidebar(), mainLeft: main.getBoundingClientRect().left };
          root.scrollLeft = root.scrollWidth;
          const atRight = { sidebar: sidebar(), links: links() };
          return {
            sidebarAtLeft: [atLeft.sidebar.left, atLeft.sidebar.width],
            sidebarAtRight: [atRight.sidebar.left, atRight.sidebar.width],
            linksInsideSidebar: atRight.links.every((l) => l.left >= 0 && l.right <= atRight.sidebar.right),
            mainClearOfSidebar: atLeft.mainLeft >= atLeft.sidebar.right,
            contentReachable: root.scrollWidth >= Math.floor(contentRight()),
          };
        });
        expect(seen, view).toEqual({
          sidebarAtLeft: [0, 220],
          sidebarAtRight: [0, 220],
          linksInsideSidebar: true,
          mainClearOfSidebar: true,
          contentReachable: true,
        });
      }
    } finally {
      await context.close();
    }
  });
});
