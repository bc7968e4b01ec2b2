import { afterEach, describe, expect, it } from 'vitest';
import { invoke, listen, openFileDialog, openUrl, saveFileDialog } from './bridge';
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
