import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { CARD_UPDATE_INTERVAL_MS, REPLAY_TICK_MS, usePlaylistStore } from './playlist';
import { installFakeBridge, type FakeBridge } from '../../test-support/fake-bridge';
import { playlistOf, plays, track } from '../../test-support/playlists';
import { isoFromEpochMs } from '../lib/time';
import type { PlayingTrack, Track } from '../types';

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

const at = (ms: number) => vi.setSystemTime(T0 + ms);
const iso = (ms: number) => isoFromEpochMs(T0 + ms);
const broadcasts = () => bridge.callsOf('broadcast_playing_update').map((a) => (a.tracks as PlayingTrack[]).map((p) => p.id));
const actions = () => bridge.callsOf('log_action').filter((a) => a.category === 'RECORDING').map((a) => [a.action, a.details]);

/** A recorded session: window [0, end] ms, each track with plays given as [start, end?] offsets. */
function recorded(end: number | null, tracks: Record<string, [number, number?][]>): ReturnType<typeof usePlaylistStore> {
  const store = usePlaylistStore();
  const list: Track[] = Object.entries(tracks).map(([id, ranges], index) =>
    track(id, { order: index + 1, playHistory: plays(...ranges.map(([s, e]) => [iso(s), e === undefined ? undefined : iso(e)] as [string, string?])) }),
  );
  store.loadPlaylist(playlistOf(list, { recordingStartTime: T0, recordingEndTime: end === null ? null : T0 + end }));
  return store;
}

describe('recording', () => {
  it('starting clears every play and opens a window now', () => {
    const store = recorded(null, { A: [[-5000]], B: [[-3000]] });
    store.startPlaying('A');
    store.startPlaying('B');
    bridge.calls.length = 0;
    at(1000);
    store.toggleSummary();
    store.startRecording();
    expect(store.showSummary).toBe(false);
    expect(store.playlist.tracks.map((t) => [t.isPlaying, t.playHistory.length])).toEqual([
      [false, 0],
      [false, 0],
    ]);
    expect([store.isRecording, store.recordingStartTime, store.recordingEndTime, store.recordingPausedAt]).toEqual([true, T0 + 1000, null, null]);
    expect([store.playlist.recordingStartTime, store.playlist.recordingEndTime, store.isDirty]).toEqual([T0 + 1000, null, true]);
    expect(actions()).toEqual([['Start recording', 'Mix: Friday set']]);
  });

  it('the end is the moment Stop was pressed, and playing tracks close then', () => {
    const store = usePlaylistStore();
    const t = store.addTrack('deck-1');
    store.startRecording();
    at(10_000);
    store.startPlaying(t.id);
    at(60_000);
    store.requestStopRecording();
    at(67_000);
    store.confirmStopRecording();
    expect([store.isRecording, store.recordingEndTime, store.playlist.recordingEndTime, store.recordingPausedAt]).toEqual([false, T0 + 60_000, T0 + 60_000, null]);
    expect(store.playlist.tracks[0]).toMatchObject({ isPlaying: false, playHistory: [{ startedAt: iso(10_000), endedAt: iso(60_000) }] });
    expect(store.totalDuration).toBe(60_000);
    expect(actions().at(-1)).toEqual(['Stop recording', 'Duration: 60s']);
  });

  it.each([
    [90_400, 'Duration: 90s'],
    [90_500, 'Duration: 91s'],
    [499, 'Duration: 0s'],
    [0, 'Duration: 0s'],
  ])('a recording of %d ms logs "%s"', (length, text) => {
    const store = usePlaylistStore();
    store.startRecording();
    at(length);
    store.requestStopRecording();
    store.confirmStopRecording();
    expect(actions().at(-1)).toEqual(['Stop recording', text]);
  });

  it('a stop without a readable start logs 0 s and still closes the plays', () => {
    const store = recorded(null, { A: [[0]] });
    store.setTrackPlayingState('A', true);
    store.clearPlayHistory();
    store.loadPlaylist(playlistOf([track('A', { isPlaying: true, playHistory: plays([iso(0)]) })]));
    at(5000);
    store.requestStopRecording();
    store.confirmStopRecording();
    expect([store.recordingStartTime, store.recordingEndTime]).toEqual([null, T0 + 5000]);
    expect(store.playlist.tracks[0].playHistory).toEqual([{ startedAt: iso(0), endedAt: iso(5000) }]);
    expect(actions().at(-1)).toEqual(['Stop recording', 'Duration: 0s']);
  });

  it('cancel keeps recording; confirm without a request does nothing', () => {
    const store = usePlaylistStore();
    store.startRecording();
    store.confirmStopRecording();
    expect(store.isRecording).toBe(true);
    store.requestStopRecording();
    store.cancelStopRecording();
    store.confirmStopRecording();
    expect([store.isRecording, store.recordingPausedAt, store.recordingEndTime]).toEqual([true, null, null]);
    expect(actions().map((a) => a[0])).toEqual(['Start recording']);
  });

  it('clearing the history empties plays and times, ends the recording and broadcasts an empty list', () => {
    const store = recorded(20_000, { A: [[0, 10_000]] });
    store.startRecording();
    store.toggleSummary();
    store.clearPlayHistory();
    // The summary of a wiped session closes: it has nothing to show and no way back.
    expect([store.isRecording, store.recordingStartTime, store.recordingEndTime, store.hasPlayHistory, store.showSummary]).toEqual([false, null, null, false, false]);
    expect([store.playlist.recordingStartTime, store.playlist.recordingEndTime]).toEqual([null, null]);
    expect(broadcasts()).toEqual([[]]);
    expect(actions().at(-1)).toEqual(['Clear play history', 'Mix: Friday set']);
  });

  it('opening another playlist during a recording ends it and tells the overlay; without one, nothing is told', async () => {
    const store = recorded(null, { A: [] });
    store.startRecording();
    await vi.runAllTimersAsync();
    bridge.calls.length = 0;
    store.loadPlaylist(playlistOf([track('B')]));
    await vi.runAllTimersAsync();
    expect(store.isRecording).toBe(false);
    expect(bridge.callsOf('broadcast_recording_status')).toEqual([{ isRecording: false }]);
    store.loadPlaylist(playlistOf([track('C')]));
    await vi.runAllTimersAsync();
    expect(bridge.callsOf('broadcast_recording_status')).toHaveLength(1);
  });

  it('undo restores both recording times but not the recording flag', () => {
    const store = usePlaylistStore();
    store.startRecording();
    const t = store.addTrack('deck-1');
    store.undo();
    expect([store.recordingStartTime, store.isRecording, store.playlist.tracks.length]).toEqual([T0, true, 0]);
    store.redo();
    expect(store.playlist.tracks[0].id).toBe(t.id);
  });
});

describe('wiping the play history is one undo step', () => {
  const wipes = [
    ['startRecording', (store: ReturnType<typeof usePlaylistStore>) => store.startRecording(), []],
    ['clearPlayHistory', (store: ReturnType<typeof usePlaylistStore>) => store.clearPlayHistory(), [[]]],
  ] as const;
  const session = () => recorded(20_000, { A: [[0, 10_000], [12_000]], B: [[5000, 15_000]] });
  const history = (store: ReturnType<typeof usePlaylistStore>) => store.playlist.tracks.map((t) => t.playHistory);

  it.each(wipes)('one undo after %s brings back every play record and both times', (_name, wipe, sent) => {
    const store = session();
    const before = [JSON.stringify(history(store)), store.recordingStartTime, store.recordingEndTime];
    at(30_000);
    wipe(store);
    expect(store.hasPlayHistory).toBe(false);
    expect(broadcasts()).toEqual(sent);
    store.undo();
    expect([JSON.stringify(history(store)), store.recordingStartTime, store.recordingEndTime]).toEqual(before);
    expect([store.playlist.recordingStartTime, store.playlist.recordingEndTime, store.isDirty]).toEqual([T0, T0 + 20_000, false]);
    expect([store.canUndo, store.canRedo]).toEqual([false, true]);
    store.redo();
    expect(store.hasPlayHistory).toBe(false);
  });

  it.each(wipes)('an edit right after %s is a step of its own, not merged with the wipe', (_name, wipe) => {
    const store = session();
    store.setMixName('Saturday');
    at(100);
    wipe(store);
    at(200);
    store.setMixName('Sunday');
    store.undo();
    expect([store.mixName, store.hasPlayHistory]).toEqual(['Saturday', false]);
    store.undo();
    expect([store.mixName, store.hasPlayHistory]).toEqual(['Saturday', true]);
  });

  it('a restart during a recording can be undone back to the running recording', () => {
    const store = usePlaylistStore();
    const t = store.addTrack('deck-1');
    store.startRecording();
    at(1000);
    store.startPlaying(t.id);
    at(5000);
    store.startRecording();
    store.undo();
    expect([store.recordingStartTime, store.recordingEndTime, store.isRecording]).toEqual([T0, null, true]);
    expect(store.playlist.tracks[0].playHistory).toEqual([{ startedAt: iso(1000) }]);
  });
});

describe('undo keeps what was played', () => {
  const titles = () => bridge.callsOf('broadcast_playing_update').map((a) => (a.tracks as PlayingTrack[]).map((p) => p.title));
  const state = (store: ReturnType<typeof usePlaylistStore>) =>
    store.playlist.tracks.map((t) => [t.id, t.title, t.isPlaying, t.playHistory.map((r) => [r.startedAt, r.endedAt ?? null])]);

  it('undoing a title typo during a recording brings the title back and keeps every play, the playing track and the window', () => {
    const store = recorded(null, { A: [], B: [] });
    store.startRecording();
    at(1000);
    store.startPlaying('A');
    at(60_000);
    store.stopPlaying('A');
    at(61_000);
    store.startPlaying('B');
    at(70_000);
    store.updateTrack('B', { title: 'Tpyo' });
    const sentBefore = titles().length;
    at(80_000);
    store.undo();
    const plays = [
      ['A', 'A', false, [[iso(1000), iso(60_000)]]],
      ['B', 'B', true, [[iso(61_000), null]]],
    ];
    expect(state(store)).toEqual(plays);
    expect([store.isRecording, store.recordingStartTime, store.recordingEndTime, store.playlist.recordingStartTime]).toEqual([true, T0, null, T0]);
    // The playing track's title changed back: the overlay shows it.
    expect(titles().slice(sentBefore)).toEqual([['B']]);
    store.redo();
    expect(state(store)).toEqual([plays[0], ['B', 'Tpyo', true, plays[1][3]]]);
    // Right after the undo's update: the redo's follows once the interval has passed.
    vi.advanceTimersByTime(CARD_UPDATE_INTERVAL_MS);
    expect(titles().slice(sentBefore)).toEqual([['B'], ['Tpyo']]);
  });

  it('corrections of the recorded times made after an edit survive its undo, and the result counts as unsaved', () => {
    const store = recorded(120_000, { A: [[10_000, 60_000]] });
    store.markSaved('/sets/friday.json');
    store.setMixName('Friday');
    store.shiftAllTracks(-5000);
    store.setRecordingEndTime(T0 + 100_000);
    store.undo();
    expect([store.mixName, store.recordingEndTime, store.playlist.recordingEndTime, state(store)[0][3]]).toEqual([
      'Friday set',
      T0 + 100_000,
      T0 + 100_000,
      [[iso(5000), iso(55_000)]],
    ]);
    expect(store.isDirty).toBe(true);
  });

  it('a track an undo takes away while it plays is stopped, and the overlay told; redo brings it back not playing, with its play', () => {
    const store = recorded(null, { A: [] });
    const added = store.addTrack('deck-1');
    at(1000);
    store.startPlaying(added.id);
    at(5000);
    store.undo();
    expect([state(store).map((t) => t[0]), broadcasts()]).toEqual([['A'], [[added.id], []]]);
    store.redo();
    expect(state(store)[1]).toEqual([added.id, '', false, [[iso(1000), iso(5000)]]]);
    expect(broadcasts()).toEqual([[added.id], []]);
  });

  it('a track a replay lit keeps its recorded plays when an undo takes it away', () => {
    const store = recorded(20_000, { A: [[0, 10_000]] });
    const added = store.addTrack('deck-1');
    at(2000);
    store.updateTrack(added.id, { playHistory: [{ startedAt: iso(5000) }] });
    store.startReplay();
    at(8000);
    vi.advanceTimersByTime(REPLAY_TICK_MS);
    expect(store.activeTrackIds.has(added.id)).toBe(true);
    store.undo();
    store.undo();
    store.redo();
    store.redo();
    expect(state(store)[1]).toEqual([added.id, '', false, [[iso(5000), null]]]);
    store.stopReplay();
  });

  it('undoing a recording start brings back the plays and the tracks that were playing, and tells the overlay', () => {
    const store = recorded(null, { A: [], B: [] });
    store.startPlaying('A');
    at(1000);
    store.startRecording();
    expect(broadcasts()).toEqual([['A']]);
    store.undo();
    expect(state(store)).toEqual([
      ['A', 'A', true, [[iso(0), null]]],
      ['B', 'B', false, []],
    ]);
    expect(broadcasts()).toEqual([['A'], ['A']]);
  });
});

describe('session corrections', () => {
  it('shiftAllTracks moves every play, not the window, and stamps', () => {
    const store = recorded(60_000, { A: [[10_000, 20_000]], B: [[30_000]] });
    at(90_000);
    expect(store.shiftAllTracks(-5000)).toBe(true);
    expect(store.playlist.tracks.map((t) => t.playHistory)).toEqual([
      [{ startedAt: iso(5000), endedAt: iso(15_000) }],
      [{ startedAt: iso(25_000) }],
    ]);
    expect([store.recordingStartTime, store.recordingEndTime, store.isDirty, store.playlist.updatedAt]).toEqual([T0, T0 + 60_000, true, iso(90_000)]);
  });

  it.each([
    ['a delta of 0', 0, true],
    ['no recording start', 5000, true],
    ['a delta that is not a number', NaN, false],
    ['an infinite delta', -Infinity, false],
  ])('shiftAllTracks with %s changes nothing', (name, delta, result) => {
    const store = name === 'no recording start' ? recorded(null, { A: [[0, 1000]] }) : recorded(60_000, { A: [[0, 1000]] });
    if (name === 'no recording start') store.loadPlaylist(playlistOf(store.playlist.tracks));
    const before = JSON.stringify(store.playlist);
    expect(store.shiftAllTracks(delta)).toBe(result);
    expect(JSON.stringify(store.playlist)).toBe(before);
    expect(store.isDirty).toBe(false);
  });

  it('a shift that would leave the writable range changes nothing at all', () => {
    const store = recorded(60_000, { A: [[0, 1000]], B: [[2000, 3000]] });
    store.playlist.tracks[1].playHistory[0].endedAt = '9999-12-31T23:59:59.000Z';
    const before = JSON.stringify(store.playlist);
    expect(store.shiftAllTracks(5000)).toBe(false);
    expect(JSON.stringify(store.playlist)).toBe(before);
    expect(store.isDirty).toBe(false);
  });

  it('records whose times cannot be read are skipped by a shift', () => {
    const store = recorded(60_000, { A: [[0, 1000]] });
    store.playlist.tracks[0].playHistory.push({ startedAt: '', endedAt: iso(5000) }, { startedAt: iso(6000), endedAt: 'later' });
    expect(store.shiftAllTracks(1000)).toBe(true);
    expect(store.playlist.tracks[0].playHistory).toEqual([
      { startedAt: iso(1000), endedAt: iso(2000) },
      { startedAt: '', endedAt: iso(5000) },
      { startedAt: iso(6000), endedAt: 'later' },
    ]);
  });

  it('setRecordingEndTime sets both copies and stamps; a non-finite time is refused', () => {
    const store = recorded(60_000, {});
    expect(store.setRecordingEndTime(NaN)).toBe(false);
    expect(store.isDirty).toBe(false);
    expect(store.setRecordingEndTime(T0 + 75_000)).toBe(true);
    expect([store.recordingEndTime, store.playlist.recordingEndTime, store.totalDuration, store.isDirty]).toEqual([T0 + 75_000, T0 + 75_000, 75_000, true]);
  });

  it.each([
    ['closes an open record at the first and second minute', 'A', 0, 60_000, 120_000, true, { startedAt: iso(60_000), endedAt: iso(120_000) }],
    ['unknown track', 'ghost', 0, 1, 2, false, { startedAt: iso(0) }],
    ['no record at that index', 'A', 1, 1, 2, false, { startedAt: iso(0) }],
    ['offsets out of range', 'A', 0, 0, Number.MAX_SAFE_INTEGER, false, { startedAt: iso(0) }],
  ])('updateTrackTimestamps %s', (_name, id, index, start, end, result, record) => {
    const store = recorded(200_000, { A: [[0]] });
    expect(store.updateTrackTimestamps(id, index, start, end)).toBe(result);
    expect(store.playlist.tracks[0].playHistory[0]).toEqual(record);
    expect(store.isDirty).toBe(result);
  });

  it('derives events in time order and the play history flag', () => {
    const store = recorded(60_000, { B: [[5000, 15_000]], A: [[0, 10_000], [30_000]] });
    store.playlist.tracks[0].playHistory.push({ startedAt: 'garbage' });
    expect(store.hasPlayHistory).toBe(true);
    expect(store.trackEvents.map((e) => [e.time, e.trackId, e.action])).toEqual([
      [0, 'A', 'start'],
      [5000, 'B', 'start'],
      [10_000, 'A', 'stop'],
      [15_000, 'B', 'stop'],
      [30_000, 'A', 'start'],
    ]);
  });
});

describe('replay', () => {
  type Step = [ms: number, lit: string[], broadcast: string[][]];
  it.each<[string, number | null, Record<string, [number, number?][]>, Step[]]>([
    [
      'A 0-10 s and B 5-15 s in a 20 s window',
      20_000,
      { A: [[0, 10_000]], B: [[5000, 15_000]] },
      [
        [50, ['A'], [['A']]],
        [4950, ['A'], []],
        [5000, ['A', 'B'], [['A', 'B']]],
        [10_000, ['B'], [['B']]],
        [15_000, [], [[]]],
        [19_950, [], []],
        [20_000, [], [[]]],
      ],
    ],
    [
      'a track played twice: lit, out, lit again, out, without repeats during its second play',
      60_000,
      { A: [[0, 10_000], [30_000, 40_000]] },
      [
        [50, ['A'], [['A']]],
        [10_000, [], [[]]],
        [30_000, ['A'], [['A']]],
        [30_050, ['A'], []],
        [39_950, ['A'], []],
        [40_000, [], [[]]],
      ],
    ],
    [
      'a track played twice across a jump stays lit and is not sent again',
      60_000,
      { A: [[0, 10_000], [30_000, 40_000]] },
      [
        [5000, ['A'], [['A']]],
        [35_000, ['A'], []],
        [40_000, [], [[]]],
      ],
    ],
    ['the last stop at the end of the window: one broadcast for that tick', 10_000, { A: [[0, 10_000]] }, [[50, ['A'], [['A']]], [10_000, [], [[]]]]],
    ['a play between two ticks never lights', 60_000, { A: [[1010, 1030]] }, [[1000, [], []], [1050, [], []]]],
    ['an open play stays lit until the end', 30_000, { A: [[1000]] }, [[1000, ['A'], [['A']]], [29_950, ['A'], []], [30_000, [], [[]]]]],
    ['no end time ends at the first tick', null, { A: [[0]] }, [[50, [], [[]]]]],
  ])('%s', (_name, end, tracks, steps) => {
    const store = recorded(end, tracks);
    store.startReplay();
    expect([store.isReplaying, store.currentReplayTime, store.playheadPercent]).toEqual([true, 0, 0]);
    let now = 0;
    for (const [ms, lit, sent] of steps) {
      const before = bridge.callsOf('broadcast_playing_update').length;
      // Ticks fire every 50 ms; a jump is the wall clock moving on between two ticks.
      if (ms - now > REPLAY_TICK_MS) {
        vi.setSystemTime(T0 + ms - REPLAY_TICK_MS);
        now = ms - REPLAY_TICK_MS;
      }
      vi.advanceTimersByTime(ms - now);
      now = ms;
      expect(store.currentReplayTime, `position at ${ms}`).toBe(ms);
      expect([...store.activeTrackIds].sort(), `lit at ${ms}`).toEqual(lit);
      expect(store.playlist.tracks.filter((t) => t.isPlaying).map((t) => t.id).sort()).toEqual(lit);
      expect(broadcasts().slice(before), `broadcasts at ${ms}`).toEqual(sent);
    }
    const reachedEnd = now >= (end ?? 0);
    expect(store.isReplaying).toBe(!reachedEnd);
    expect(vi.getTimerCount()).toBe(reachedEnd ? 0 : 1);
    expect(store.isDirty).toBe(false);
    store.stopReplay();
  });

  it('the playhead grows to 100 % and replay leaves records untouched', () => {
    const store = recorded(1000, { A: [[0, 1000]] });
    const before = JSON.stringify(store.playlist.tracks.map((t) => t.playHistory));
    store.startReplay();
    vi.advanceTimersByTime(500);
    expect(store.playheadPercent).toBe(50);
    vi.advanceTimersByTime(500);
    expect(store.playheadPercent).toBe(100);
    expect(store.isReplaying).toBe(false);
    expect(JSON.stringify(store.playlist.tracks.map((t) => t.playHistory))).toBe(before);
  });

  it('starting puts playing tracks out without broadcasting; stopping clears the overlay', () => {
    const store = recorded(60_000, { A: [[0, 10_000]], B: [[0, 1000]] });
    store.setTrackPlayingState('B', true);
    store.startReplay();
    expect(store.playlist.tracks.map((t) => t.isPlaying)).toEqual([false, false]);
    expect(broadcasts()).toEqual([]);
    vi.advanceTimersByTime(REPLAY_TICK_MS);
    expect(broadcasts()).toEqual([['A', 'B']]);
    store.stopReplay();
    expect([store.isReplaying, store.replayStartTime, store.activeTrackIds.size]).toEqual([false, null, 0]);
    expect(store.playlist.tracks.map((t) => t.isPlaying)).toEqual([false, false]);
    expect(broadcasts().at(-1)).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('restarting keeps a single ticker', () => {
    const store = recorded(60_000, { A: [[0, 10_000]] });
    store.startReplay();
    store.startReplay();
    expect(vi.getTimerCount()).toBe(1);
    store.stopReplay();
  });

  it('a play started remotely during the replay joins it from the next tick', () => {
    const store = recorded(60_000, { A: [[0, 1000]], B: [] });
    store.startReplay();
    vi.advanceTimersByTime(2000);
    store.startPlaying('B');
    expect(store.trackEvents.some((e) => e.trackId === 'B')).toBe(true);
    expect(store.activeTrackIds.has('B')).toBe(false);
    vi.advanceTimersByTime(REPLAY_TICK_MS);
    expect(store.activeTrackIds.has('B')).toBe(true);
    store.stopReplay();
  });
});
