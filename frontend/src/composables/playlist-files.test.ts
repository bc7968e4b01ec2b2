import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { usePlaylistFiles } from './playlist-files';
import { useConfigStore } from '../stores/config';
import { usePlaylistStore } from '../stores/playlist';
import { version } from '../contract';
import { installFakeBridge, type FakeBridge } from '../../test-support/fake-bridge';
import { playlistOf, track } from '../../test-support/playlists';

let bridge: FakeBridge;
let alert: ReturnType<typeof vi.fn>;

beforeEach(() => {
  setActivePinia(createPinia());
  bridge = installFakeBridge();
  for (const cmd of ['save_playlist', 'save_config', 'delete_autosave']) bridge.handle(cmd, null);
  alert = vi.fn();
  vi.stubGlobal('alert', alert);
  for (const level of ['log', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
});

afterEach(() => {
  bridge.uninstall();
  vi.unstubAllGlobals();
});

const commands = () => bridge.calls.filter((c) => !c.cmd.startsWith('log_')).map((c) => c.cmd);

describe('the manual save', () => {
  it('asks for a file, writes the save form, marks it saved, heads the recent list, stores the configuration, clears the autosave', async () => {
    bridge.handle('plugin:dialog|save', '/sets/friday.json');
    const store = usePlaylistStore();
    store.setMixName('Friday');
    await usePlaylistFiles().save();
    expect(commands()).toEqual(['plugin:dialog|save', 'save_playlist', 'save_config', 'delete_autosave']);
    expect(bridge.callsOf('save_playlist')[0].playlist).toEqual(expect.objectContaining({ name: 'Friday', version, decks: expect.any(Array) }));
    expect(store.isDirty).toBe(false);
    expect(store.currentFilePath).toBe('/sets/friday.json');
    expect((bridge.callsOf('save_config')[0].config as { recentPlaylists: string[] }).recentPlaylists).toEqual(['/sets/friday.json']);

    await usePlaylistFiles().save();
    expect(commands().filter((c) => c === 'plugin:dialog|save')).toHaveLength(1);
  });

  it('a cancelled dialog changes nothing and shows nothing', async () => {
    bridge.handle('plugin:dialog|save', null);
    await usePlaylistFiles().save();
    expect(commands()).toEqual(['plugin:dialog|save']);
    expect(alert).not.toHaveBeenCalled();
  });

  it('a failed configuration store after the write keeps the playlist saved and alerts', async () => {
    bridge.handle('plugin:dialog|save', '/sets/friday.json');
    bridge.fail('save_config', 'Read-only file system');
    await usePlaylistFiles().save();
    expect(usePlaylistStore().currentFilePath).toBe('/sets/friday.json');
    expect(useConfigStore().recentPlaylists).toEqual(['/sets/friday.json']);
    expect(alert).toHaveBeenCalledWith('Erreur lors de la sauvegarde');
    expect(console.error).toHaveBeenCalledWith('Save failed:', 'Read-only file system');
  });
});

describe('the open from the computer', () => {
  it('loads the chosen file with its path and stores it as the most recent', async () => {
    bridge.handle('plugin:dialog|open', '/sets/other.json');
    bridge.handle('load_playlist', playlistOf([track('a')], { name: 'Other' }));
    await usePlaylistFiles().openFromComputer();
    const store = usePlaylistStore();
    expect([store.mixName, store.currentFilePath, store.isDirty]).toEqual(['Other', '/sets/other.json', false]);
    expect(commands()).toEqual(['plugin:dialog|open', 'load_playlist', 'save_config']);
  });

  it('a file that cannot be read keeps the playlist and alerts', async () => {
    bridge.handle('plugin:dialog|open', '/sets/broken.json');
    bridge.fail('load_playlist', 'expected value at line 1 column 1');
    const store = usePlaylistStore();
    const before = store.playlist.id;
    await usePlaylistFiles().openFromComputer();
    expect(store.playlist.id).toBe(before);
    expect(alert).toHaveBeenCalledWith('Erreur lors du chargement');
  });
});
