import { bench, describe } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { usePlaylistStore } from '../src/stores/playlist';
import { advanceReplay, buildTrackEvents, takeSnapshotOf } from '../src/stores/playlist-model';
import { installFakeBridge } from '../test-support/fake-bridge';
import { playlistOf, plays, track } from '../test-support/playlists';
import { isoFromEpochMs } from '../src/lib/time';

// Work per keystroke (an undo snapshot), per undo step and per replay tick, on a large set:
// 200 tracks, each with a 40 KB picture and three plays, one of them on air.

const T0 = Date.UTC(2026, 2, 14, 21, 0, 0);
const picture = `data:image/jpeg;base64,${'A'.repeat(40_000)}`;
const tracks = Array.from({ length: 200 }, (_, i) =>
  track(`t${i}`, {
    order: i + 1,
    title: `Track ${i}`,
    imageBase64: picture,
    playHistory: plays(
      ...[0, 1, 2].map((k) => [isoFromEpochMs(T0 + (i * 3 + k) * 20_000), isoFromEpochMs(T0 + (i * 3 + k) * 20_000 + 15_000)] as [string, string]),
    ),
  }),
);
// One track on air: the overlay hears of the edits to its card.
tracks[8].isPlaying = true;
const big = playlistOf(tracks, { recordingStartTime: T0, recordingEndTime: T0 + 600 * 20_000 });
const events = buildTrackEvents(tracks, T0);

installFakeBridge();
setActivePinia(createPinia());
const store = usePlaylistStore();
store.loadPlaylist(big);
let keystroke = 0;

describe('playlist store, 200 tracks with pictures, 600 plays', () => {
  bench('undo snapshot', () => {
    takeSnapshotOf({ playlist: big, recordingStartTime: T0, recordingEndTime: null });
  });
  bench('title keystroke through updateTrack (coalesced)', () => {
    store.updateTrack('t7', { title: `Track 7 ${keystroke++}` });
  });
  bench('title keystroke for the track on air (coalesced, the overlay told)', () => {
    store.updateTrack('t8', { title: `Track 8 ${keystroke++}` });
  });
  // One undo step and its redo: the edited document comes back, every track keeping its plays.
  bench('undo then redo of a title edit', () => {
    store.undo();
    store.redo();
  });
  bench('track events of the session', () => {
    buildTrackEvents(tracks, T0);
  });
  bench('replay tick at the middle of the session (events walk)', () => {
    advanceReplay(events, new Set(), 300 * 20_000);
  });
});

// A save's walks of a DJ's whole set: 2,000 tracks with a 30 KB picture each. Each run
// starts or stops a track first, as between two remote saves, so the walk meets one changed
// track; the start alone is the anchor.
const bigPicture = (i: number) => `data:image/jpeg;base64,${String(i).padStart(8, '0')}${'B'.repeat(30_000)}`;
const set = playlistOf(Array.from({ length: 2000 }, (_, i) => track(`s${i}`, { order: i + 1, title: `Track ${i}`, imageBase64: bigPicture(i) })));
const setPinia = createPinia();
setActivePinia(setPinia);
const setStore = usePlaylistStore();
setStore.loadPlaylist(set, '/sets/friday.json');
let turn = 0;
function startOrStop(): void {
  const id = `s${turn % 8}`;
  if (turn++ % 2 === 0) setStore.startPlaying(id);
  else setStore.stopPlaying(id);
}

describe('a save of 2,000 tracks with 30 KB pictures, after a start or a stop', () => {
  bench('the start or stop alone (anchor)', () => {
    setActivePinia(setPinia);
    startOrStop();
  });
  bench('then the save mark (a snapshot of the set)', () => {
    setActivePinia(setPinia);
    startOrStop();
    setStore.saveMark();
  });
  bench('then the saved form', () => {
    setActivePinia(setPinia);
    startOrStop();
    setStore.getPlaylistForSave();
  });
  bench('then the autosaved form', () => {
    setActivePinia(setPinia);
    startOrStop();
    setStore.getPlaylistForAutosave();
  });
  bench('then the mark of the set saved', () => {
    setActivePinia(setPinia);
    startOrStop();
    setStore.markSaved('/sets/friday.json', setStore.saveMark());
  });
});
