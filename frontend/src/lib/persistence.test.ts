import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { errorText } from './bridge';
import { suggestedFileName, URL_FETCH_TIMEOUT_MS, usePersistence } from './persistence';
import { installFakeBridge, type FakeBridge } from '../../test-support/fake-bridge';
import { playlistOf, plays, track } from '../../test-support/playlists';
import { defaultConfig } from '../contract';
import type { AutosaveData } from '../types';

let bridge: FakeBridge;
let log: ReturnType<typeof vi.spyOn>;
let error: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  bridge = installFakeBridge();
  log = vi.spyOn(console, 'log').mockImplementation(() => undefined);
  error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  bridge.uninstall();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const persistence = usePersistence();
const playlist = playlistOf([track('a', { playHistory: plays(['2026-03-14T21:00:00.000Z']) })]);

describe('saving and opening playlists through the native dialogs', () => {
  it('without a path asks with the save dialog, suggesting the mix name, then writes there', async () => {
    bridge.handle('plugin:dialog|save', '/music/Friday set.json');
    bridge.handle('save_playlist', '2049:77:812:1773522000.000000001');
    await expect(persistence.savePlaylist(playlist, null)).resolves.toEqual({
      path: '/music/Friday set.json',
      version: '2049:77:812:1773522000.000000001',
    });
    expect(bridge.callsOf('plugin:dialog|save')).toEqual([
      { options: { defaultPath: 'Friday set.json', filters: [{ name: 'JSON', extensions: ['json'] }] } },
    ]);
    expect(bridge.callsOf('save_playlist')).toEqual([{ playlist, path: '/music/Friday set.json' }]);
    expect(log).toHaveBeenCalledWith('Playlist saved to:', '/music/Friday set.json');
  });

  it('suggests "playlist.json" for an unnamed playlist', () => {
    expect(suggestedFileName({ name: '' })).toBe('playlist.json');
  });

  it('with a path writes without asking', async () => {
    bridge.handle('save_playlist', 'v1');
    await persistence.savePlaylist(playlist, '/music/a.json');
    expect(bridge.callsOf('plugin:dialog|save')).toHaveLength(0);
    expect(bridge.callsOf('save_playlist')[0].path).toBe('/music/a.json');
  });

  it('a cancelled dialog writes nothing and reports nothing', async () => {
    bridge.handle('plugin:dialog|save', null);
    bridge.handle('plugin:dialog|open', null);
    await expect(persistence.savePlaylist(playlist)).resolves.toBeNull();
    await expect(persistence.loadPlaylist()).resolves.toBeNull();
    expect(bridge.callsOf('save_playlist')).toHaveLength(0);
    expect(bridge.callsOf('load_playlist')).toHaveLength(0);
    expect(error).not.toHaveBeenCalled();
  });

  it('opens one JSON file and reads it', async () => {
    bridge.handle('plugin:dialog|open', '/music/a.json');
    bridge.handle('load_playlist', playlist);
    await expect(persistence.loadPlaylist()).resolves.toEqual({ playlist, path: '/music/a.json' });
    expect(bridge.callsOf('plugin:dialog|open')).toEqual([
      { options: { filters: [{ name: 'JSON', extensions: ['json'] }], multiple: false, directory: false } },
    ]);
    expect(bridge.callsOf('load_playlist')).toEqual([{ path: '/music/a.json' }]);
    expect(log).toHaveBeenCalledWith('Playlist loaded from:', '/music/a.json');
  });
});

describe('each command failure is written to the console and passed on unchanged', () => {
  it.each([
    ['savePlaylist', () => persistence.savePlaylist(playlist, '/x.json'), 'save_playlist', 'Failed to save playlist:'],
    ['playlistFileVersion', () => persistence.playlistFileVersion('/x.json'), 'playlist_file_version', 'Failed to look at playlist file:'],
    ['loadPlaylistFromPath', () => persistence.loadPlaylistFromPath('/x.json'), 'load_playlist', 'Failed to load playlist from path:'],
    ['saveConfig', () => persistence.saveConfig({} as never), 'save_config', 'Failed to save config:'],
    ['loadConfig', () => persistence.loadConfig(), 'load_config', 'Failed to load config:'],
    ['saveAutosave', () => persistence.saveAutosave(playlist, null), 'save_autosave', 'Failed to save autosave:'],
    ['loadAutosave', () => persistence.loadAutosave(), 'load_autosave', 'Failed to load autosave:'],
    ['deleteAutosave', () => persistence.deleteAutosave(), 'delete_autosave', 'Failed to delete autosave:'],
  ] as const)('%s', async (_name, operation, command, line) => {
    bridge.fail(command, 'Permission denied (os error 13)');
    await expect(operation()).rejects.toBe('Permission denied (os error 13)');
    expect(error).toHaveBeenCalledWith(line, 'Permission denied (os error 13)');
  });

  it('a failing open dialog fails loadPlaylist with its text', async () => {
    bridge.fail('plugin:dialog|open', 'dialog refused');
    await expect(persistence.loadPlaylist()).rejects.toBe('dialog refused');
    expect(error).toHaveBeenCalledWith('Failed to load playlist:', 'dialog refused');
  });
});

describe('configuration and autosave commands', () => {
  it('pass their argument keys and answers', async () => {
    const stored = { ...defaultConfig, language: 'en' } as const;
    bridge.handle('load_config', stored);
    bridge.handle('save_config', null);
    bridge.handle('save_autosave', null);
    bridge.handle('delete_autosave', null);
    await expect(persistence.loadConfig()).resolves.toEqual(stored);
    await persistence.saveConfig({ language: 'es' } as never);
    await persistence.saveAutosave(playlist, '/music/a.json');
    await persistence.deleteAutosave();
    expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['load_config', {}],
      ['save_config', { config: { language: 'es' } }],
      ['save_autosave', { playlist, originalPath: '/music/a.json' }],
      ['delete_autosave', {}],
    ]);
    expect(log.mock.calls.map((c: unknown[]) => c[0])).toEqual(['Config loaded:', 'Config saved', 'Autosave completed', 'Autosave deleted']);
  });

  it('loadAutosave gives the record, or null when there is none', async () => {
    const data: AutosaveData = { playlist, originalPath: null, savedAt: '2026-03-14T21:30:00.123456+00:00' };
    bridge.handle('load_autosave', data);
    await expect(persistence.loadAutosave()).resolves.toEqual(data);
    expect(log).toHaveBeenCalledWith('Autosave loaded:', data.savedAt, null);
    log.mockClear();
    bridge.handle('load_autosave', null);
    await expect(persistence.loadAutosave()).resolves.toBeNull();
    expect(log).not.toHaveBeenCalled();
  });
});

describe('loading a playlist from an address', () => {
  function serve(status: number, body: string) {
    const fetchMock = vi.fn(async () => new Response(body, { status, headers: { 'Content-Type': 'application/json' } }));
    vi.stubGlobal('fetch', fetchMock);
    return fetchMock;
  }

  const failure = (url: string) => persistence.loadPlaylistFromUrl(url).then(
    () => 'resolved',
    (e: unknown) => errorText(e),
  );

  it('fetches with a plain GET and gives the checked playlist', async () => {
    const fetchMock = serve(200, JSON.stringify(playlist));
    await expect(persistence.loadPlaylistFromUrl('http://127.0.0.1:8080/set.json')).resolves.toEqual(playlist);
    expect(fetchMock).toHaveBeenCalledTimes(1);
    const [address, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
    expect(address).toBe('http://127.0.0.1:8080/set.json');
    expect(init.method).toBe('GET');
    expect(init.headers).toBeUndefined();
  });

  it('takes a null name as the empty name', async () => {
    serve(200, JSON.stringify({ ...playlist, name: null }));
    await expect(persistence.loadPlaylistFromUrl('https://example.com/set.json')).resolves.toEqual({ ...playlist, name: '' });
  });

  it.each([
    ['ftp://example.com/set.json', 'Only HTTP and HTTPS URLs are supported'],
    ['file:///home/dj/set.json', 'Only HTTP and HTTPS URLs are supported'],
  ])('refuses %s before any request', async (url, text) => {
    const fetchMock = serve(200, '{}');
    await expect(failure(url)).resolves.toBe(text);
    expect(fetchMock).not.toHaveBeenCalled();
    expect(error).not.toHaveBeenCalled();
  });

  it('refuses a text that is not an absolute address with the parser error, before any request', async () => {
    const fetchMock = serve(200, '{}');
    const text = await failure('set.json');
    expect(text).not.toBe('resolved');
    expect(fetchMock).not.toHaveBeenCalled();
    expect(error).not.toHaveBeenCalled();
  });

  it.each([
    [404, JSON.stringify(playlist), 'HTTP error: 404'],
    [500, '', 'HTTP error: 500'],
    [200, JSON.stringify({ ...playlist, id: '' }), 'Invalid playlist format'],
    [200, JSON.stringify({ ...playlist, tracks: undefined }), 'Invalid playlist format'],
    [200, JSON.stringify({ ...playlist, tracks: [{ id: 'a' }] }), 'Invalid playlist format'],
    [200, JSON.stringify([playlist]), 'Invalid playlist format'],
  ])('answer %i %s fails with %s and a console line', async (status, body, text) => {
    serve(status, body);
    await expect(failure('https://example.com/set.json')).resolves.toBe(text);
    expect(error.mock.calls[0][0]).toBe('Failed to load playlist from URL:');
  });

  it('a body that is not JSON fails with the parser error', async () => {
    serve(200, '<html>');
    const text = await failure('https://example.com/set.json');
    expect(text).not.toBe('resolved');
    expect(text).not.toBe('Invalid playlist format');
    expect(error.mock.calls[0][0]).toBe('Failed to load playlist from URL:');
  });

  it('a server that does not answer within 15 s fails like a network error, and the timer is cleared', async () => {
    vi.useFakeTimers();
    vi.stubGlobal(
      'fetch',
      vi.fn(
        (_url: string, init: RequestInit) =>
          new Promise((_resolve, reject) => {
            init.signal?.addEventListener('abort', () => reject(new DOMException('The operation was aborted.', 'AbortError')));
          }),
      ),
    );
    const outcome = failure('https://example.com/slow.json');
    await vi.advanceTimersByTimeAsync(URL_FETCH_TIMEOUT_MS - 1);
    expect(error).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await expect(outcome).resolves.toBe('The operation was aborted.');
    expect(error.mock.calls[0][0]).toBe('Failed to load playlist from URL:');
    expect(vi.getTimerCount()).toBe(0);
  });

  it('clears its timer after a successful fetch too', async () => {
    vi.useFakeTimers();
    serve(200, JSON.stringify(playlist));
    await persistence.loadPlaylistFromUrl('https://example.com/set.json');
    expect(vi.getTimerCount()).toBe(0);
  });
});
