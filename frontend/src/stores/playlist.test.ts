import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { toRaw } from 'vue';
import { CARD_UPDATE_INTERVAL_MS, COALESCE_WINDOW_MS, usePlaylistStore } from './playlist';
import { restoreSnapshotOf, sameSnapshot, takeSnapshotOf } from './playlist-model';
import { useConfigStore } from './config';
import { version } from '../contract';
import { installFakeBridge, type FakeBridge } from '../../test-support/fake-bridge';
import { playlistOf, plays, track } from '../../test-support/playlists';
import { entityBomb, rasterPictures } from '../../test-support/pictures';
import type { PlayingTrack } from '../types';

const T0 = Date.UTC(2026, 2, 14, 21, 0, 0);
let bridge: FakeBridge;

beforeEach(() => {
  setActivePinia(createPinia());
  vi.useFakeTimers();
  vi.setSystemTime(T0);
  bridge = installFakeBridge();
});

afterEach(() => {
  bridge.uninstall();
  vi.useRealTimers();
});

function at(ms: number) {
  vi.setSystemTime(T0 + ms);
}

function broadcasts(): PlayingTrack[][] {
  return bridge.callsOf('broadcast_playing_update').map((a) => a.tracks as PlayingTrack[]);
}

function actions(): [string, string, unknown][] {
  return bridge.callsOf('log_action').map((a) => [a.category as string, a.action as string, a.details]);
}

describe('a new playlist store', () => {
  it('holds an empty, unchanged playlist of this version with no history', () => {
    const store = usePlaylistStore();
    expect(store.playlist).toEqual({
      id: expect.stringMatching(/^[0-9a-f-]{36}$/),
      name: '',
      version,
      createdAt: '2026-03-14T21:00:00.000Z',
      updatedAt: '2026-03-14T21:00:00.000Z',
      tracks: [],
    });
    expect(Object.keys(store.playlist)).toEqual(['id', 'name', 'version', 'createdAt', 'updatedAt', 'tracks']);
    expect([store.isDirty, store.canUndo, store.canRedo, store.currentFilePath]).toEqual([false, false, false, null]);
  });
});

describe('edits and undo history', () => {
  it('three added tracks give orders 1-3 and three undo steps back to the empty playlist, still dirty', () => {
    const store = usePlaylistStore();
    const added = [store.addTrack('deck-1'), store.addTrack('deck-1'), store.addTrack('deck-1')];
    expect(added.map((t) => t.order)).toEqual([1, 2, 3]);
    expect(Object.keys(added[0])).toEqual(['id', 'title', 'artist', 'deckId', 'order', 'isPlaying', 'playHistory']);
    store.undo();
    store.undo();
    store.undo();
    expect(store.playlist.tracks).toEqual([]);
    expect(store.canUndo).toBe(false);
    expect(store.isDirty).toBe(true);
    store.undo();
    expect(actions().filter((a) => a[1] === 'Undo').map((a) => a[2])).toEqual(['Stack: 2', 'Stack: 1', 'Stack: 0']);
    expect(actions()[0]).toEqual(['TRACK', 'Add track', 'Deck deck-1, order 1']);
  });

  it('the unsaved flag follows the last saved snapshot through undo and redo', () => {
    const store = usePlaylistStore();
    store.addTrack('deck-1');
    store.markSaved('/sets/friday.json');
    expect([store.isDirty, store.currentFilePath]).toEqual([false, '/sets/friday.json']);
    at(1500);
    store.setMixName('Friday');
    expect(store.isDirty).toBe(true);
    store.undo();
    expect([store.isDirty, store.mixName]).toEqual([false, '']);
    store.redo();
    expect([store.isDirty, store.mixName]).toEqual([true, 'Friday']);
    expect(actions().slice(-2).map((a) => [a[1], a[2]])).toEqual([
      ['Undo', 'Stack: 1'],
      ['Redo', 'Stack: 0'],
    ]);
  });

  type Edit = [ms: number, target: 'A' | 'B' | 'mix', text: string];
  it.each<[string, Edit[], number, string[]]>([
    ['five keystrokes within a second', [[0, 'A', 'H'], [100, 'A', 'He'], [200, 'A', 'Hel'], [300, 'A', 'Hell'], [400, 'A', 'Hello']], 1, ['A=']],
    ['keystrokes at 0, 0.5, 1.2 and 1.5 s', [[0, 'A', 'a'], [500, 'A', 'ab'], [1200, 'A', 'abc'], [1500, 'A', 'abcd']], 2, ['A=ab', 'A=']],
    ['track A then at once track B', [[0, 'A', 'x'], [10, 'B', 'y']], 2, ['A=x B=', 'A= B=']],
    ['mix name within the window of a track edit', [[0, 'A', 'x'], [10, 'mix', 'Set']], 2, ['A=x mix=', 'A= mix=']],
    ['exactly 1000 ms later still coalesces', [[0, 'mix', 'a'], [1000, 'mix', 'ab']], 1, ['mix=']],
    ['1001 ms later is a new step', [[0, 'mix', 'a'], [1001, 'mix', 'ab']], 2, ['mix=a', 'mix=']],
  ])('%s', (_name, edits, steps, afterEachUndo) => {
    const store = usePlaylistStore();
    at(-5000);
    const a = store.addTrack('deck-1');
    const b = store.addTrack('deck-2');
    store.markSaved('/x.json');
    const before = store.playlist.tracks.length;
    const undoBaseline = 2;
    const describeState = () => {
      const parts: string[] = [];
      const targets = new Set(edits.map((e) => e[1]));
      for (const tgt of ['A', 'B', 'mix'] as const) {
        if (!targets.has(tgt)) continue;
        const value = tgt === 'mix' ? store.mixName : store.playlist.tracks.find((t) => t.id === (tgt === 'A' ? a.id : b.id))!.title;
        parts.push(`${tgt}=${value}`);
      }
      return parts.join(' ');
    };
    for (const [ms, target, text] of edits) {
      at(ms);
      if (target === 'mix') store.setMixName(text);
      else store.updateTrack(target === 'A' ? a.id : b.id, { title: text });
    }
    const seen: string[] = [];
    for (let i = 0; i < steps; i++) {
      store.undo();
      seen.push(describeState());
    }
    expect(seen).toEqual(afterEachUndo);
    expect(store.playlist.tracks).toHaveLength(before);
    // The step after those is the last track addition, not another edit.
    store.undo();
    expect(store.playlist.tracks).toHaveLength(undoBaseline - 1);
  });

  it('keeps at most 50 undo steps and empties the redo stack on any push', () => {
    const store = usePlaylistStore();
    for (let i = 0; i < 51; i++) store.addTrack('deck-1');
    let undos = 0;
    while (store.canUndo) {
      store.undo();
      undos++;
    }
    expect(undos).toBe(50);
    expect(store.playlist.tracks).toHaveLength(1);
    store.redo();
    expect(store.canRedo).toBe(true);
    store.addTrack('deck-2');
    expect(store.canRedo).toBe(false);
  });

  it('reorders by order only and renumbers after a removal in display order', () => {
    const store = usePlaylistStore();
    const [a, b, c] = [store.addTrack('d'), store.addTrack('d'), store.addTrack('d')];
    store.reorderTracks([c.id, 'ghost', a.id, b.id].filter((id) => id !== 'ghost'));
    expect(store.playlist.tracks.map((t) => [t.id, t.order])).toEqual([
      [a.id, 2],
      [b.id, 3],
      [c.id, 1],
    ]);
    store.updateTrack(a.id, { title: 'Opening' });
    store.removeTrack(a.id);
    expect(store.playlist.tracks.map((t) => [t.id, t.order])).toEqual([
      [b.id, 2],
      [c.id, 1],
    ]);
    expect(store.sortedTracks.map((t) => t.id)).toEqual([c.id, b.id]);
    expect(actions().at(-1)).toEqual(['TRACK', 'Remove track', `Opening (${a.id})`]);
  });

  it('an unknown track id still records an undo step but stamps nothing', () => {
    const store = usePlaylistStore();
    store.newPlaylist();
    at(5000);
    store.updateTrack('ghost', { title: 'x' });
    store.removeTrack('ghost');
    expect([store.isDirty, store.playlist.updatedAt, store.canUndo]).toEqual([false, '2026-03-14T21:00:00.000Z', true]);
  });

  it('updateTrack removes an optional field given without a value, and equal states compare equal', () => {
    const store = usePlaylistStore();
    const t = store.addTrack('deck-1');
    store.updateTrack(t.id, { imageUrl: 'https://img.example/a.png', trackUrl: 'https://music.example/music/a' });
    store.markSaved('/a.json');
    at(2000);
    store.updateTrack(t.id, { imageUrl: undefined, trackUrl: null });
    expect(Object.keys(store.playlist.tracks[0])).not.toContain('imageUrl');
    expect(Object.keys(store.playlist.tracks[0])).not.toContain('trackUrl');
    expect(JSON.parse(JSON.stringify(store.getPlaylistForSave())).tracks[0].imageUrl).toBeUndefined();
    expect(store.isDirty).toBe(true);
  });

  it('undo snapshots do not depend on the order in which keys were set', () => {
    const a = track('t', { imageUrl: 'https://i/a.png', trackUrl: 'https://m/music/a' });
    const b = { ...track('t'), trackUrl: 'https://m/music/a' } as ReturnType<typeof track>;
    b.imageUrl = 'https://i/a.png';
    expect(Object.keys(a)).not.toEqual(Object.keys(b));
    const state = (t: ReturnType<typeof track>) => ({ playlist: playlistOf([t]), recordingStartTime: null, recordingEndTime: null });
    expect(sameSnapshot(takeSnapshotOf(state(a)), takeSnapshotOf(state(b)))).toBe(true);
  });

  it('snapshots hold each picture text by reference and restore fresh records with the pictures in place', () => {
    const picture = `data:image/jpeg;base64,${'Q'.repeat(50_000)}`;
    const live = playlistOf([track('a', { imageBase64: picture }), track('b', { imageUrl: 'https://i/b.png' }), track('c')]);
    const snapshot = takeSnapshotOf({ playlist: live, recordingStartTime: 5, recordingEndTime: null });
    expect(snapshot.head.length).toBeLessThan(1_000);
    expect(snapshot.tracks.map((t) => [t.imageBase64, t.imageUrl])).toEqual([[picture, undefined], [undefined, 'https://i/b.png'], [undefined, undefined]]);
    expect(Object.isFrozen(snapshot.tracks[0]) && Object.isFrozen(snapshot.tracks[0].playHistory)).toBe(true);
    const restored = restoreSnapshotOf(snapshot);
    expect(restored.playlist).toEqual(live);
    expect(restored.playlist.tracks[0]).not.toBe(live.tracks[0]);
    restored.playlist.tracks[0].playHistory.push({ startedAt: 'x' });
    expect(live.tracks[0].playHistory).toEqual([]);
    expect(snapshot.tracks[0].playHistory).toEqual([]);

    // A different picture in the same place is a different state, though the other fields match.
    const other = takeSnapshotOf({ playlist: playlistOf([track('a', { imageBase64: `${picture}x` }), live.tracks[1], live.tracks[2]]), recordingStartTime: 5, recordingEndTime: null });
    expect(other.head).toBe(snapshot.head);
    expect(sameSnapshot(other, snapshot)).toBe(false);
  });

  it("the document's snapshots and saved forms copy only the tracks that changed since the last", () => {
    const store = usePlaylistStore();
    store.loadPlaylist(playlistOf([track('a', { imageBase64: 'data:image/jpeg;base64,QQ==' }), track('b'), track('c')]), '/sets/a.json');
    const before = store.saveMark().snapshot;
    const saved = store.getPlaylistForSave();
    store.startPlaying('b');
    const after = store.saveMark().snapshot;
    expect(after.tracks.map((t, i) => t === before.tracks[i])).toEqual([true, false, true]);
    expect(after.tracks[1].isPlaying).toBe(true);
    expect(sameSnapshot(before, after)).toBe(false);
    const form = store.getPlaylistForSave();
    expect(form.tracks.map((t, i) => t === saved.tracks[i])).toEqual([true, false, true]);
    expect([saved.tracks[1].isPlaying, form.tracks[1].isPlaying, form.tracks[1].playHistory.length]).toEqual([false, true, 1]);
    // A play closed in place is a change too.
    store.stopPlaying('b');
    const stopped = store.saveMark().snapshot;
    expect(stopped.tracks[1]).not.toBe(after.tracks[1]);
    expect(stopped.tracks[1].playHistory[0].endedAt).toBeDefined();
    expect(after.tracks[1].playHistory[0].endedAt).toBeUndefined();
    expect(store.getPlaylistForAutosave().tracks[1]).toBe(stopped.tracks[1]);
  });

  it('an undo or a redo brings back new records only for the tracks it changes', () => {
    const store = usePlaylistStore();
    store.loadPlaylist(playlistOf([track('a'), track('b'), track('c')]));
    const title = store.playlist.tracks[1].title;
    store.updateTrack('b', { title: 'edited' });
    // Played after the edit: the undo keeps its play, and its record.
    store.startPlaying('c');
    const before = toRaw(store.playlist).tracks.slice();
    store.undo();
    const undone = toRaw(store.playlist).tracks;
    expect(undone.map((t, i) => t === before[i])).toEqual([true, false, true]);
    expect([undone[1].title, undone[2].isPlaying]).toEqual([title, true]);
    store.redo();
    const redone = toRaw(store.playlist).tracks;
    expect(redone.map((t, i) => t === undone[i])).toEqual([true, false, true]);
    expect(redone[1].title).toBe('edited');
  });

  it('edits stamp the modification time', () => {
    const store = usePlaylistStore();
    at(42_123);
    store.setMixName('Sunday');
    expect(store.playlist.updatedAt).toBe('2026-03-14T21:00:42.123Z');
    expect(actions()).toEqual([['PLAYLIST', 'Set mix name', 'Sunday']]);
  });
});

describe('play state', () => {
  it('start and stop keep play records and broadcast; repeats change nothing', () => {
    const store = usePlaylistStore();
    const t = store.addTrack('deck-1');
    store.updateTrack(t.id, { title: 'Intro' });
    at(1000);
    store.startPlaying(t.id);
    store.startPlaying(t.id);
    at(61_000);
    store.stopPlaying(t.id);
    store.stopPlaying(t.id);
    store.startPlaying('ghost');
    expect(store.playlist.tracks[0].playHistory).toEqual([
      { startedAt: '2026-03-14T21:00:01.000Z', endedAt: '2026-03-14T21:01:01.000Z' },
    ]);
    expect(broadcasts().map((list) => list.map((p) => p.title))).toEqual([['Intro'], []]);
    expect(actions().slice(-2)).toEqual([
      ['TRACK', 'Start playing', 'Intro on deck deck-1'],
      ['TRACK', 'Stop playing', 'Intro on deck deck-1'],
    ]);
  });

  it('stopping a track whose last record is already closed keeps that record', () => {
    const store = usePlaylistStore();
    store.loadPlaylist(playlistOf([track('t', { isPlaying: true, playHistory: plays(['2026-03-14T20:00:00.000Z', '2026-03-14T20:01:00.000Z']) })]));
    store.stopPlaying('t');
    expect(store.playlist.tracks[0]).toMatchObject({
      isPlaying: false,
      playHistory: plays(['2026-03-14T20:00:00.000Z', '2026-03-14T20:01:00.000Z']),
    });
    expect(actions().at(-1)).toEqual(['TRACK', 'Stop playing', 't on deck deck-1']);
  });

  const played = plays(['2026-03-14T20:00:00.000Z', '2026-03-14T20:01:00.000Z']);
  it.each([
    ['T1 played, T2 never: starts T2', [track('T1', { playHistory: played }), track('T2', { order: 2 })], 'deck-1', 'T2', true],
    ['both played: starts the first', [track('T1', { playHistory: played }), track('T2', { order: 2, playHistory: played })], 'deck-1', 'T1', true],
    ['T2 playing: stops T2', [track('T1'), track('T2', { order: 2, isPlaying: true, playHistory: plays(['2026-03-14T20:00:00.000Z']) })], 'deck-1', 'T2', false],
    ['first by order, not by list position', [track('T1', { order: 2 }), track('T2', { order: 1 })], 'deck-1', 'T2', true],
    ['two playing: only the first in order stops', [track('T1', { order: 2, isPlaying: true }), track('T2', { order: 1, isPlaying: true })], 'deck-1', 'T2', false],
    ['other deck untouched', [track('T1', { deckId: 'deck-2' })], 'deck-1', null, null],
    ['unknown deck', [track('T1')], 'nope', null, null],
  ] as const)('toggleDeck: %s', (_name, tracks, deckId, changedId, playing) => {
    const store = usePlaylistStore();
    store.loadPlaylist(playlistOf(JSON.parse(JSON.stringify(tracks))));
    const before = JSON.stringify(store.playlist.tracks);
    store.toggleDeck(deckId);
    if (changedId === null) {
      expect(JSON.stringify(store.playlist.tracks)).toBe(before);
      expect(broadcasts()).toEqual([]);
    } else {
      const changed = store.playlist.tracks.find((t) => t.id === changedId)!;
      expect(changed.isPlaying).toBe(playing);
      const others = store.playlist.tracks.filter((t) => t.id !== changedId);
      const beforeOthers = (JSON.parse(before) as typeof tracks[number][]).filter((t) => t.id !== changedId);
      expect(others.map((t) => t.isPlaying)).toEqual(beforeOthers.map((t) => t.isPlaying));
      expect(broadcasts()).toHaveLength(1);
    }
  });

  it.each([
    ['picture data wins over address', { imageBase64: rasterPictures.jpeg, imageUrl: 'https://i/a.png', trackUrl: 'https://m/music/a' }, 'deck-1', { image: rasterPictures.jpeg, qrCodeUrl: 'https://m/music/a', deckName: 'Vinyl 1' }],
    ['address when no data', { imageBase64: '', imageUrl: 'https://i/a.png' }, 'deck-2', { image: 'https://i/a.png', qrCodeUrl: null, deckName: 'Vinyl 2' }],
    ['neither picture nor link', {}, 'deck-1', { image: null, qrCodeUrl: null, deckName: 'Vinyl 1' }],
    ['removed deck is named by its id', {}, 'gone-deck', { deckName: 'gone-deck' }],
    ['deck with an empty name is named by its id', {}, 'deck-empty', { deckName: 'deck-empty' }],
  ])('broadcast mapping: %s', (_name, fields, deckId, expected) => {
    const config = useConfigStore();
    config.addDeck('', 'cd');
    config.updateDeck(config.decks[2].id, { id: 'deck-empty' });
    const store = usePlaylistStore();
    store.loadPlaylist(playlistOf([track('t', { title: 'Song', artist: 'Band', deckId, ...fields })]));
    store.startPlaying('t');
    expect(broadcasts()).toEqual([[{ id: 't', title: 'Song', artist: 'Band', image: null, qrCodeUrl: null, ...expected }]]);
    expect(Object.keys(broadcasts()[0][0])).toEqual(['id', 'title', 'artist', 'image', 'deckName', 'qrCodeUrl']);
  });

  it('a failing broadcast leaves a console line and the state as it is', async () => {
    const store = usePlaylistStore();
    const t = store.addTrack('deck-1');
    bridge.fail('broadcast_playing_update', 'no server');
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    store.startPlaying(t.id);
    await vi.runAllTimersAsync();
    expect(store.playlist.tracks[0].isPlaying).toBe(true);
    expect(consoleError).toHaveBeenCalledWith('Failed to broadcast playing tracks:', 'no server');
  });
});

describe('file life cycle', () => {
  it.each([
    ['with decks replaces the configured decks', [{ id: 'cdj', name: 'CDJ', type: 'cd' as const, order: 1 }], ['cdj']],
    ['with an empty deck list keeps them', [], ['deck-1', 'deck-2']],
    ['without decks keeps them', undefined, ['deck-1', 'deck-2']],
  ])('loadPlaylist %s', (_name, decks, deckIds) => {
    const config = useConfigStore();
    const store = usePlaylistStore();
    const record = playlistOf([track('t', { isPlaying: true })], decks === undefined ? {} : { decks });
    store.loadPlaylist(record, '/sets/a.json');
    expect(config.decks.map((d) => d.id)).toEqual(deckIds);
    expect(store.playlist.tracks[0].isPlaying).toBe(true);
    expect(broadcasts()).toEqual([]);
    expect([store.isDirty, store.currentFilePath, store.canUndo]).toEqual([false, '/sets/a.json', false]);
    expect(actions().at(-1)).toEqual(['PLAYLIST', 'Load playlist', `Friday set (1 tracks, ${decks?.length ?? 0} decks)`]);
  });

  it('loading ends recording, summary, replay and history; recording times come from the record', () => {
    const store = usePlaylistStore();
    store.addTrack('deck-1');
    store.startRecording();
    store.toggleSummary();
    store.startReplay();
    store.loadPlaylist(playlistOf([], { recordingStartTime: T0 - 60_000 }));
    expect([store.isRecording, store.showSummary, store.isReplaying, store.canUndo, store.currentFilePath]).toEqual([false, false, false, false, null]);
    expect([store.recordingStartTime, store.recordingEndTime]).toEqual([T0 - 60_000, null]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each([
    ['no track list', { id: 'x', name: 'x' }],
    ['a track without play history', playlistOf([{ id: 't' } as never])],
    ['not an object', null],
  ])('loadPlaylist refuses a record with %s and keeps the current document', (_name, record) => {
    const store = usePlaylistStore();
    store.addTrack('deck-1');
    store.startRecording();
    const before = JSON.stringify(store.playlist);
    expect(() => store.loadPlaylist(record as never, '/bad.json')).toThrow(TypeError);
    expect([JSON.stringify(store.playlist), store.isRecording, store.currentFilePath, store.canUndo]).toEqual([before, true, null, true]);
  });

  it('newPlaylist starts an empty, unchanged playlist and keeps the configured decks', () => {
    const config = useConfigStore();
    const store = usePlaylistStore();
    store.loadPlaylist(playlistOf([track('t')], { decks: [{ id: 'x', name: 'X', type: 'cd', order: 1 }], recordingStartTime: 1, recordingEndTime: 2 }), '/a.json');
    store.newPlaylist();
    expect([store.playlist.tracks, store.currentFilePath, store.isDirty, store.recordingStartTime, store.recordingEndTime]).toEqual([[], null, false, null, null]);
    expect(config.decks.map((d) => d.id)).toEqual(['x']);
    expect(actions().at(-1)).toEqual(['PLAYLIST', 'New playlist', 'Created empty playlist']);
  });

  it('getPlaylistForSave stamps this version and the current decks without touching the store', () => {
    const config = useConfigStore();
    const store = usePlaylistStore();
    store.loadPlaylist(playlistOf([track('t')]), '/old.json');
    config.addDeck('Deck 3', 'software');
    at(3_000);
    const saved = store.getPlaylistForSave();
    expect(saved.version).toBe(version);
    expect(saved.updatedAt).toBe('2026-03-14T21:00:03.000Z');
    expect(saved.decks!.map((d) => d.name)).toEqual(['Vinyl 1', 'Vinyl 2', 'Deck 3']);
    expect(store.playlist.version).toBe('0.6.0');
    expect(store.playlist.decks).toBeUndefined();
    expect(store.isDirty).toBe(false);
    expect(Object.keys(saved)).toEqual(['id', 'name', 'version', 'createdAt', 'updatedAt', 'tracks', 'decks']);
  });
});

describe('the overlay never keeps a track that no longer plays', () => {
  const playing = () => [track('a', { title: 'A', isPlaying: true, playHistory: plays(['2026-03-14T20:00:00.000Z']) }), track('b', { title: 'B', order: 2 })];
  const titles = () => broadcasts().map((list) => list.map((p) => p.title));

  it.each([
    ['a new playlist', (s: ReturnType<typeof usePlaylistStore>) => s.newPlaylist(), [[]]],
    ['an open', (s: ReturnType<typeof usePlaylistStore>) => s.loadPlaylist(playlistOf([track('c', { title: 'C', isPlaying: true })])), [['C']]],
    ['a delete of another track', (s: ReturnType<typeof usePlaylistStore>) => s.removeTrack('b'), []],
    ['a start of another track', (s: ReturnType<typeof usePlaylistStore>) => s.startPlaying('b'), [['A', 'B']]],
  ])('after %s', (_name, change, expected) => {
    const store = usePlaylistStore();
    store.loadPlaylist(playlistOf(playing()));
    change(store);
    expect(titles()).toEqual(expected);
  });

  it('once the overlay was told anything, an open or a recovery sends what plays in the new set', () => {
    const store = usePlaylistStore();
    store.loadPlaylist(playlistOf([track('b', { title: 'B' })]));
    expect(titles()).toEqual([]);
    store.sendPlayingTracks();
    store.loadPlaylist(playlistOf(playing()));
    store.loadPlaylist(playlistOf(playing()));
    expect(titles()).toEqual([[], ['A']]);
  });

  it('a set that brings its decks is sent with their names, never with an id the setup lacked', async () => {
    const store = usePlaylistStore();
    store.sendPlayingTracks();
    const decks = [{ id: 'deck-9', name: 'Turntable 9', type: 'vinyl' as const, order: 1 }];
    store.loadPlaylist(playlistOf([track('n', { deckId: 'deck-9', isPlaying: true })], { decks }));
    await vi.runAllTimersAsync();
    expect(broadcasts().map((list) => list.map((p) => p.deckName))).toEqual([[], ['Turntable 9']]);
  });

  it('a playing track being deleted is stopped first: its play closes and the overlay drops it once', () => {
    const store = usePlaylistStore();
    store.loadPlaylist(playlistOf(playing()));
    at(5000);
    store.removeTrack('a');
    expect(titles()).toEqual([[]]);
    expect(actions().slice(-2).map(([, action]) => action)).toEqual(['Stop playing', 'Remove track']);
    store.undo();
    expect(store.playlist.tracks[0]).toMatchObject({ isPlaying: false, playHistory: plays(['2026-03-14T20:00:00.000Z', '2026-03-14T21:00:05.000Z']) });
    expect(titles()).toEqual([[]]);
  });
});

describe('the overlay hears of changes to a playing card', () => {
  const onAir = () => [track('a', { title: 'A', isPlaying: true, playHistory: plays(['2026-03-14T20:00:00.000Z']) }), track('b', { title: 'B', order: 2 })];
  const sent = () => broadcasts().map((list) => list.map(({ title, artist, image, deckName }) => ({ title, artist, image, deckName })));

  it.each([
    ['a new title', { title: 'Tpyo' }, { title: 'Tpyo' }],
    ['a new artist', { artist: 'Someone' }, { artist: 'Someone' }],
    ['a picture', { imageBase64: rasterPictures.jpeg }, { image: rasterPictures.jpeg }],
    ['no picture', { imageUrl: null }, { image: null }],
    ['another deck', { deckId: 'deck-2' }, { deckName: 'Vinyl 2' }],
  ])('the track on air given %s: the overlay is told', (_name, changes, shown) => {
    const store = usePlaylistStore();
    store.loadPlaylist(playlistOf([{ ...onAir()[0], imageUrl: 'https://p.example/a.jpg' }, onAir()[1]]));
    store.updateTrack('a', changes);
    expect(sent()).toEqual([[{ title: 'A', artist: '', image: 'https://p.example/a.jpg', deckName: 'Vinyl 1', ...shown }]]);
  });

  it('an edit the overlay does not show sends nothing: a track not playing, the same text again, the mix name', () => {
    const store = usePlaylistStore();
    store.loadPlaylist(playlistOf(onAir()));
    store.updateTrack('b', { title: 'Other' });
    store.updateTrack('a', { title: 'A' });
    store.setMixName('Saturday');
    vi.advanceTimersByTime(5000);
    expect(sent()).toEqual([]);
  });

  it('typing sends a few updates a second, the last text last; undo and redo follow the same rule', () => {
    const store = usePlaylistStore();
    store.loadPlaylist(playlistOf(onAir()));
    const typed = 'A much longer title';
    for (let i = 1; i <= typed.length; i++) {
      store.updateTrack('a', { title: typed.slice(0, i) });
      vi.advanceTimersByTime(40);
    }
    vi.advanceTimersByTime(CARD_UPDATE_INTERVAL_MS);
    const titles = sent().map(([card]) => card.title);
    // 19 keys in 760 ms, one update at the first key and at most one per interval after it.
    expect(titles.length).toBeLessThanOrEqual(1 + Math.ceil((typed.length * 40) / CARD_UPDATE_INTERVAL_MS));
    expect(titles.at(-1)).toBe(typed);

    vi.advanceTimersByTime(COALESCE_WINDOW_MS);
    store.updateTrack('a', { title: 'Next' });
    const before = sent().length;
    store.undo();
    store.redo();
    store.undo();
    expect(sent().length).toBe(before);
    vi.advanceTimersByTime(CARD_UPDATE_INTERVAL_MS);
    expect(sent().slice(before).map(([card]) => card.title)).toEqual([typed]);
  });

  it('a deck renamed while one of its tracks plays renames the card; starts and stops send nothing more', async () => {
    const store = usePlaylistStore();
    store.loadPlaylist(playlistOf([track('a', { title: 'A' }), track('b', { title: 'B', order: 2 })]));
    store.startPlaying('a');
    useConfigStore().updateDeck('deck-1', { name: 'Booth' });
    await vi.advanceTimersByTimeAsync(CARD_UPDATE_INTERVAL_MS);
    store.startPlaying('b');
    await vi.advanceTimersByTimeAsync(CARD_UPDATE_INTERVAL_MS);
    useConfigStore().updateDeck('deck-2', { name: 'Unused' });
    await vi.advanceTimersByTimeAsync(CARD_UPDATE_INTERVAL_MS);
    expect(sent().map((list) => list.map((card) => card.deckName))).toEqual([['Vinyl 1'], ['Booth'], ['Booth', 'Booth']]);
  });

  it('a start right after an edit goes at once and carries the edit', () => {
    const store = usePlaylistStore();
    store.loadPlaylist(playlistOf(onAir()));
    store.updateTrack('a', { title: 'A1' });
    store.updateTrack('a', { title: 'A2' });
    store.startPlaying('b');
    expect(sent().map((list) => list.map((card) => card.title))).toEqual([['A1'], ['A2', 'B']]);
    vi.advanceTimersByTime(CARD_UPDATE_INTERVAL_MS);
    expect(sent()).toHaveLength(2);
  });
});

describe('picture data that may not be shown', () => {
  it('never reaches the overlay and is saved back as it was', () => {
    const store = usePlaylistStore();
    store.loadPlaylist(
      playlistOf([
        track('a', { imageBase64: entityBomb }),
        track('b', { order: 2, imageBase64: entityBomb, imageUrl: 'https://p.example/b.jpg' }),
      ]),
    );
    store.startPlaying('a');
    store.startPlaying('b');
    expect(broadcasts().at(-1)!.map((p) => p.image)).toEqual([null, 'https://p.example/b.jpg']);
    expect(store.getPlaylistForSave().tracks.map((t) => t.imageBase64)).toEqual([entityBomb, entityBomb]);
  });
});

describe('saving marks only what it wrote', () => {
  it.each([
    ['nothing changed meanwhile: saved', () => undefined, false, '/sets/x.json'],
    ['changed meanwhile: still unsaved, the path taken', (s: ReturnType<typeof usePlaylistStore>) => s.setMixName('typed'), true, '/sets/x.json'],
    ['replaced by a new playlist meanwhile: untouched', (s: ReturnType<typeof usePlaylistStore>) => { s.newPlaylist(); s.setMixName('fresh'); }, true, null],
  ])('%s', (_name, meanwhile, dirty, path) => {
    const store = usePlaylistStore();
    store.setMixName('before');
    const mark = store.saveMark();
    at(3000);
    meanwhile(store);
    store.markSaved('/sets/x.json', mark);
    expect([store.isDirty, store.currentFilePath]).toEqual([dirty, path]);
  });

  it('undoing the edit made during the save returns to the written, saved state', () => {
    const store = usePlaylistStore();
    store.setMixName('before');
    const mark = store.saveMark();
    at(3000);
    store.setMixName('typed');
    store.markSaved('/sets/x.json', mark);
    store.undo();
    expect([store.mixName, store.isDirty]).toEqual(['before', false]);
  });

  it('saves and autosaves during a replay write the tracks it lit as not playing', () => {
    const store = usePlaylistStore();
    store.loadPlaylist(
      playlistOf([track('a', { playHistory: plays(['2026-03-14T21:00:00.000Z', '2026-03-14T21:00:10.000Z']) })], {
        recordingStartTime: T0,
        recordingEndTime: T0 + 20_000,
      }),
    );
    store.startReplay();
    vi.advanceTimersByTime(100);
    expect(store.playlist.tracks[0].isPlaying).toBe(true);
    expect(store.getPlaylistForSave().tracks[0].isPlaying).toBe(false);
    expect(store.getPlaylistForAutosave().tracks[0].isPlaying).toBe(false);
    expect(store.playlist.tracks[0].isPlaying).toBe(true);
    store.stopReplay();
    // A copy that later edits do not reach.
    const written = store.getPlaylistForAutosave();
    expect(written).toEqual(store.playlist);
    store.setMixName('edited after the write began');
    expect(written.name).not.toBe(store.playlist.name);
  });
});
