import { describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { builtInterfaceInChromium } from '../support/built-interface';
import { calls } from '../support/page-bridge';
import { decks, recorded, recoverRecordedSession, T0 } from '../support/recorded-session';

// The session summary of the built interface in real Chromium: a recording opened
// through the recovery question, shown from the recording controls and replayed,
// with the page's clock under the test's control.

const chromium = builtInterfaceInChromium();

async function openSummary(context: BrowserContext): Promise<Page> {
  const page = await context.newPage();
  await recoverRecordedSession(page, chromium.dist.origin, {
    load_config: { language: 'en', theme: 'dark', decks, websocketPort: 9876, recentPlaylists: [], sidebarCollapsed: false, autoSaveInterval: 30 },
    get_ws_status: { ready: true, port: 9876, connected_clients: 1 },
  });
  await page.click('.btn-summary');
  await page.waitForSelector('.timeline-container');
  return page;
}

// The playlist as stored and whether it counts as unsaved, read from the page's store.
const editedState = (page: Page) =>
  page.evaluate(() => {
    const pinia = (document.querySelector('#app') as unknown as { __vue_app__: { config: { globalProperties: { $pinia: { state: { value: Record<string, { playlist: unknown; isDirty: boolean }> } } } } } }).__vue_app__
      .config.globalProperties.$pinia;
    const store = pinia.state.value.playlist;
    return { playlist: JSON.stringify(store.playlist), dirty: store.isDirty };
  });

const broadcasts = async (page: Page) =>
  (await calls(page)).filter((c) => c.cmd === 'broadcast_playing_update').map((c) => (c.args.tracks as { id: string }[]).map((t) => t.id));

describe('the session summary in the browser', () => {
  it('replays the recording on the overlay in order, with the playhead following, and changes nothing', async () => {
    const context = await chromium.browser.newContext();
    try {
      await context.clock.install({ time: T0 + 3_600_000 });
      const page = await openSummary(context);
      await page.clock.pauseAt(T0 + 3_660_000);
      const before = (await broadcasts(page)).length;
      const documentBefore = await editedState(page);
      await page.click('.btn-replay');

      const seen: [number, string[][], string][] = [];
      for (const at of [50, 5000, 10_000, 15_000]) {
        await page.clock.runFor(at - (seen.length === 0 ? 0 : seen.at(-1)![0]));
        const left = await page.locator('.global-playhead').evaluate((el) => (el as HTMLElement).style.left);
        seen.push([at, (await broadcasts(page)).slice(before), left]);
      }
      expect(seen.map(([at, sent]) => [at, sent])).toEqual([
        [50, [['A']]],
        [5000, [['A'], ['A', 'B']]],
        [10_000, [['A'], ['A', 'B'], ['B']]],
        [15_000, [['A'], ['A', 'B'], ['B'], []]],
      ]);
      expect(parseFloat(seen[2][2])).toBeCloseTo(50, 0);
      await expect(page.locator('.replay-time').textContent()).resolves.toBe('0:15');

      await page.clock.runFor(5000);
      expect((await broadcasts(page)).slice(before)).toEqual([['A'], ['A', 'B'], ['B'], [], []]);
      await page.waitForSelector('.btn-replay');
      expect(await page.locator('.global-playhead, .btn-stop-replay').count()).toBe(0);
      expect(await editedState(page)).toEqual(documentBefore);
    } finally {
      await context.close();
    }
  });

  it('keeps the labels beside their rows and the axis on top as the area scrolls, and Ctrl with the wheel zooms the timeline, not the page', async () => {
    const context = await chromium.browser.newContext({ viewport: { width: 1000, height: 500 } });
    try {
      const page = await openSummary(context);
      // Tall rows, so that the rows overflow the area and scroll.
      await page.locator('.zoom-group').nth(1).locator('.zoom-btn').last().click();
      await page.locator('.zoom-group').nth(1).locator('.zoom-btn').last().click();
      // Where the area is scrolled, and where the labels, the rows and the axes stand in it.
      const layout = () =>
        page.evaluate(() => {
          const area = document.querySelector('.timeline-container')!;
          const box = area.getBoundingClientRect();
          const inArea = (e: Element) => {
            const r = e.getBoundingClientRect();
            return [Math.round(r.left - box.left - area.clientLeft), Math.round(r.top - box.top - area.clientTop)];
          };
          const tops = (selector: string) => [...document.querySelectorAll(selector)].map((e) => inArea(e)[1]);
          return {
            scrolled: [area.scrollLeft, area.scrollTop],
            labelRows: tops('.label-rows > .label-row'),
            timelineRows: tops('.track-timeline'),
            axes: [inArea(document.querySelector('.axis-label')!), [inArea(document.querySelector('.labels-column')!)[0], inArea(document.querySelector('.axis-track')!)[1]]],
          };
        });
      const settled = async () => {
        let seen = JSON.stringify(await layout());
        for (;;) {
          await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
          const now = JSON.stringify(await layout());
          if (now === seen) return JSON.parse(now) as Awaited<ReturnType<typeof layout>>;
          seen = now;
        }
      };

      await page.locator('.track-timeline').first().hover();
      await page.mouse.wheel(0, 120);
      const down = await settled();
      await page.locator('.label-rows > .label-row').first().hover();
      await page.mouse.wheel(0, -40);
      const up = await settled();
      expect(down.scrolled[1]).toBeGreaterThan(0);
      expect(up.scrolled[1]).toBeLessThan(down.scrolled[1]);
      for (const seen of [down, up]) {
        expect(seen.labelRows).toEqual(seen.timelineRows);
        expect(seen.axes).toEqual([[0, 0], [0, 0]]);
      }

      const pageScale = () => page.evaluate(() => [window.visualViewport!.scale, window.devicePixelRatio, document.documentElement.clientWidth]);
      const scaleBefore = await pageScale();
      await page.locator('.track-timeline').first().hover();
      await page.keyboard.down('Control');
      await page.mouse.wheel(0, -100);
      await page.keyboard.up('Control');
      await expect.poll(() => page.locator('.zoom-reset').textContent()).toBe('125%');
      expect(await pageScale()).toEqual(scaleBefore);
      // The timeline's share is widened, the labels keep theirs; scrolled sideways, the
      // labels stay at the area's left edge, above the rows that pass under them.
      const widths = await page.evaluate(() => [
        document.querySelector('.timeline-content')!.getBoundingClientRect().width,
        document.querySelector('.timeline-container')!.clientWidth - document.querySelector('.labels-column')!.getBoundingClientRect().width,
      ]);
      expect(widths[0]).toBeCloseTo(widths[1] * 1.25, -1);
      await page.mouse.wheel(150, 0);
      const sideways = await settled();
      expect(sideways.scrolled[0]).toBeGreaterThan(0);
      expect(sideways.axes).toEqual([[0, 0], [0, 0]]);
      expect(sideways.labelRows).toEqual(sideways.timelineRows);
    } finally {
      await context.close();
    }
  });

  it('at 100 % fits the timeline exactly in its area, with or without a vertical scroll bar, at every window width', async () => {
    // Between a 30 s intro and a 30 s outro: 40 tracks of 66 s (45 min, rows taller than
    // the area) and 3 tracks of 20 min (61 min, rows that fit); the outro is a sliver at the end.
    const withShortOutro = (count: number, trackMs: number) => ({
      ...recorded.playlist,
      id: `short-outro-${count}`,
      tracks: Array.from({ length: count }, (_, i) => ({
        id: `so-${i}`, title: `Track ${i + 1}`, artist: 'Artist', deckId: decks[i % 2].id, order: i + 1, isPlaying: false,
        playHistory: [{ startedAt: new Date(T0 + 30_000 + i * trackMs).toISOString(), endedAt: new Date(T0 + 30_000 + (i + 1) * trackMs).toISOString() }],
      })),
      recordingEndTime: T0 + 30_000 + count * trackMs + 30_000,
    });
    const faults: string[] = [];
    for (const width of [900, 1200, 1600]) {
      const context = await chromium.browser.newContext({ viewport: { width, height: 800 } });
      try {
        const page = await openSummary(context);
        for (const [count, trackMs] of [[40, 66_000], [3, 20 * 60_000]]) {
          await page.evaluate((playlist) => {
            const app = (document.querySelector('#app') as unknown as { __vue_app__: { config: { globalProperties: { $pinia: { _s: Map<string, { loadPlaylist(p: unknown): void; toggleSummary(): void }> } } } } }).__vue_app__;
            const store = app.config.globalProperties.$pinia._s.get('playlist')!;
            store.loadPlaylist(playlist);
            store.toggleSummary();
          }, withShortOutro(count, trackMs));
          await page.waitForFunction((n) => document.querySelectorAll('.track-segment-clickable').length === n, count);
          const seen = await page.evaluate(() => {
            const area = document.querySelector('.timeline-container') as HTMLElement;
            const right = area.getBoundingClientRect().left + area.clientLeft + area.clientWidth;
            const outro = [...document.querySelectorAll('.intro-outro-segment')].at(-1)!.getBoundingClientRect();
            const axis = [...document.querySelectorAll('.time-marker > *')].map((e) => e.getBoundingClientRect().right);
            return {
              zoom: document.querySelector('.zoom-reset')!.textContent!.trim(),
              scrollBar: area.scrollHeight > area.clientHeight,
              overflow: area.scrollWidth - area.clientWidth,
              past: Math.max(outro.right, ...axis) - right,
            };
          });
          const name = `${count} tracks at ${width} px`;
          if (seen.zoom !== '100%' || seen.scrollBar !== (count === 40)) faults.push(`${name}: ${JSON.stringify(seen)}`);
          if (seen.overflow !== 0) faults.push(`${name}: ${seen.overflow} px wider than its area`);
          // Within the layout's rounding of a fraction of a pixel.
          if (seen.past >= 0.5) faults.push(`${name}: the outro or the axis ${seen.past} px past the area`);
        }
      } finally {
        await context.close();
      }
    }
    expect(faults).toEqual([]);
  });
});
