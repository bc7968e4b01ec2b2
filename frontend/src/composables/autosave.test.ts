import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { flushPromises } from '@vue/test-utils';
import { MAX_TIMER_DELAY_MS, teardownAutosave, useAutosave } from './autosave';
import { usePlaylistFiles } from './playlist-files';
import { useConfigStore } from '../stores/config';
import { usePlaylistStore } from '../stores/playlist';
import { installFakeBridge, type FakeBridge } from '../../test-support/fake-bridge';
import { playlistOf, track } from '../../test-support/playlists';

const T0 = Date.UTC(2026, 2, 14, 21, 0, 0);
let bridge: FakeBridge;

beforeEach(() => {
  setActivePinia(createPinia());
  vi.useFakeTimers();
  vi.setSystemTime(T0);
  bridge = installFakeBridge();
  bridge.handle('save_autosave', null);
  bridge.handle('delete_autosave', null);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  teardownAutosave();
  bridge.uninstall();
  vi.useRealTimers();
});

const saves = () => bridge.callsOf('save_autosave');
const logLines = () =>
  bridge.calls
    .filter((c) => ['log_info', 'log_warning', 'log_error'].includes(c.cmd) && c.args.category === 'AUTOSAVE')
    .map((c) => [c.cmd, c.args.message, c.args.details]);

/** Makes every save_autosave call wait; each call adds the function that lets it finish. */
function holdAutosaveWrites(): (() => void)[] {
  const pending: (() => void)[] = [];
  bridge.handle('save_autosave', () => new Promise<null>((resolve) => pending.push(() => resolve(null))));
  return pending;
}

async function elapse(ms: number): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
  await flushPromises();
}

describe('the autosave timer', () => {
  it('writes at once when the playlist becomes changed, then every tick while changed, nothing after a save', async () => {
    const store = usePlaylistStore();
    useAutosave().initAutosave();
    await flushPromises();
    expect(saves()).toHaveLength(0);

    store.setMixName('Friday');
    await flushPromises();
    expect(saves()).toHaveLength(1);
    expect(saves()[0]).toEqual({ playlist: JSON.parse(JSON.stringify(store.playlist)), originalPath: null });

    store.setMixName('Friday night'); // further edits wait for the tick
    await flushPromises();
    expect(saves()).toHaveLength(1);

    await elapse(29_999);
    expect(saves()).toHaveLength(1);
    await elapse(1);
    expect(saves()).toHaveLength(2);
    expect((saves()[1].playlist as { name: string }).name).toBe('Friday night');
    await elapse(30_000);
    expect(saves()).toHaveLength(3);

    store.markSaved('/music/friday.json');
    await elapse(90_000);
    expect(saves()).toHaveLength(3);

    store.setMixName('Friday late');
    await flushPromises();
    expect(saves()).toHaveLength(4);
    expect(saves()[3].originalPath).toBe('/music/friday.json');
  });

  it('hands over the playlist as it stands, not the save form', async () => {
    const store = usePlaylistStore();
    store.loadPlaylist(playlistOf([track('a')], { version: '0.6.0' }), '/sets/a.json');
    useAutosave().initAutosave();
    store.updateTrack('a', { title: 'Alpha' });
    await flushPromises();
    const sent = saves()[0].playlist;
    expect(sent.version).toBe('0.6.0');
    expect(sent).not.toHaveProperty('decks');
    expect(saves()[0].originalPath).toBe('/sets/a.json');
  });

  it('logs its start, its timer and each outcome in the AUTOSAVE category', async () => {
    const store = usePlaylistStore();
    useAutosave().initAutosave();
    await flushPromises();
    store.setMixName('x');
    await flushPromises();
    bridge.fail('save_autosave', 'Failed to write autosave: No space left on device');
    await elapse(30_000);
    expect(logLines()).toEqual([
      ['log_info', 'Autosave timer started (every 30s)', null],
      ['log_info', 'Autosave system initialized', null],
      ['log_info', 'Autosave completed', null],
      ['log_error', 'Autosave failed', 'Failed to write autosave: No space left on device'],
    ]);
    // The failure is swallowed: the next tick tries again.
    bridge.handle('save_autosave', null);
    await elapse(30_000);
    expect(logLines().at(-1)).toEqual(['log_info', 'Autosave completed', null]);
  });

  it('with an interval of 0 runs no timer and does not write on the first change', async () => {
    const config = useConfigStore();
    config.config.autoSaveInterval = 0;
    const store = usePlaylistStore();
    useAutosave().initAutosave();
    store.setMixName('x');
    await elapse(120_000);
    expect(saves()).toHaveLength(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('restarts with a new period and stops when the interval turns to 0', async () => {
    const config = useConfigStore();
    const store = usePlaylistStore();
    useAutosave().initAutosave();
    store.setMixName('x');
    await flushPromises();
    expect(saves()).toHaveLength(1);

    await elapse(20_000);
    config.config.autoSaveInterval = 10;
    await flushPromises();
    await elapse(9_999);
    expect(saves()).toHaveLength(1);
    await elapse(1);
    expect(saves()).toHaveLength(2);

    config.config.autoSaveInterval = 0;
    await elapse(60_000);
    expect(saves()).toHaveLength(2);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('runs once per page: a second initAutosave adds no timer or watch', async () => {
    const store = usePlaylistStore();
    const { initAutosave } = useAutosave();
    initAutosave();
    useAutosave().initAutosave();
    expect(vi.getTimerCount()).toBe(1);
    store.setMixName('x');
    await flushPromises();
    expect(saves()).toHaveLength(1);
    expect(logLines().filter(([, m]) => m === 'Autosave system initialized')).toHaveLength(1);
  });

  it('never has two writes in flight: a save that falls due meanwhile runs once afterwards', async () => {
    const store = usePlaylistStore();
    const pending = holdAutosaveWrites();
    useAutosave().initAutosave();
    store.setMixName('first');
    await flushPromises();
    expect(pending).toHaveLength(1);

    store.setMixName('second');
    await elapse(30_000);
    await elapse(30_000);
    expect(pending).toHaveLength(1);

    pending[0]();
    await flushPromises();
    expect(pending).toHaveLength(2);
    expect((saves()[1].playlist as { name: string }).name).toBe('second');
    pending[1]();
    await flushPromises();
  });

  it('clamps a period longer than a timer can wait, instead of firing at once again and again', async () => {
    const config = useConfigStore();
    config.config.autoSaveInterval = 4_294_967_295;
    const store = usePlaylistStore();
    useAutosave().initAutosave();
    store.setMixName('x');
    await flushPromises();
    expect(saves()).toHaveLength(1);
    await elapse(60_000);
    expect(saves()).toHaveLength(1);
    await elapse(MAX_TIMER_DELAY_MS - 60_000);
    expect(saves()).toHaveLength(2);
    expect(logLines()[0]).toEqual(['log_info', 'Autosave timer started (every 4294967295s)', null]);
  });

  it('a fresh Pinia starts a fresh service: a write stuck under the old one does not hold the new one back', async () => {
    const pending = holdAutosaveWrites();
    useAutosave().initAutosave();
    usePlaylistStore().setMixName('first page');
    await flushPromises();
    expect(pending).toHaveLength(1);
    teardownAutosave();

    setActivePinia(createPinia());
    useAutosave().initAutosave();
    usePlaylistStore().setMixName('second page');
    await flushPromises();
    expect(pending).toHaveLength(2);
    expect((saves()[1].playlist as { name: string }).name).toBe('second page');
    for (const finish of pending) finish();
  });
});

describe('clearAutosave after a manual save', () => {
  it('removes the file and logs it', async () => {
    await useAutosave().clearAutosave();
    expect(bridge.callsOf('delete_autosave')).toHaveLength(1);
    expect(logLines()).toEqual([['log_info', 'Autosave cleared after manual save', null]]);
  });

  it('waits for a write still in flight, so the removed file does not come back', async () => {
    const store = usePlaylistStore();
    const pending = holdAutosaveWrites();
    useAutosave().initAutosave();
    store.setMixName('first');
    await flushPromises();
    expect(pending).toHaveLength(1);

    store.markSaved('/sets/a.json');
    const cleared = useAutosave().clearAutosave();
    await flushPromises();
    expect(bridge.callsOf('delete_autosave')).toHaveLength(0);
    pending[0]();
    await cleared;
    expect(bridge.calls.map((c) => c.cmd).filter((c) => c.endsWith('_autosave'))).toEqual(['save_autosave', 'delete_autosave']);
  });

  it('swallows a failed removal with a warning', async () => {
    bridge.fail('delete_autosave', 'Failed to delete autosave: Permission denied');
    await expect(useAutosave().clearAutosave()).resolves.toBeUndefined();
    expect(logLines()).toEqual([
      ['log_warning', 'Failed to clear autosave', 'Failed to delete autosave: Permission denied'],
    ]);
  });
});

describe('closing the window', () => {
  const names = () => saves().map((s) => (s.playlist as { name: string }).name);

  it.each([
    { unsaved: 'an edit, with autosave switched off', interval: 0, edits: ['Friday'], written: ['Friday'] },
    { unsaved: 'an edit already autosaved', interval: 30, edits: ['Friday'], written: ['Friday'] },
    { unsaved: 'an edit made after the autosave', interval: 30, edits: ['Friday', 'Friday late'], written: ['Friday', 'Friday late'] },
    { unsaved: 'nothing', interval: 30, edits: [], written: [] },
  ])('writes the autosave only when autosave.json does not hold the playlist as it stands: $unsaved', async ({ interval, edits, written }) => {
    useConfigStore().config.autoSaveInterval = interval;
    const store = usePlaylistStore();
    useAutosave().initAutosave();
    for (const name of edits) {
      store.setMixName(name);
      await flushPromises();
    }
    await bridge.requestClose();
    expect(names()).toEqual(written);
  });

  it('lets an autosave under way land, and writes nothing more when it holds the playlist', async () => {
    const pending = holdAutosaveWrites();
    useAutosave().initAutosave();
    usePlaylistStore().setMixName('Friday');
    await flushPromises();
    let closed = false;
    const close = bridge.requestClose().then(() => (closed = true));
    await flushPromises();
    expect(closed).toBe(false);
    pending[0]();
    await close;
    expect(names()).toEqual(['Friday']);
  });

  it.each([
    { save: 'written', answer: () => 'v1', after: ['save_config', 'delete_autosave'], dirty: false },
    { save: 'refused', answer: () => { throw 'Failed to write: No space left on device'; }, after: [], dirty: true },
  ])('waits for a Save under way to its end, the autosave written beside it: a Save $save', async ({ answer, after, dirty }) => {
    vi.stubGlobal('alert', vi.fn());
    useConfigStore().config.autoSaveInterval = 0;
    const store = usePlaylistStore();
    store.loadPlaylist(playlistOf([track('a')]), '/sets/friday.json');
    useAutosave().initAutosave();
    store.setMixName('Friday');
    let answerSave!: () => void;
    bridge.handle('save_playlist', () => new Promise((resolve, reject) => {
      answerSave = () => {
        try {
          resolve(answer());
        } catch (error) {
          reject(error);
        }
      };
    }));
    bridge.handle('save_config', null);
    void usePlaylistFiles().save();
    await flushPromises();
    let closed = false;
    const close = bridge.requestClose().then(() => (closed = true));
    await flushPromises();
    // The Save may hang in a folder that stopped answering: its set is in autosave.json already.
    expect(names()).toEqual(['Friday']);
    expect(closed).toBe(false);
    answerSave();
    await close;
    const commands = bridge.calls.map((c) => c.cmd).filter((c) => !c.startsWith('log_'));
    expect(commands).toEqual(['save_playlist', 'save_autosave', ...after]);
    expect(store.isDirty).toBe(dirty);
    vi.unstubAllGlobals();
  });
});
