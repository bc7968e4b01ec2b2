// The overlay server (through tkm-overlay-harness) with real peers: Node's `ws` client and fetch.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { existsSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { WebSocket } from 'ws';
import { createServer } from 'node:http';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import type { AddressInfo } from 'node:net';
import { launchBrowser } from '../../support/browser';

const repoRoot = fileURLToPath(new URL('../../../', import.meta.url));
const harnessPath =
  process.env.TKM_OVERLAY_HARNESS ??
  path.resolve(repoRoot, process.env.TKM_BUILD_DIR ?? 'build', 'tests/services/websocket/tkm-overlay-harness');

type Line = Record<string, unknown>;

class Harness {
  readonly stdout: string[] = [];
  readonly stderr: string[] = [];
  private waiters: Array<() => void> = [];
  private child: ChildProcessWithoutNullStreams;

  constructor(args: string[]) {
    this.child = spawn(harnessPath, args);
    for (const [stream, lines] of [
      [this.child.stdout, this.stdout],
      [this.child.stderr, this.stderr],
    ] as const) {
      createInterface({ input: stream }).on('line', (line) => {
        lines.push(line);
        for (const wake of this.waiters.splice(0)) wake();
      });
    }
  }

  get json(): Line[] {
    return this.stdout.filter((l) => l.startsWith('{')).map((l) => JSON.parse(l) as Line);
  }
  events(name: string): unknown[] {
    return this.json.filter((l) => l.event === name).map((l) => l.payload);
  }

  async until<T>(probe: () => T | undefined, what: string, limitMs = 5000): Promise<T> {
    const deadline = Date.now() + limitMs;
    for (;;) {
      const found = probe();
      if (found !== undefined) return found;
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`timed out waiting for ${what}`);
      await new Promise<void>((resolve) => {
        const timer = setTimeout(resolve, Math.min(left, 100));
        this.waiters.push(() => {
          clearTimeout(timer);
          resolve();
        });
      });
    }
  }
  /** Writes one input line without waiting for its answer. */
  write(line: Line): void {
    this.child.stdin.write(JSON.stringify(line) + '\n');
  }
  /** What the broadcast channel holds now. */
  async held(): Promise<{ texts: number; bytes: number }> {
    const before = this.json.filter((l) => 'held' in l).length;
    const answered = this.json.filter((l) => 'done' in l || 'error' in l).length;
    this.write({ call: 'held' });
    await this.until(() => this.json.filter((l) => 'done' in l || 'error' in l)[answered], 'held answered');
    return this.json.filter((l) => 'held' in l)[before].held as { texts: number; bytes: number };
  }
  async call(line: Line): Promise<void> {
    const before = this.json.filter((l) => 'done' in l || 'error' in l).length;
    this.child.stdin.write(JSON.stringify(line) + '\n');
    const answer = await this.until(() => this.json.filter((l) => 'done' in l || 'error' in l)[before], 'answer');
    expect(answer).toEqual({ done: line.call });
  }
  stop(): void {
    this.child.stdin.end();
    this.child.kill();
  }
}

function open(
  url: string,
  origin?: string,
  headers: Record<string, string> = {},
): Promise<{ socket: WebSocket; texts: string[] }> {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(url, origin === undefined ? { headers } : { origin, headers });
    const texts: string[] = [];
    socket.on('message', (data, isBinary) => {
      if (!isBinary) texts.push(data.toString());
    });
    socket.once('open', () => resolve({ socket, texts }));
    socket.once('error', reject);
  });
}

describe('overlay server with real peers', () => {
  let harness: Harness;
  let port = 0;

  beforeAll(async () => {
    if (!existsSync(harnessPath)) {
      throw new Error(`tkm-overlay-harness is not built at ${harnessPath} (build the native tests first, or set TKM_BUILD_DIR or TKM_OVERLAY_HARNESS)`);
    }
    harness = new Harness(['0']);
    const status = await harness.until(() => harness.events('ws:server-status')[0], 'server status');
    port = (status as { port: number }).port;
  });
  afterAll(() => harness?.stop());

  it('serves the page and a configuration script for its own port', async () => {
    const page = await fetch(`http://127.0.0.1:${port}/tkm`);
    expect(page.status).toBe(200);
    expect(page.headers.get('content-type')).toBe('text/html; charset=utf-8');
    expect(page.headers.get('cache-control')).toBe('no-cache');
    const html = await page.text();
    expect(html).toContain('/tkm/config.js');
    const config = await (await fetch(`http://127.0.0.1:${port}/tkm/config.js`)).text();
    expect(config).toContain(`ws://localhost:${port}`);
    expect((await fetch(`http://127.0.0.1:${port}/`)).status).toBe(404);
  });

  it('fans every broadcast out to every client in one order', async () => {
    const clients = await Promise.all([1, 2, 3].map(() => open(`ws://127.0.0.1:${port}/tkm`, 'http://localhost')));
    await harness.until(() => (harness.events('ws:client-connected').length >= 3 ? true : undefined), 'three clients');
    const track = { id: 't1', title: 'Title', artist: 'Artist', deckName: 'Vinyl 1' };
    await harness.call({ call: 'broadcast_playing_update', tracks: [track] });
    await harness.call({ call: 'broadcast_recording_status', isRecording: true });
    await harness.call({ call: 'broadcast_save_result', success: false, message: null });
    await harness.call({ call: 'broadcast_overlay_config', payload: { b: 1, a: [true] } });
    await harness.call({ call: 'broadcast_decks_config', decks: [{ id: 'deck-1', name: 'Vinyl 1', type: 'vinyl' }] });
    await harness.call({ call: 'broadcast_deck_candidates', candidates: { deckId: 'deck-1' } });
    const expected = [
      '{"type":"PLAYING_UPDATE","payload":{"tracks":[{"id":"t1","title":"Title","artist":"Artist","deckName":"Vinyl 1"}]}}',
      '{"type":"RECORDING_STATUS","payload":{"is_recording":true}}',
      '{"type":"SAVE_RESULT","payload":{"success":false,"message":null}}',
      '{"type":"CONFIG_UPDATE","payload":{"a":[true],"b":1}}',
      '{"type":"DECKS_CONFIG","payload":{"decks":[{"id":"deck-1","name":"Vinyl 1","type":"vinyl"}]}}',
      '{"type":"DECK_CANDIDATES","payload":{"deckId":"deck-1"}}',
    ];
    for (const client of clients) {
      await harness.until(() => (client.texts.length >= expected.length ? true : undefined), 'all texts');
      expect(client.texts).toEqual(expected);
    }
    for (const client of clients) client.socket.close();
    await harness.until(
      () => (harness.events('ws:client-disconnected').some((p) => (p as { client_count: number }).client_count === 0) ? true : undefined),
      'all clients gone',
    );
  });

  it('turns a client command into its console line and interface event', async () => {
    const { socket } = await open(`ws://127.0.0.1:${port}/anything`);
    socket.send(JSON.stringify({ type: 'TOGGLE_DECK', payload: { deck_id: 'deck-1' } }));
    socket.send(JSON.stringify({ type: 'SAVE_PLAYLIST', payload: {} }));
    await harness.until(() => harness.events('ws:save-playlist')[0], 'save event');
    expect(harness.events('ws:toggle-deck')).toEqual([{ deck_id: 'deck-1' }]);
    expect(harness.events('ws:save-playlist')).toEqual([{}]);
    expect(harness.stdout).toContain('[WS] Toggle deck: deck-1');
    expect(harness.stdout).toContain('[WS] Save playlist');
    socket.close();
  });

  it('keeps a ws client that answers pings and closes a silent one like a client that left', async () => {
    // A second server with a 1 s ping clock (15 s in the program): a client has a second to
    // answer each ping, which a busy machine gives a Node client, and its silence limit is 2 s.
    const pinging = new Harness(['--ping-interval-ms', '1000', '0']);
    try {
      const status = await pinging.until(() => pinging.events('ws:server-status')[0], 'server status');
      const pingPort = (status as { port: number }).port;
      const { socket, texts } = await open(`ws://127.0.0.1:${pingPort}/tkm`, 'http://localhost');
      let pings = 0;
      socket.on('ping', () => pings++);
      const silent = net.connect(pingPort, '127.0.0.1', () =>
        silent.write(
          `GET /tkm HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nOrigin: http://localhost\r\n` +
            'Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n',
        ),
      );
      silent.once('data', () => silent.pause()); // the handshake answer, then never a read
      await pinging.until(() => (pinging.events('ws:client-connected').length === 2 ? true : undefined), 'two clients');
      // The silent one is closed at its silence limit; the one that answers sees ping after ping.
      await pinging.until(() => pinging.events('ws:client-disconnected')[0], 'the silent client closed', 20_000);
      await pinging.until(() => (pings > 5 ? true : undefined), 'six pings', 20_000);
      expect(pinging.events('ws:client-disconnected')).toEqual([{ client_count: 1 }]);
      expect(pinging.stdout).toContain('Client disconnected (remaining: 1)');
      expect(pinging.stderr.filter((l) => l.startsWith('[WS] Error'))).toEqual([]);
      await pinging.call({ call: 'broadcast_recording_status', isRecording: true });
      await pinging.until(() => texts[0], 'broadcast after the pings');
      expect(socket.readyState).toBe(WebSocket.OPEN);
      socket.close();
      silent.destroy();
    } finally {
      pinging.stop();
    }
  });

  it('refuses a foreign origin before admission', async () => {
    const connected = harness.events('ws:client-connected').length;
    await expect(open(`ws://127.0.0.1:${port}/tkm`, 'http://localhost.evil.com')).rejects.toThrow();
    const line = await harness.until(
      () => harness.stderr.find((l) => l.includes('forbidden origin: Some("http://localhost.evil.com")')),
      'rejection line',
    );
    expect(line).toMatch(/^\[WS\] Rejected connection from 127\.0\.0\.1:\d+ \(forbidden origin: Some\("http:\/\/localhost\.evil\.com"\)\)$/);
    expect(harness.events('ws:client-connected').length).toBe(connected);
  });
});

const UPGRADE_HEAD =
  'GET /tkm HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nOrigin: http://localhost\r\n' +
  'Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n';

/** A raw TCP client that sends `segments` one by one, each after the previous left. */
function sendInSegments(port: number, segments: string[]): Promise<string> {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.setNoDelay(true);
    let answer = '';
    socket.on('data', (data) => {
      answer += data.toString('latin1');
      if (answer.includes('\r\n\r\n')) {
        socket.destroy();
        resolve(answer);
      }
    });
    socket.once('error', reject);
    socket.once('close', () => resolve(answer));
    socket.once('connect', async () => {
      for (const segment of segments) {
        await new Promise<void>((written) => socket.write(segment, () => written()));
        // Lets the segment reach the server on its own before the next one goes.
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    });
  });
}

describe('what the overlay server admits and how it broadcasts', () => {
  let harness: Harness;
  let port = 0;

  beforeAll(async () => {
    harness = new Harness(['0']);
    const status = await harness.until(() => harness.events('ws:server-status')[0], 'server status');
    port = (status as { port: number }).port;
  });
  afterAll(() => harness?.stop());

  it('refuses the "null" origin with 403 and admits a program that sends no origin', async () => {
    const connected = harness.events('ws:client-connected').length;
    const refusal = await new Promise<string>((resolve) => {
      const socket = new WebSocket(`ws://127.0.0.1:${port}/tkm`, { origin: 'null' });
      socket.once('unexpected-response', (_request, response) => resolve(String(response.statusCode)));
      socket.once('open', () => resolve('open'));
      socket.once('error', (error) => resolve(String(error)));
    });
    expect(refusal).toBe('403');
    await harness.until(() => harness.stderr.find((l) => l.endsWith('(forbidden origin: Some("null"))')), 'rejection line');
    expect(harness.events('ws:client-connected').length).toBe(connected);
    const surface = await open(`ws://127.0.0.1:${port}/`);
    await harness.until(() => (harness.events('ws:client-connected').length === connected + 1 ? true : undefined), 'admitted');
    surface.socket.close();
  });

  it('upgrades heads that arrive in several segments', async () => {
    const cases = [
      ['GET /tkm HTTP/1.1\r\n', UPGRADE_HEAD.slice('GET /tkm HTTP/1.1\r\n'.length)],
      [UPGRADE_HEAD.slice(0, 40), UPGRADE_HEAD.slice(40, 90), UPGRADE_HEAD.slice(90)],
    ];
    for (const segments of cases) {
      const answer = await sendInSegments(port, segments);
      expect(answer.startsWith('HTTP/1.1 101 '), JSON.stringify(segments[0]) + ' -> ' + answer).toBe(true);
    }
    // An HTTP request line cut in two gets its whole path.
    const page = await sendInSegments(port, ['GET /tkm/sty', 'les.css HTTP/1.1\r\n\r\n']);
    expect(page.startsWith('HTTP/1.1 200 OK\r\nContent-Type: text/css')).toBe(true);
  });

  it('upgrades a client whose Upgrade header comes after byte 512', async () => {
    // ws writes its own Upgrade header after the ones it is given.
    const client = await open(`ws://127.0.0.1:${port}/tkm`, 'http://localhost', { 'X-Long-Cookie': 'c'.repeat(700) });
    expect(client.socket.readyState).toBe(WebSocket.OPEN);
    client.socket.close();
  });

  it('connects the overlay page in Chromium when other local apps set kilobytes of cookies for localhost', async () => {
    const browser = await launchBrowser();
    try {
      const context = await browser.newContext();
      // Browsers send a host's cookies to every port of it: here 3 KB of them with the handshake.
      await context.addCookies(
        [1, 2].map((n) => ({ name: `app${n}`, value: 'c'.repeat(1500), domain: 'localhost', path: '/' })),
      );
      const page = await context.newPage();
      const connected = harness.events('ws:client-connected').length;
      await page.goto(`http://localhost:${port}/tkm`);
      await harness.until(
        () => (harness.events('ws:client-connected').length > connected ? true : undefined),
        'the overlay page connected',
        10_000,
      );
      expect(harness.stderr.filter((l) => l.startsWith('WebSocket handshake error'))).toEqual([]);
    } finally {
      await browser.close();
    }
  });

  it('serves nothing to a request for another host name', async () => {
    const response = await sendInSegments(port, [`GET /tkm/config.js HTTP/1.1\r\nHost: rebound.test:${port}\r\n\r\n`]);
    expect(response.startsWith('HTTP/1.1 403 Forbidden\r\n')).toBe(true);
    await harness.until(
      () => harness.stderr.find((l) => l.endsWith(`(forbidden host: Some("rebound.test:${port}"))`)),
      'rejection line',
    );
  });

  it('sends broadcast commands made in a row to every client in that order', async () => {
    const clients = await Promise.all([1, 2, 3].map(() => open(`ws://127.0.0.1:${port}/tkm`, 'http://localhost')));
    await harness.until(() => (harness.events('ws:client-connected').filter((p) => (p as { client_count: number }).client_count === 3).length ? true : undefined), 'three clients');
    const ids: string[] = [];
    for (let i = 0; i < 60; i++) {
      const id = `t${i}`;
      ids.push(id);
      harness.write({ command: 'broadcast_playing_update', args: { tracks: [{ id, title: 'T', artist: 'A', deckName: 'Vinyl 1' }] }, id: i });
    }
    for (const client of clients) {
      await harness.until(() => (client.texts.length >= 60 ? true : undefined), 'sixty texts');
      const received = client.texts.map((t) => (JSON.parse(t) as { payload: { tracks: { id: string }[] } }).payload.tracks[0].id);
      expect(received).toEqual(ids);
      client.socket.close();
    }
  });

  it('frees every text once the clients have read it', async () => {
    const connected = harness.events('ws:client-connected').length;
    const client = await open(`ws://127.0.0.1:${port}/tkm`, 'http://localhost');
    await harness.until(() => (harness.events('ws:client-connected').length > connected ? true : undefined), 'client');
    const font = 'f'.repeat(1 << 20);
    for (let i = 0; i < 40; i++) await harness.call({ call: 'broadcast_overlay_config', payload: { n: i, customFonts: { 'Big.ttf': font } } });
    await harness.until(() => (client.texts.length >= 40 ? true : undefined), 'forty settings', 30_000);
    // Clients of the tests before may not have left yet on a busy machine: a text goes once
    // every client has taken it or gone.
    await expect.poll(() => harness.held(), { timeout: 30_000 }).toEqual({ texts: 0, bytes: 0 });
    client.socket.close();
  });

  it('cuts a client that falls behind the byte bound while another receives everything', async () => {
    const bounded = new Harness(['--max-held-bytes', String(4 << 20), '0']);
    try {
      const status = await bounded.until(() => bounded.events('ws:server-status')[0], 'server status');
      const boundedPort = (status as { port: number }).port;
      const fast = await open(`ws://127.0.0.1:${boundedPort}/tkm`, 'http://localhost');
      // A client that finishes its handshake, then reads nothing until told.
      const slow = net.connect(boundedPort, '127.0.0.1', () => slow.write(UPGRADE_HEAD));
      let slowBytes = 0;
      slow.once('data', () => slow.pause());
      slow.on('data', (data) => (slowBytes += data.length));
      const slowClosed = new Promise<void>((resolve) => slow.once('close', () => resolve()));
      await bounded.until(() => (bounded.events('ws:client-connected').length === 2 ? true : undefined), 'two clients');
      const padding = 'p'.repeat(1 << 20);
      for (let i = 0; i < 40; i++) {
        await bounded.call({ call: 'broadcast_save_result', success: true, message: `${i}:${padding}` });
        // The fast client takes each text before the next goes out: it is never behind.
        await bounded.until(() => (fast.texts.length > i ? true : undefined), `text ${i}`, 30_000);
        const held = await bounded.held();
        expect(held.bytes).toBeLessThanOrEqual(4 << 20);
      }
      expect(fast.texts.map((t) => (JSON.parse(t) as { payload: { message: string } }).payload.message.split(':')[0])).toEqual(
        Array.from({ length: 40 }, (_, i) => String(i)),
      );
      slow.resume();
      await slowClosed;
      expect(slowBytes).toBeLessThan(40 << 20);
      await bounded.until(() => bounded.events('ws:client-disconnected')[0], 'the slow client cut');
      expect(bounded.events('ws:client-disconnected')).toEqual([{ client_count: 1 }]);
      expect(await bounded.held()).toEqual({ texts: 0, bytes: 0 });
      fast.socket.close();
    } finally {
      bounded.stop();
    }
  }, 60_000);

  it('refuses pages opened from a file or inside a sandboxed frame, and admits pages of a local web server', async () => {
    const attempt = (p: number) => `
      <script>
        const socket = new WebSocket('ws://127.0.0.1:${p}/tkm');
        socket.onopen = () => { document.title = 'open'; };
        socket.onclose = () => { if (document.title !== 'open') document.title = 'refused'; };
      </script>`;
    const folder = mkdtempSync(path.join(tmpdir(), 'tkm-null-origin-'));
    const local = createServer((request, response) => {
      response.writeHead(200, { 'Content-Type': 'text/html' });
      if (request.url === '/framed') {
        response.end(`<iframe sandbox="allow-scripts" srcdoc="${attempt(port).replace(/"/g, '&quot;')}"></iframe>`);
      } else {
        response.end(attempt(port));
      }
    });
    await new Promise<void>((resolve) => local.listen(0, '127.0.0.1', resolve));
    const localOrigin = `http://127.0.0.1:${(local.address() as AddressInfo).port}`;
    const browser = await launchBrowser();
    try {
      const page = await browser.newPage();
      const file = path.join(folder, 'control.html');
      writeFileSync(file, attempt(port));
      const rejections = () => harness.stderr.filter((l) => l.endsWith('(forbidden origin: Some("null"))')).length;

      let before = rejections();
      await page.goto(`file://${file}`);
      await page.waitForFunction(() => document.title !== '');
      expect(await page.title()).toBe('refused');
      await harness.until(() => (rejections() > before ? true : undefined), 'the file page refused');

      before = rejections();
      await page.goto(`${localOrigin}/framed`);
      const frame = page.frames()[1];
      await frame.waitForFunction(() => document.title !== '');
      expect(await frame.title()).toBe('refused');
      await harness.until(() => (rejections() > before ? true : undefined), 'the framed page refused');

      await page.goto(`${localOrigin}/`);
      await page.waitForFunction(() => document.title !== '');
      expect(await page.title()).toBe('open');
    } finally {
      await browser.close();
      await new Promise<void>((resolve) => local.close(() => resolve()));
      rmSync(folder, { recursive: true, force: true });
    }
  });
});
