import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke, listen, openFileDialog, openUrl, saveFileDialog } from './bridge';
import { PART_BYTES } from './command-parts';
import { installFakeBridge, type FakeBridge } from '../../test-support/fake-bridge';
import { playlistOf } from '../../test-support/playlists';

describe('without the shell', () => {
  it.each([
    ['invoke', () => invoke('load_config'), 'load_config'],
    ['listen', () => listen('ws:server-status', () => undefined), 'listen ws:server-status'],
    ['open dialog', () => openFileDialog(), 'plugin:dialog|open'],
    ['opener', () => openUrl('https://example.com'), 'plugin:opener|open_url'],
  ])('%s rejects with a text naming the call', async (_name, call, what) => {
    await expect(call()).rejects.toBe(`Native bridge unavailable: cannot call "${what}" outside the Tracklume window`);
  });
});

describe('with the shell', () => {
  let bridge: FakeBridge;
  afterEach(() => bridge.uninstall());

  it('passes arguments and answers through, and rejects with the command error text', async () => {
    bridge = installFakeBridge();
    bridge.handle('load_playlist', ({ path }) => playlistOf([], { name: path }));
    await expect(invoke('load_playlist', { path: '/tmp/a.json' })).resolves.toEqual(playlistOf([], { name: '/tmp/a.json' }));
    await expect(invoke('get_log_path')).rejects.toBe('Command get_log_path not found');
    bridge.handle('delete_font', () => {
      throw new Error('broken pipe');
    });
    await expect(invoke('delete_font', { filename: 'a.ttf' })).rejects.toBe('broken pipe');
    expect(bridge.callsOf('load_playlist')).toEqual([{ path: '/tmp/a.json' }]);
  });

  it('sends the plug-in calls in the shell form', async () => {
    bridge = installFakeBridge();
    bridge.handle('plugin:dialog|open', '/music/set.json');
    bridge.handle('plugin:dialog|save', null);
    bridge.handle('plugin:opener|open_url', null);
    const filters = [{ name: 'JSON', extensions: ['json'] }];
    await expect(openFileDialog({ filters })).resolves.toBe('/music/set.json');
    await expect(saveFileDialog({ filters, defaultPath: 'mix.json' })).resolves.toBeNull();
    await expect(openUrl('https://example.com/docs')).resolves.toBeUndefined();
    expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['plugin:dialog|open', { options: { filters, multiple: false, directory: false } }],
      ['plugin:dialog|save', { options: { filters, defaultPath: 'mix.json' } }],
      ['plugin:opener|open_url', { url: 'https://example.com/docs' }],
    ]);
  });

  it('delivers events until the handler is removed', async () => {
    bridge = installFakeBridge();
    const seen: unknown[] = [];
    const unlisten = await listen('ws:server-status', (e) => seen.push(e.payload.port));
    bridge.emit('ws:server-status', { connected_clients: 0, port: 9877 });
    await unlisten();
    bridge.emit('ws:server-status', { connected_clients: 0, port: 9878 });
    expect(seen).toEqual([9877]);
  });
});

describe('in the window', () => {
  afterEach(() => {
    delete window.__TRACKLUME__;
    vi.unstubAllGlobals();
  });

  it('sends arguments of more than one part in parts, in order, and others whole through the bridge', async () => {
    const whole: unknown[] = [];
    window.__TRACKLUME__ = {
      invoke: async (_cmd, args) => void whole.push(args),
      listen: async () => async () => {},
      commandUrl: 'ipc://localhost/',
    };
    const posted: { url: string; bytes: Uint8Array<ArrayBuffer> }[] = [];
    vi.stubGlobal('fetch', async (url: string, init: { body: Uint8Array }) => {
      posted.push({ url, bytes: new Uint8Array(init.body) });
      const last = new URL(url).searchParams;
      const done = Number(last.get('at')) + init.body.byteLength === Number(last.get('size'));
      return new Response(done ? '{"valid":true}' : 'null', { status: 200 });
    });
    // Non-ASCII text: more bytes than characters.
    const json = 'é'.repeat(PART_BYTES);
    await expect(invoke('validate_playlist_json', { json })).resolves.toEqual({ valid: true });
    const sent = new Blob(posted.map((p) => p.bytes));
    expect(JSON.parse(await sent.text())).toEqual({ json });
    expect(posted.map((p) => p.url.replace(/call=[^&]+/, 'call=K'))).toEqual([
      `ipc://localhost/validate_playlist_json?call=K&at=0&size=${sent.size}`,
      `ipc://localhost/validate_playlist_json?call=K&at=${PART_BYTES}&size=${sent.size}`,
      `ipc://localhost/validate_playlist_json?call=K&at=${2 * PART_BYTES}&size=${sent.size}`,
    ]);
    expect(new Set(posted.map((p) => new URL(p.url).searchParams.get('call'))).size).toBe(1);

    posted.length = 0;
    const picture = new Uint8Array(PART_BYTES + 1).fill(7);
    await invoke('validate_playlist_json', picture as never);
    expect(posted.map((p) => p.bytes.byteLength)).toEqual([PART_BYTES, 1]);

    await invoke('log_info', { category: 'A', message: 'small' });
    expect(whole).toEqual(['{"category":"A","message":"small"}']);
  });
});

describe('one door to the shell', () => {
  it('no other interface module touches the injected bridge', () => {
    const sources = import.meta.glob('../**/*.{vue,ts}', { query: '?raw', import: 'default', eager: true });
    const users = Object.entries(sources)
      .filter(([path]) => !path.endsWith('.test.ts'))
      .filter(([, text]) => (text as string).includes('__TRACKLUME__'))
      .map(([path]) => path);
    expect(users).toEqual(['./bridge.ts']);
  });
});
