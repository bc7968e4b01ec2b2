// The overlay server (through tkm-overlay-harness) with real peers: Node's `ws` client and fetch.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { existsSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { WebSocket } from 'ws';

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

function open(url: string, origin?: string): Promise<{ socket: WebSocket; texts: string[] }> {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(url, origin === undefined ? {} : { origin });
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
    await harness.call({ call: 'broadcast_playing', tracks: [track] });
    await harness.call({ call: 'broadcast_recording_status', isRecording: true });
    await harness.call({ call: 'broadcast_save_result', success: false, message: null });
    await harness.call({ call: 'broadcast_config_update', payload: { b: 1, a: [true] } });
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
    // A second server with a 100 ms ping clock: 4 s of it are 10 minutes of the real one.
    const pinging = new Harness(['--ping-interval-ms', '100', '0']);
    try {
      const status = await pinging.until(() => pinging.events('ws:server-status')[0], 'server status');
      const pingPort = (status as { port: number }).port;
      const { socket, texts } = await open(`ws://127.0.0.1:${pingPort}/tkm`, 'http://localhost');
      let pings = 0;
      socket.on('ping', () => pings++);
      const silent = net.connect(pingPort, '127.0.0.1', () =>
        silent.write(
          `GET /tkm HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nOrigin: http://localhost\r\n` +
            'Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n',
        ),
      );
      silent.once('data', () => silent.pause()); // the handshake answer, then never a read
      await pinging.until(() => (pinging.events('ws:client-connected').length === 2 ? true : undefined), 'two clients');
      await new Promise((resolve) => setTimeout(resolve, 4000));
      expect(pinging.events('ws:client-disconnected')).toEqual([{ client_count: 1 }]);
      expect(pinging.stdout).toContain('Client disconnected (remaining: 1)');
      expect(pinging.stderr.filter((l) => l.startsWith('[WS] Error'))).toEqual([]);
      expect(pings).toBeGreaterThan(20);
      await pinging.call({ call: 'broadcast_recording_status', isRecording: true });
      await pinging.until(() => texts[0], 'broadcast after the pings');
      expect(socket.readyState).toBe(WebSocket.OPEN);
      socket.close();
      silent.destroy();
    } finally {
      pinging.stop();
    }
  }, 15000);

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
