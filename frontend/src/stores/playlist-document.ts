import { computed, reactive, ref, shallowRef, toRaw, type ComputedRef } from 'vue';
import type { Playlist, Track } from '../types';
import { uiLogger } from '../lib/logger';
import { nowIso } from '../lib/time';
import { sortByOrder } from './config';
import {
  canonicalTrack,
  createEmptyPlaylist,
  createTrack,
  keepingPlays,
  restoreSnapshotOf,
  sameSnapshot,
  sameTrackCopy,
  takeSnapshotOf,
  titleOrUntitled,
  type UndoScope,
  type UndoSnapshot,
  type UndoState,
  type UndoStep,
} from './playlist-model';

// The document being edited: the playlist record with its recording window, the
// edits and play state of its tracks, its undo history, and which of its states is
// saved. It tells nobody of its changes: the playlist store decides what the overlay
// hears of them (playlist-overlay.ts).

export const MAX_UNDO_SNAPSHOTS = 50;
export const COALESCE_WINDOW_MS = 1000;

/** Fields of a track that an edit may change; `undefined` or null on an optional link or picture removes it. */
export type TrackChanges = Partial<Omit<Track, 'imageUrl' | 'imageBase64' | 'trackUrl'>> & {
  imageUrl?: string | null;
  imageBase64?: string | null;
  trackUrl?: string | null;
};

/** Which document, in which state, a save is writing; taken just before the write. */
export interface SaveMark {
  readonly generation: number;
  readonly snapshot: UndoSnapshot;
}

const OPTIONAL_TRACK_FIELDS = ['imageUrl', 'imageBase64', 'trackUrl'] as const;

export function usePlaylistDocument() {
  const playlist = ref<Playlist>(createEmptyPlaylist());
  const isDirty = ref(false);
  const currentFilePath = ref<string | null>(null);
  const recordingStartTime = ref<number | null>(null);
  const recordingEndTime = ref<number | null>(null);

  // Shallow: snapshots are frozen values, only the lists themselves change.
  const undoStack = shallowRef<UndoStep[]>([]);
  const redoStack = shallowRef<UndoStep[]>([]);
  let lastPushTime = 0;
  let lastCoalesceKey: string | null = null;
  let savedSnapshot: UndoSnapshot | null = null;
  // Counts documents: a save that finishes after New or an open must not mark the new one.
  let documentGeneration = 0;

  const sortedTracks = computed(() => sortByOrder(playlist.value.tracks));
  const playingTracks = computed(() => playlist.value.tracks.filter((t) => t.isPlaying));
  const mixName = computed(() => playlist.value.name);
  const canUndo = computed(() => undoStack.value.length > 0);
  const canRedo = computed(() => redoStack.value.length > 0);

  function getTracksByDeck(deckId: string): Track[] {
    return sortedTracks.value.filter((t) => t.deckId === deckId);
  }

  function findTrack(id: string): Track | undefined {
    return playlist.value.tracks.find((t) => t.id === id);
  }

  function stamp(): void {
    playlist.value.updatedAt = nowIso();
    isDirty.value = true;
  }

  /** The recording window, in the store's fields and in the record, which are always written together. */
  function setRecordingTimes(start: number | null, end: number | null): void {
    recordingStartTime.value = start;
    recordingEndTime.value = end;
    playlist.value.recordingStartTime = start;
    playlist.value.recordingEndTime = end;
  }

  // ---- undo history

  function currentState(): UndoState {
    // Read past the reactive layer: a snapshot reads every field and tracks none.
    return { playlist: toRaw(playlist.value), recordingStartTime: recordingStartTime.value, recordingEndTime: recordingEndTime.value };
  }

  // Each track's frozen copy in record order, made again only once the track has changed:
  // the copy reads the track through the reactive layer, which tells it of any change to
  // its fields or plays. Snapshots and the saved forms take the copies of the tracks that
  // did not change as they are, so that one of 2,000 tracks costs a walk of the list,
  // not a copy of it: a track start changes one track.
  const copies = new WeakMap<Track, ComputedRef<Track>>();

  function copyOf(track: Track): Track {
    const raw = toRaw(track);
    let copy = copies.get(raw);
    if (copy === undefined) {
      const live = reactive(raw) as Track;
      copy = computed(() => canonicalTrack(live));
      copies.set(raw, copy);
    }
    return copy.value;
  }

  /** Frozen copies of the tracks in list order, in record order, sharing nothing that can change. */
  function trackCopies(): Track[] {
    return toRaw(playlist.value).tracks.map(copyOf);
  }

  function takeSnapshot(): UndoSnapshot {
    return takeSnapshotOf(currentState(), copyOf);
  }

  function pushUndo(scope: UndoScope = 'edits'): void {
    undoStack.value = [...undoStack.value, { snapshot: takeSnapshot(), scope }].slice(-MAX_UNDO_SNAPSHOTS);
    redoStack.value = [];
    lastPushTime = Date.now();
  }

  function pushUndoCoalesced(key: string): void {
    const withinWindow = Date.now() - lastPushTime <= COALESCE_WINDOW_MS;
    if (!(key === lastCoalesceKey && withinWindow)) pushUndo();
    lastCoalesceKey = key;
  }

  // Wiping the play history is one undo step of its own, whoever asked for it (a
  // control surface or a stray page can send the reset): a coalesced edit right after
  // it must record the wiped state instead of merging into the step before the wipe.
  // Undoing it brings the wiped plays and recording times back.
  function pushUndoBeforeWipe(): void {
    pushUndo('everything');
    lastCoalesceKey = null;
  }

  function clearUndoHistory(): void {
    undoStack.value = [];
    redoStack.value = [];
  }

  /**
   * A track that an undo or redo step takes away while it plays is stopped first, as
   * a delete stops it: its play closes now, so it comes back, if it does, not playing
   * and with that play. A track lit by a replay never really played: its recorded
   * plays stay as they are.
   */
  function stopTracksLeaving(restored: UndoState, isLitByReplay: (trackId: string) => boolean): void {
    const staying = new Set(restored.playlist.tracks.map((t) => t.id));
    for (const track of playlist.value.tracks) {
      if (!track.isPlaying || staying.has(track.id) || isLitByReplay(track.id)) continue;
      track.isPlaying = false;
      const last = track.playHistory[track.playHistory.length - 1];
      if (last && last.endedAt === undefined) last.endedAt = nowIso();
    }
  }

  /**
   * Puts back in `state` (restored from `from`) the document's own record of each track that
   * it holds unchanged, field for field: most of them, as a step changes a few. Their rows
   * are not drawn again, and their copies stay as they are.
   */
  function keepUnchangedTracks(state: UndoState, from: UndoSnapshot): void {
    const current = new Map(toRaw(playlist.value).tracks.map((track) => [track.id, track]));
    state.playlist.tracks = state.playlist.tracks.map((track, i) => {
      const now = current.get(track.id);
      if (now === undefined) return track;
      // A track unchanged since the snapshot has the very copy the snapshot holds.
      const copy = copyOf(now);
      if (copy !== from.tracks[i] && !sameTrackCopy(copy, canonicalTrack(track))) return track;
      current.delete(track.id);
      return now;
    });
  }

  /** Restores a step; returns the step that leads back to the state it replaced. */
  function travel(step: UndoStep, isLitByReplay: (trackId: string) => boolean): UndoStep {
    const restored = restoreSnapshotOf(step.snapshot);
    if (step.scope === 'edits') stopTracksLeaving(restored, isLitByReplay);
    const replaced = takeSnapshot();
    const state = step.scope === 'edits' ? keepingPlays(restored, currentState()) : restored;
    keepUnchangedTracks(state, step.snapshot);
    playlist.value = state.playlist;
    recordingStartTime.value = state.recordingStartTime ?? null;
    recordingEndTime.value = state.recordingEndTime ?? null;
    isDirty.value = !sameSnapshot(takeSnapshot(), savedSnapshot);
    return { snapshot: replaced, scope: step.scope };
  }

  function undo(isLitByReplay: (trackId: string) => boolean): void {
    const previous = undoStack.value.at(-1);
    if (previous === undefined) return;
    undoStack.value = undoStack.value.slice(0, -1);
    redoStack.value = [...redoStack.value, travel(previous, isLitByReplay)];
    void uiLogger.action('PLAYLIST', 'Undo', `Stack: ${undoStack.value.length}`);
  }

  function redo(isLitByReplay: (trackId: string) => boolean): void {
    const next = redoStack.value.at(-1);
    if (next === undefined) return;
    redoStack.value = redoStack.value.slice(0, -1);
    undoStack.value = [...undoStack.value, travel(next, isLitByReplay)];
    void uiLogger.action('PLAYLIST', 'Redo', `Stack: ${redoStack.value.length}`);
  }

  // ---- edits of the document

  function setMixName(name: string): void {
    pushUndoCoalesced('mixName');
    playlist.value.name = name;
    stamp();
    void uiLogger.action('PLAYLIST', 'Set mix name', name);
  }

  function addTrack(deckId: string): Track {
    pushUndo();
    const track = createTrack(deckId, playlist.value.tracks.length + 1);
    playlist.value.tracks.push(track);
    stamp();
    void uiLogger.action('TRACK', 'Add track', `Deck ${deckId}, order ${track.order}`);
    return playlist.value.tracks[playlist.value.tracks.length - 1];
  }

  function updateTrack(id: string, changes: TrackChanges): void {
    pushUndoCoalesced(id);
    const track = findTrack(id);
    if (!track) return;
    const target = track as unknown as Record<string, unknown>;
    for (const [key, value] of Object.entries(changes)) {
      if ((OPTIONAL_TRACK_FIELDS as readonly string[]).includes(key) && (value === undefined || value === null)) {
        delete target[key];
      } else if (value !== undefined) {
        target[key] = value;
      }
    }
    stamp();
  }

  function renumberTracks(): void {
    sortByOrder(playlist.value.tracks).forEach((track, index) => {
      track.order = index + 1;
    });
  }

  /** Removes a track that does not play (the store stops it first). */
  function removeTrack(id: string): void {
    pushUndo();
    const index = playlist.value.tracks.findIndex((t) => t.id === id);
    if (index < 0) return;
    const [removed] = playlist.value.tracks.splice(index, 1);
    renumberTracks();
    stamp();
    void uiLogger.action('TRACK', 'Remove track', `${titleOrUntitled(removed)} (${removed.id})`);
  }

  function reorderTracks(ids: string[]): void {
    pushUndo();
    ids.forEach((id, index) => {
      const track = findTrack(id);
      if (track) track.order = index + 1;
    });
    stamp();
  }

  // ---- play state: each returns whether the track changed

  function startPlaying(id: string): boolean {
    const track = findTrack(id);
    if (!track || track.isPlaying) return false;
    track.isPlaying = true;
    track.playHistory.push({ startedAt: nowIso() });
    stamp();
    void uiLogger.action('TRACK', 'Start playing', `${titleOrUntitled(track)} on deck ${track.deckId}`);
    return true;
  }

  function stopPlaying(id: string): boolean {
    const track = findTrack(id);
    if (!track || !track.isPlaying) return false;
    track.isPlaying = false;
    const last = track.playHistory[track.playHistory.length - 1];
    if (last && last.endedAt === undefined) last.endedAt = nowIso();
    stamp();
    void uiLogger.action('TRACK', 'Stop playing', `${titleOrUntitled(track)} on deck ${track.deckId}`);
    return true;
  }

  // ---- the document's life and saved state

  /**
   * Makes `record` the document, taken as it is, with its recording window, at `path`:
   * a new document, unchanged, without undo history.
   */
  function replace(record: Playlist, path: string | null): void {
    documentGeneration += 1;
    playlist.value = record;
    currentFilePath.value = path;
    recordingStartTime.value = record.recordingStartTime ?? null;
    recordingEndTime.value = record.recordingEndTime ?? null;
    clearUndoHistory();
    savedSnapshot = takeSnapshot();
    isDirty.value = false;
  }

  /** Work that is in no file yet (recovered from the autosave) counts as unsaved through undo and redo, until it is saved. */
  function markUnsaved(): void {
    savedSnapshot = null;
    isDirty.value = true;
  }

  /** Taken just before a save starts: which document, in which state, is being written. */
  function saveMark(): SaveMark {
    return { generation: documentGeneration, snapshot: takeSnapshot() };
  }

  /** Which document this is: changes with New, an open or a recovery, never with an edit. */
  function generation(): number {
    return documentGeneration;
  }

  /**
   * Records a finished write to `path`. With the mark taken before the write, only
   * what was written counts as saved: a playlist changed meanwhile stays unsaved, and
   * one replaced meanwhile (new or opened) keeps its own path and state.
   */
  function markSaved(path: string, mark?: SaveMark): void {
    if (mark && mark.generation !== documentGeneration) return;
    const current = takeSnapshot();
    currentFilePath.value = path;
    savedSnapshot = mark ? mark.snapshot : current;
    isDirty.value = !sameSnapshot(savedSnapshot, current);
    void uiLogger.action('PLAYLIST', 'Save playlist', path);
  }

  return {
    playlist,
    isDirty,
    currentFilePath,
    recordingStartTime,
    recordingEndTime,
    sortedTracks,
    playingTracks,
    mixName,
    canUndo,
    canRedo,
    getTracksByDeck,
    findTrack,
    stamp,
    setRecordingTimes,
    pushUndoBeforeWipe,
    undo,
    redo,
    setMixName,
    addTrack,
    updateTrack,
    removeTrack,
    reorderTracks,
    startPlaying,
    stopPlaying,
    replace,
    markUnsaved,
    saveMark,
    generation,
    markSaved,
    trackCopies,
  };
}

export type PlaylistDocument = ReturnType<typeof usePlaylistDocument>;
