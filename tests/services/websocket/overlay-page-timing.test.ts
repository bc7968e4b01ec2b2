// Timed behaviour of the overlay page under Playwright's clock: card animations
// and the reconnection schedule, against the real overlay server.
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  Harness,
  applySettings,
  launchBrowser,
  openOverlay,
  socketAttempts,
  track,
  waitFor,
  waitUntil,
  withOverlay,
  type OverlayPage,
} from './overlay-page-support';

const ANIMATION_PORTS = [47621, 47622, 47623, 47624];
const RECONNECT_PORTS = [47631, 47632, 47633, 47634];

let browser: Browser;
let harness: Harness;

beforeAll(async () => {
  browser = await launchBrowser();
  harness = await Harness.start(ANIMATION_PORTS);
});

afterAll(async () => {
  await browser?.close();
  await harness?.stop();
});

// Every page here runs under the test's clock.
const withClockedOverlay = (server: Harness, body: (overlay: OverlayPage) => Promise<void>) =>
  withOverlay(browser, server, body, { clock: true });

type CardState = { id: string; className: string; position: string; transform: string; transition: string };

function cards(page: Page): Promise<CardState[]> {
  return page.evaluate(() =>
    Array.from(document.querySelectorAll<HTMLElement>('#tracks-container > .track')).map((card) => ({
      id: card.dataset.id ?? '',
      className: card.className,
      position: card.style.position,
      transform: card.style.transform,
      transition: card.style.transition,
    })),
  );
}

async function classesOf(page: Page): Promise<Record<string, string>> {
  return Object.fromEntries((await cards(page)).map((card) => [card.id, card.className]));
}

/** Sends a list and waits until the page has drawn it (the clock stays paused). */
async function playing(page: Page, ids: string[], expectedCount: number) {
  await harness.broadcastPlaying(ids.map((id) => track(id)));
  await waitFor(page, (count) => document.querySelectorAll('#tracks-container > .track').length === count, expectedCount);
}

describe('card animations', () => {
  it.each(['fade', 'slide'])('%s: enter after 100 ms for the duration, leave for the duration', async (name) => {
    await withClockedOverlay(harness, async ({ page }) => {
      await applySettings(harness, page, { animation: name, animationDuration: 500 });
      await playing(page, ['A'], 1);
      expect(await classesOf(page)).toEqual({ A: `track ${name}-enter` });
      await page.clock.runFor(99);
      expect(await classesOf(page)).toEqual({ A: `track ${name}-enter` });
      await page.clock.runFor(1);
      expect(await classesOf(page)).toEqual({ A: `track ${name}-enter-active` });
      await page.clock.runFor(499);
      expect(await classesOf(page)).toEqual({ A: `track ${name}-enter-active` });
      await page.clock.runFor(1);
      expect(await classesOf(page)).toEqual({ A: 'track' });

      await playing(page, [], 1);
      await waitFor(page, () => document.querySelector('.track')!.className !== 'track');
      const [leaving] = await cards(page);
      expect(leaving).toMatchObject({ className: `track ${name}-exit-active`, position: 'absolute' });
      await page.clock.runFor(499);
      expect(await cards(page)).toHaveLength(1);
      await page.clock.runFor(1);
      expect(await cards(page)).toEqual([]);
    });
  });

  it('a card leaving from the middle stays in place while the last one glides up', async () => {
    await withClockedOverlay(harness, async ({ page }) => {
      await applySettings(harness, page, { animation: 'fade', animationDuration: 400 });
      await playing(page, ['A', 'B', 'C'], 3);
      await page.clock.runFor(600);
      // CSS transitions run on real time, not on the page's clock: wait until they have ended.
      await waitFor(page, () => Array.from(document.querySelectorAll('.track')).every((card) => card.getAnimations().length === 0));
      const before = await page.evaluate(() =>
        Array.from(document.querySelectorAll<HTMLElement>('.track')).map((card) => card.getBoundingClientRect().top),
      );

      const layoutTopOfB = () => page.evaluate(() => document.querySelector<HTMLElement>('[data-id="B"]')!.offsetTop);
      const placeOfB = await layoutTopOfB();
      await harness.broadcastPlaying([track('A'), track('C')]);
      await waitFor(page, () => document.querySelector('[data-id="B"]')!.classList.contains('fade-exit-active'));
      // Its place in the layout: its exit's own movement, a transition on real time, may
      // already have begun.
      expect(await layoutTopOfB()).toBe(placeOfB);
      expect(await page.evaluate(() => document.querySelector<HTMLElement>('[data-id="B"]')!.style.position)).toBe('absolute');

      // First frame: C is put back where it was, with transitions off.
      let state: CardState[] = [];
      for (let step = 0; step < 40; step += 1) {
        await page.clock.runFor(1);
        state = await cards(page);
        if (state[2].transform !== '') break;
      }
      const shift = before[2] - before[1];
      expect(shift).toBeGreaterThan(0);
      expect(state[2]).toMatchObject({ id: 'C', transform: `translate(0px, ${shift}px)`, transition: 'none' });
      expect(state[0]).toMatchObject({ id: 'A', transform: '', transition: '' });

      // Next frame: the translation is cleared under a transition of the duration.
      for (let step = 0; step < 40; step += 1) {
        await page.clock.runFor(1);
        state = await cards(page);
        if (state[2].transform === '') break;
      }
      // Chromium leaves the default easing "ease" out when it writes the value back.
      expect(state[2]).toMatchObject({ transform: '', transition: expect.stringMatching(/^transform 400ms( ease)?$/) });

      await page.clock.runFor(400);
      expect(await cards(page)).toEqual([
        expect.objectContaining({ id: 'A', transition: '' }),
        expect.objectContaining({ id: 'C', transition: '', transform: '' }),
      ]);
    });
  });

  it('none: cards appear and disappear at once and nothing glides', async () => {
    await withClockedOverlay(harness, async ({ page }) => {
      await applySettings(harness, page, { animation: 'none' });
      await playing(page, ['A', 'B', 'C'], 3);
      expect(await classesOf(page)).toEqual({ A: 'track', B: 'track', C: 'track' });
      await playing(page, ['A', 'C'], 2);
      await page.clock.runFor(100);
      expect(await cards(page)).toEqual([
        { id: 'A', className: 'track', position: '', transform: '', transition: '' },
        { id: 'C', className: 'track', position: '', transform: '', transition: '' },
      ]);
    });
  });

  it('a track that comes back while its old card is still leaving gets a new card', async () => {
    await withClockedOverlay(harness, async ({ page }) => {
      await applySettings(harness, page, { animation: 'fade', animationDuration: 500 });
      await playing(page, ['A', 'B'], 2);
      await page.clock.runFor(700);
      await harness.broadcastPlaying([track('B')]);
      await waitFor(page, () => document.querySelector('[data-id="A"]')!.classList.contains('fade-exit-active'));
      await playing(page, ['A', 'B'], 3);
      await harness.broadcastPlaying([track('B')]);
      await page.clock.runFor(700);
      // Both cards of A have gone; B stays.
      expect((await cards(page)).map((card) => card.id)).toEqual(['B']);
    });
  });
});

describe('reconnection', () => {
  it('waits 1, 2, 4, 8, 16, 30, 30 s between attempts and starts again at 1 s after an opening', async () => {
    let server = await Harness.start(RECONNECT_PORTS);
    // The page keeps the address it was served with: the restarted server needs the same port.
    const port = server.port;
    const overlay = await openOverlay(browser, server, { clock: true });
    const { page, console } = overlay;
    const count = (text: string) => console.filter((line) => line === text).length;
    try {
      await server.stop();
      await waitUntil(() => count('Disconnected from Tracklume') === 1, 'the first disconnection');
      await waitFor(page, () => document.getElementById('connection-status')!.className === 'disconnected');
      // A pulsing amber dot while not connected (the colour changes through a 0.3 s transition).
      await waitFor(page, () => getComputedStyle(document.getElementById('connection-status')!).backgroundColor === 'rgb(245, 158, 11)');
      expect(await page.evaluate(() => getComputedStyle(document.getElementById('connection-status')!).animationName)).toBe(
        'pulse-disconnected',
      );

      const delays = [1, 2, 4, 8, 16, 30, 30];
      for (const [index, seconds] of delays.entries()) {
        const attempt = index + 1;
        const line = `Reconnecting in ${seconds}s (attempt ${attempt})...`;
        await waitUntil(() => console.includes(line), line);
        const closes = count('Disconnected from Tracklume');
        const attempts = await socketAttempts(page);
        await page.clock.runFor(seconds * 1000 - 1);
        // No attempt before the delay is over.
        expect(await socketAttempts(page)).toBe(attempts);
        expect(console.filter((l) => l.startsWith('Reconnecting in'))).toHaveLength(attempt);
        if (attempt === delays.length) server = await Harness.start([port]);
        const from = server.lines.length;
        await page.clock.runFor(1);
        expect(await socketAttempts(page)).toBe(attempts + 1);
        if (attempt === delays.length) {
          await server.waitForEvent('ws:get-decks-config', from);
        } else {
          await waitUntil(() => count('Disconnected from Tracklume') === closes + 1, `attempt ${attempt}`);
        }
      }
      await waitFor(page, () => document.getElementById('connection-status')!.className === 'connected');
      expect(count('Connected to Tracklume')).toBe(2);

      await server.stop();
      await waitUntil(() => count('Reconnecting in 1s (attempt 1)...') === 2, 'the schedule to start again');
      expect(overlay.errors).toEqual([]);
    } finally {
      await overlay.context.close();
      await server.stop();
    }
  });
});

describe('a WebSocket address that cannot be opened', () => {
  it('reports it, shows the disconnected dot and keeps trying on the schedule', async () => {
    const context = await browser.newContext();
    try {
      await context.route(/^https:/, (route) => route.abort());
      await context.route(`${harness.pageUrl}/config.js`, async (route) => {
        const served = await (await route.fetch()).text();
        await route.fulfill({
          contentType: 'application/javascript',
          body: served.replace(`ws://localhost:${harness.port}`, 'ftp://localhost/'),
        });
      });
      const page = await context.newPage();
      const lines: string[] = [];
      page.on('console', (message) => lines.push(message.text()));
      await page.clock.install({ time: new Date('2026-01-01T00:00:00Z') });
      await page.clock.pauseAt(new Date('2026-01-01T00:00:01Z'));
      await page.goto(harness.pageUrl);
      await waitUntil(() => lines.includes('Reconnecting in 1s (attempt 1)...'), 'the first retry');
      expect(lines[0]).toMatch(/^Failed to create WebSocket: /);
      expect(await page.evaluate(() => document.getElementById('connection-status')!.className)).toBe('disconnected');
      await page.clock.runFor(1000);
      await waitUntil(() => lines.includes('Reconnecting in 2s (attempt 2)...'), 'the second retry');
      expect(lines.filter((line) => line.startsWith('Failed to create WebSocket: '))).toHaveLength(2);
    } finally {
      await context.close();
    }
  });
});
