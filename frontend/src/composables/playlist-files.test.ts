import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { usePlaylistFiles } from './playlist-files';
import { useConfigStore } from '../stores/config';
import { useSettingsSaves } from './settings-saves';
import { usePlaylistStore } from '../stores/playlist';
import { version } from '../contract';
import { installFakeBridge, type FakeBridge } from '../../test-support/fake-bridge';
import { playlistOf, track } from '../../test-support/playlists';

let bridge: FakeBridge;
let alert: ReturnType<typeof vi.fn>;

beforeEach(() => {
  setActivePinia(createPinia());
  bridge = installFakeBridge();
  for (const cmd of ['save_playlist', 'save_config', 'delete_autosave'] as const) bridge.handle(cmd, null);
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

  it('a failed configuration store after the write keeps the playlist saved and says nothing of it', async () => {
    bridge.handle('plugin:dialog|save', '/sets/friday.json');
    bridge.fail('save_config', 'The settings are not saved: config.json could not be read');
    usePlaylistStore().setMixName('Friday');
    await usePlaylistFiles().save();
    const store = usePlaylistStore();
    expect([store.currentFilePath, store.isDirty]).toEqual(['/sets/friday.json', false]);
    expect(useConfigStore().recentPlaylists).toEqual(['/sets/friday.json']);
    expect(alert).not.toHaveBeenCalled();
    expect(commands()).toEqual(['plugin:dialog|save', 'save_playlist', 'save_config', 'delete_autosave']);
    // The start notice told why; the recent list is no setting the DJ changed.
    expect(useSettingsSaves().notSaved).toBeNull();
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

  it('with the settings held back, opens the file and says nothing of the settings', async () => {
    bridge.handle('plugin:dialog|open', '/sets/other.json');
    bridge.handle('load_playlist', playlistOf([track('a')], { name: 'Other' }));
    bridge.fail('save_config', 'The settings are not saved: config.json could not be read');
    await usePlaylistFiles().openFromComputer();
    const store = usePlaylistStore();
    expect([store.mixName, store.currentFilePath, store.isDirty]).toEqual(['Other', '/sets/other.json', false]);
    expect(alert).not.toHaveBeenCalled();
    expect(useSettingsSaves().notSaved).toBeNull();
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

describe('an edit made while the save writes', () => {
  // The save's write waits until `finish` is called; edits land meanwhile.
  function holdWrite(): () => void {
    let finish = () => undefined as void;
    bridge.handle('save_playlist', () => new Promise<string>((resolve) => (finish = () => resolve('v1'))));
    return () => finish();
  }

  it.each([
    ['a rename', () => usePlaylistStore().setMixName('Renamed while saving')],
    ['a play', () => usePlaylistStore().startPlaying('a')],
  ])('%s keeps the autosave: written at once, not deleted', async (_, edit) => {
    bridge.handle('plugin:dialog|save', '/sets/friday.json');
    bridge.handle('save_autosave', null);
    const store = usePlaylistStore();
    store.loadPlaylist(playlistOf([track('a')], { name: 'Friday' }), null);
    store.setMixName('Friday night');
    const finish = holdWrite();
    const saved = usePlaylistFiles().save();
    await vi.waitFor(() => expect(bridge.callsOf('save_playlist')).toHaveLength(1));
    edit();
    finish();
    await saved;
    expect(store.isDirty).toBe(true);
    expect(commands().filter((c) => c.endsWith('_autosave'))).toEqual(['save_autosave']);
    expect((bridge.callsOf('save_autosave')[0].playlist as { name: string }).name).toBe(store.mixName);
  });

  it('the set still as saved: the autosave is deleted', async () => {
    bridge.handle('plugin:dialog|save', '/sets/friday.json');
    usePlaylistStore().setMixName('Friday');
    await usePlaylistFiles().save();
    expect(commands().filter((c) => c.endsWith('_autosave'))).toEqual(['delete_autosave']);
  });
});
