// Shared pieces of the overlay page browser tests: the real overlay server
// (tkm-overlay-harness from the build directory) and headless Chromium.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { expect } from 'vitest';
import { defaultConfig } from '../../../frontend/src/contract';

export const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const QR_SERVICE_ORIGIN = 'https://api.qrserver.com';
/** A picture that loads: one pixel, as PNG. */
export const PNG_PICTURE =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

const BUILD_DIR = path.resolve(REPO_ROOT, process.env.TKM_BUILD_DIR ?? 'build');
const HARNESS_CANDIDATES = [
  'tests/services/websocket/tkm-overlay-harness',
  'src/services/websocket/tkm-overlay-harness',
];

export function harnessPath(): string {
  const candidates = HARNESS_CANDIDATES.map((relative) => path.join(BUILD_DIR, relative));
  const found = candidates.find((candidate) => existsSync(candidate));
  if (!found) {
    throw new Error(
      `tkm-overlay-harness is not built: looked for ${candidates.join(' and ')}. ` +
        'Build the native tests first (scripts/build.sh -DTKM_BUILD_TESTS=ON, or make test).',
    );
  }
  return found;
}

type HarnessLine = Record<string, unknown>;

/** The real overlay server, fed broadcaster calls on stdin, reporting events on stdout. */
export class Harness {
  readonly lines: HarnessLine[] = [];
  readonly output: string[] = [];
  private waiters: Array<() => void> = [];
  private exited: Promise<void>;

  private constructor(
    private readonly child: ChildProcessWithoutNullStreams,
    public port = 0,
  ) {
    const onLine = (text: string) => {
      this.output.push(text);
      if (text.startsWith('{')) {
        try {
          this.lines.push(JSON.parse(text) as HarnessLine);
        } catch {
          // A console line that happens to start with a brace.
        }
      }
      for (const wake of this.waiters.splice(0)) wake();
    };
    readline.createInterface({ input: child.stdout }).on('line', onLine);
    readline.createInterface({ input: child.stderr }).on('line', (text) => this.output.push(text));
    this.exited = new Promise((resolve) => child.once('exit', () => resolve()));
  }

  /** Starts the server on the first free port of `ports` and waits until it listens. */
  static async start(ports: number[]): Promise<Harness> {
    const child = spawn(harnessPath(), ports.map(String), { stdio: 'pipe' });
    const harness = new Harness(child);
    const deadline = Date.now() + 10_000;
    for (;;) {
      const status = (await harness.call({ call: 'status' }, 'status')) as { ready: boolean; port: number };
      if (status.ready) {
        harness.port = status.port;
        return harness;
      }
      if (Date.now() > deadline) throw new Error(`overlay server did not start:\n${harness.output.join('\n')}`);
      await sleep(50);
    }
  }

  get pageUrl(): string {
    return `http://127.0.0.1:${this.port}/tkm`;
  }

  /** Sends one call and resolves with the value of its answer line (`done` or the given key). */
  async call(line: Record<string, unknown>, answerKey = 'done'): Promise<unknown> {
    const from = this.lines.length;
    this.child.stdin.write(JSON.stringify(line) + '\n');
    const answer = await this.waitForLine((l) => answerKey in l || 'error' in l, from);
    if ('error' in answer) throw new Error(`harness refused ${JSON.stringify(line)}: ${String(answer.error)}`);
    return answer[answerKey];
  }

  broadcastPlaying(tracks: unknown[]) {
    return this.call({ call: 'broadcast_playing_update', tracks });
  }

  broadcastConfig(payload: unknown) {
    return this.call({ call: 'broadcast_overlay_config', payload });
  }

  broadcastDecks(decks: unknown[]) {
    return this.call({ call: 'broadcast_decks_config', decks });
  }

  events(name: string): HarnessLine[] {
    return this.lines.filter((line) => line.event === name);
  }

  async waitForLine(match: (line: HarnessLine) => boolean, from = 0, timeoutMs = 10_000): Promise<HarnessLine> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const found = this.lines.slice(from).find(match);
      if (found) return found;
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`no matching harness line; output so far:\n${this.output.join('\n')}`);
      await new Promise<void>((resolve) => {
        const timer = setTimeout(resolve, left);
        this.waiters.push(() => {
          clearTimeout(timer);
          resolve();
        });
      });
    }
  }

  waitForEvent(name: string, from = 0) {
    return this.waitForLine((line) => line.event === name, from);
  }

  /** Ends the server the way the harness offers: end of standard input. */
  async stop(): Promise<void> {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.stdin.end();
      const killer = setTimeout(() => this.child.kill('SIGKILL'), 5_000);
      await this.exited;
      clearTimeout(killer);
    }
  }
}

export { launchBrowser } from '../../support/browser';

export interface OverlayPage {
  context: BrowserContext;
  page: Page;
  /** Console lines of the page, in order. */
  console: string[];
  /** Uncaught page errors and dialogs (neither may ever happen). */
  errors: string[];
  /** Every https address the page asked for; none of them reaches the network. */
  httpsRequests: string[];
  /** The text frames the page's WebSocket received, in order. */
  frames: string[];
}

export interface OpenOptions {
  /** Install Playwright's clock, paused, before the page loads. */
  clock?: boolean;
  viewport?: { width: number; height: number };
  /** Answer QR images with a stand-in picture instead of failing them (screenshots). */
  qrStandIn?: boolean;
}

const QR_STAND_IN =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 7 7" shape-rendering="crispEdges">' +
  '<path d="M0 0h3v3H0zM4 0h3v3H4zM0 4h3v3H0zM4 4h1v1H4zM6 4h1v3H6zM4 6h2v1H4zM5 5h1v1H5z"/></svg>';

/** Opens the served overlay page in a fresh context and waits until it is connected. */
export async function openOverlay(browser: Browser, harness: Harness, options: OpenOptions = {}): Promise<OverlayPage> {
  // The server greets a page that connects with the newest settings, recording status and
  // playing list sent: those of an earlier test on this harness. Each page starts as a page
  // connecting to a program at its defaults, with nothing playing.
  await harness.broadcastConfig({ ...defaultConfig.overlay, customFonts: {} });
  await harness.call({ call: 'broadcast_recording_status', isRecording: false });
  await harness.broadcastPlaying([]);
  const context = await browser.newContext({ viewport: options.viewport ?? { width: 900, height: 600 } });
  const httpsRequests: string[] = [];
  await context.route(/^https:/, async (route) => {
    const url = route.request().url();
    httpsRequests.push(url);
    if (options.qrStandIn && url.startsWith(QR_SERVICE_ORIGIN + '/')) {
      await route.fulfill({ status: 200, contentType: 'image/svg+xml', body: QR_STAND_IN });
    } else {
      await route.abort();
    }
  });
  const page = await context.newPage();
  const consoleLines: string[] = [];
  const errors: string[] = [];
  page.on('console', (message) => consoleLines.push(message.text()));
  page.on('pageerror', (error) => errors.push(`page error: ${error.message}`));
  page.on('dialog', async (dialog) => {
    errors.push(`dialog: ${dialog.message()}`);
    await dialog.dismiss();
  });
  const frames: string[] = [];
  page.on('websocket', (socket) => socket.on('framereceived', ({ payload }) => frames.push(String(payload))));
  await page.addInitScript(countSocketAttempts);
  if (options.clock) {
    await page.clock.install({ time: new Date('2026-01-01T00:00:00Z') });
    await page.clock.pauseAt(new Date('2026-01-01T00:00:01Z'));
  }
  await page.goto(harness.pageUrl);
  await waitFor(page, () => document.getElementById('connection-status')?.className === 'connected');
  return { context, page, console: consoleLines, errors, httpsRequests, frames };
}

/**
 * Opens an overlay page on `harness` (see `openOverlay`), runs `body`, checks that the
 * page reported no error, and always closes the page again.
 */
export async function withOverlay(
  browser: Browser,
  harness: Harness,
  body: (overlay: OverlayPage) => Promise<void>,
  options: OpenOptions = {},
): Promise<void> {
  const overlay = await openOverlay(browser, harness, options);
  try {
    await body(overlay);
    expect(overlay.errors).toEqual([]);
  } finally {
    await overlay.context.close();
  }
}

/**
 * Sends overlay settings through `harness` and waits until the page's configuration holds
 * them (all but the connection address, which no message changes).
 */
export async function applySettings(harness: Harness, page: Page, settings: Record<string, unknown>): Promise<void> {
  await harness.broadcastConfig(settings);
  const expected = Object.fromEntries(Object.entries(settings).filter(([key]) => key !== 'websocketUrl'));
  await waitFor(
    page,
    (want) => {
      const config = (window as unknown as { OVERLAY_CONFIG: Record<string, unknown> }).OVERLAY_CONFIG;
      return Object.entries(want).every(([key, value]) => JSON.stringify(config[key]) === JSON.stringify(value));
    },
    expected,
  );
}

/**
 * Counts, in the page, every attempt to open a WebSocket, at the moment it is made.
 * Under Playwright's clock a reconnection timer runs inside `clock.runFor`, so the
 * count read after it tells whether an attempt was made, without waiting for its close.
 */
function countSocketAttempts(): void {
  const Native = window.WebSocket;
  const counter = window as unknown as { socketAttempts: number };
  counter.socketAttempts = 0;
  window.WebSocket = class extends Native {
    constructor(url: string | URL, protocols?: string | string[]) {
      counter.socketAttempts += 1;
      super(url, protocols);
    }
  };
}

export function socketAttempts(page: Page): Promise<number> {
  return page.evaluate(() => (window as unknown as { socketAttempts: number }).socketAttempts);
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/**
 * Polls a condition in the page from Node's side, so that it also works while
 * the page's own timers and animation frames are held by Playwright's clock.
 */
export async function waitFor<A = undefined>(
  page: Page,
  condition: (arg: A) => unknown,
  arg?: A,
  timeoutMs = 10_000,
): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await page.evaluate(condition as never, arg as never)) return;
    if (Date.now() > deadline) throw new Error(`condition not met in the page: ${condition.toString()}`);
    await sleep(20);
  }
}

/** Polls a condition in Node. */
export async function waitUntil(condition: () => boolean, what: string, timeoutMs = 10_000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

export interface TrackFixture {
  id: string;
  title: string;
  artist: string;
  deckName: string;
  image?: string;
  qrCodeUrl?: string;
}

export function track(id: string, extra: Partial<TrackFixture> = {}): TrackFixture {
  return { id, title: `Title ${id}`, artist: `Artist ${id}`, deckName: 'Vinyl 1', ...extra };
}

/** Ids of the cards in the order of the page, with the top of each card. */
export function cardOrder(page: Page): Promise<Array<{ id: string; top: number }>> {
  return page.evaluate(() =>
    Array.from(document.querySelectorAll<HTMLElement>('#tracks-container > .track')).map((card) => ({
      id: card.dataset.id ?? '',
      top: card.getBoundingClientRect().top,
    })),
  );
}

/**
 * Takes a screenshot of the page (saved under `build/` as `file`) and reads the colour
 * of the given points of it, as red, green and blue: what the stream would show there.
 */
export async function screenshotPixels(page: Page, file: string, points: Array<[number, number]>): Promise<number[][]> {
  const directory = path.join(REPO_ROOT, 'build');
  mkdirSync(directory, { recursive: true });
  const png = await page.screenshot({ path: path.join(directory, file) });
  return page.evaluate(
    async ([base64, at]) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const canvas = document.createElement('canvas');
      canvas.width = bitmap.width;
      canvas.height = bitmap.height;
      const context = canvas.getContext('2d', { willReadFrequently: true })!;
      context.drawImage(bitmap, 0, 0);
      return at.map(([x, y]) => [...context.getImageData(Math.round(x), Math.round(y), 1, 1).data.slice(0, 3)]);
    },
    [png.toString('base64'), points] as const,
  );
}

/** True when two colours differ by at most `tolerance` in each channel. */
export function near(colour: number[], expected: number[], tolerance = 24): boolean {
  return colour.every((channel, i) => Math.abs(channel - expected[i]) <= tolerance);
}
