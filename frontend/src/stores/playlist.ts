import { defineStore } from 'pinia';
import { computed, ref, shallowRef, toRaw } from 'vue';
import type { Playlist, PlayRecord, Track } from '../types';
import { invoke } from '../lib/bridge';
import { cloneJson } from '../lib/json-copy';
import { uiLogger } from '../lib/logger';
import { usePersistence } from '../lib/persistence';
import { isIsoRepresentable, isoFromEpochMs, nowIso, parseIsoTime } from '../lib/time';
import { APP_VERSION, sortByOrder, useConfigStore } from './config';
import {
  advanceReplay,
  buildTrackEvents,
  canonicalPlaylist,
  createEmptyPlaylist,
  createTrack,
  keepingPlays,
  restoreSnapshotOf,
  sameSnapshot,
  takeSnapshotOf,
  titleOrUntitled,
  toPlayingTracks,
  type UndoScope,
  type UndoSnapshot,
  type UndoState,
  type UndoStep,
} from './playlist-model';

export { createEmptyPlaylist, createTrack };

export const MAX_UNDO_SNAPSHOTS = 50;
export const COALESCE_WINDOW_MS = 1000;
export const REPLAY_TICK_MS = 50;

/** Fields of a track that an edit may change; `undefined` or null on an optional link or picture removes it. */
export type TrackChanges = Partial<Omit<Track, 'imageUrl' | 'imageBase64' | 'trackUrl'>> & {
  imageUrl?: string | null;
  imageBase64?: string | null;
  trackUrl?: string | null;
};

export interface SaveMark {
  readonly generation: number;
  readonly snapshot: UndoSnapshot;
}

const OPTIONAL_TRACK_FIELDS = ['imageUrl', 'imageBase64', 'trackUrl'] as const;

function isPlaylistShaped(record: unknown): record is Playlist {
  const tracks = (record as Playlist | null)?.tracks;
  return (
    Array.isArray(tracks) &&
    tracks.every((t) => typeof t === 'object' && t !== null && Array.isArray((t as Track).playHistory))
  );
}

export const usePlaylistStore = defineStore('playlist', () => {
  const config = useConfigStore();

  const playlist = ref<Playlist>(createEmptyPlaylist());
  const isDirty = ref(false);
  const currentFilePath = ref<string | null>(null);
  const isRecording = ref(false);
  const recordingStartTime = ref<number | null>(null);
  const recordingEndTime = ref<number | null>(null);
  const recordingPausedAt = ref<number | null>(null);
  const showSummary = ref(false);
  const isReplaying = ref(false);
  const replayStartTime = ref<number | null>(null);
  const currentReplayTime = ref(0);
  const activeTrackIds = ref(new Set<string>());

  // Undo history and replay ticker: internal, never exposed.
  // Shallow: snapshots are frozen values, only the lists themselves change.
  const undoStack = shallowRef<UndoStep[]>([]);
  const redoStack = shallowRef<UndoStep[]>([]);
  let lastPushTime = 0;
  let lastCoalesceKey: string | null = null;
  let savedSnapshot: UndoSnapshot | null = null;
  let replayTimer: ReturnType<typeof setInterval> | null = null;
  // Counts documents: a save that finishes after New or an open must not mark the new one.
  let documentGeneration = 0;

  const sortedTracks = computed(() => sortByOrder(playlist.value.tracks));
  const playingTracks = computed(() => playlist.value.tracks.filter((t) => t.isPlaying));
  const mixName = computed(() => playlist.value.name);
  const canUndo = computed(() => undoStack.value.length > 0);
  const canRedo = computed(() => redoStack.value.length > 0);
  const hasPlayHistory = computed(() => playlist.value.tracks.some((t) => t.playHistory.length > 0));
  const totalDuration = computed(() =>
    recordingStartTime.value !== null && recordingEndTime.value !== null
      ? recordingEndTime.value - recordingStartTime.value
      : 0,
  );
  const trackEvents = computed(() => buildTrackEvents(sortedTracks.value, recordingStartTime.value));
  const playheadPercent = computed(() =>
    totalDuration.value === 0 ? 0 : (currentReplayTime.value / totalDuration.value) * 100,
  );

  function getTracksByDeck(deckId: string): Track[] {
    return sortedTracks.value.filter((t) => t.deckId === deckId);
  }

  function findTrack(id: string): Track | undefined {
    return playlist.value.tracks.find((t) => t.id === id);
  }

  // ---- undo history

  function currentState(): UndoState {
    // Read past the reactive layer: a snapshot reads every field and tracks none.
    return { playlist: toRaw(playlist.value), recordingStartTime: recordingStartTime.value, recordingEndTime: recordingEndTime.value };
  }

  function takeSnapshot(): UndoSnapshot {
    return takeSnapshotOf(currentState());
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
   * and with that play.
   */
  function stopTracksLeaving(restored: UndoState): void {
    const staying = new Set(restored.playlist.tracks.map((t) => t.id));
    for (const track of playlist.value.tracks) {
      // A track lit by a replay never really played: its recorded plays stay as they are.
      if (!track.isPlaying || staying.has(track.id) || activeTrackIds.value.has(track.id)) continue;
      track.isPlaying = false;
      const last = track.playHistory[track.playHistory.length - 1];
      if (last && last.endedAt === undefined) last.endedAt = nowIso();
    }
  }

  /** Restores a step; returns the step that leads back to the state it replaced. */
  function travel(step: UndoStep): UndoStep {
    const restored = restoreSnapshotOf(step.snapshot);
    const back = tellingOverlayOfChanges((): UndoStep => {
      if (step.scope === 'edits') stopTracksLeaving(restored);
      const replaced = takeSnapshot();
      const state = step.scope === 'edits' ? keepingPlays(restored, currentState()) : restored;
      playlist.value = state.playlist;
      recordingStartTime.value = state.recordingStartTime ?? null;
      recordingEndTime.value = state.recordingEndTime ?? null;
      return { snapshot: replaced, scope: step.scope };
    });
    isDirty.value = !sameSnapshot(takeSnapshot(), savedSnapshot);
    return back;
  }

  function undo(): void {
    const previous = undoStack.value.at(-1);
    if (previous === undefined) return;
    undoStack.value = undoStack.value.slice(0, -1);
    redoStack.value = [...redoStack.value, travel(previous)];
    void uiLogger.action('PLAYLIST', 'Undo', `Stack: ${undoStack.value.length}`);
  }

  function redo(): void {
    const next = redoStack.value.at(-1);
    if (next === undefined) return;
    redoStack.value = redoStack.value.slice(0, -1);
    undoStack.value = [...undoStack.value, travel(next)];
    void uiLogger.action('PLAYLIST', 'Redo', `Stack: ${redoStack.value.length}`);
  }

  function stamp(): void {
    playlist.value.updatedAt = nowIso();
    isDirty.value = true;
  }

  /** Tells the overlay which tracks play now, as the list stands; rejects with the call's error. */
  function sendPlayingTracks(): Promise<unknown> {
    return invoke('broadcast_playing_update', { tracks: toPlayingTracks(playlist.value.tracks, config.decks) });
  }

  function broadcastPlayingTracks(): void {
    sendPlayingTracks().catch((error: unknown) => {
      console.error('Failed to broadcast playing tracks:', error);
    });
  }

  const overlayText = () => JSON.stringify(toPlayingTracks(playlist.value.tracks, config.decks));

  /**
   * Runs a change (an undo or a redo) and tells the overlay when what it shows changed:
   * a track that plays or stops, or a playing track's title, artist, picture or deck.
   */
  function tellingOverlayOfChanges<T>(change: () => T): T {
    const before = overlayText();
    const result = change();
    if (overlayText() !== before) broadcastPlayingTracks();
    return result;
  }

  type OverlayCall = 'playing' | 'recording';

  /**
   * What the overlay is told after starting, stopping or resetting a recording, whoever
   * asked (a button or a remote command): the given calls, one after the other, with the
   * state as it stands. A failed call ends the rest and leaves the console line named.
   * Resolves to whether every call went out; never rejects.
   */
  async function tellOverlay(calls: OverlayCall[], failureLine: string): Promise<boolean> {
    try {
      for (const call of calls) {
        if (call === 'playing') {
          await sendPlayingTracks();
        } else {
          await invoke('broadcast_recording_status', { isRecording: isRecording.value });
        }
      }
      return true;
    } catch (error) {
      console.warn(failureLine, error);
      return false;
    }
  }

  /**
   * Runs a change that may replace or drop tracks without broadcasting by itself,
   * then tells the overlay if a track it was shown playing no longer plays, so that
   * it never keeps showing a track that is gone or stopped.
   */
  function keepingOverlayTrue(change: () => void): void {
    const before = playingTracks.value.map((t) => t.id);
    change();
    const now = new Set(playingTracks.value.map((t) => t.id));
    if (before.some((id) => !now.has(id))) broadcastPlayingTracks();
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

  function removeTrack(id: string): void {
    // Stopped first, like a press of its stop button: its play closes and the overlay drops it.
    stopPlaying(id);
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

  // ---- play state

  function startPlaying(id: string): void {
    const track = findTrack(id);
    if (!track || track.isPlaying) return;
    track.isPlaying = true;
    track.playHistory.push({ startedAt: nowIso() });
    stamp();
    void uiLogger.action('TRACK', 'Start playing', `${titleOrUntitled(track)} on deck ${track.deckId}`);
    broadcastPlayingTracks();
  }

  function stopPlaying(id: string): void {
    const track = findTrack(id);
    if (!track || !track.isPlaying) return;
    track.isPlaying = false;
    const last = track.playHistory[track.playHistory.length - 1];
    if (last && last.endedAt === undefined) last.endedAt = nowIso();
    stamp();
    void uiLogger.action('TRACK', 'Stop playing', `${titleOrUntitled(track)} on deck ${track.deckId}`);
    broadcastPlayingTracks();
  }

  function toggleDeck(deckId: string): void {
    const tracks = getTracksByDeck(deckId);
    if (tracks.length === 0) return;
    const playing = tracks.find((t) => t.isPlaying);
    if (playing) {
      stopPlaying(playing.id);
      return;
    }
    const next = tracks.find((t) => t.playHistory.length === 0) ?? tracks[0];
    startPlaying(next.id);
  }

  // ---- file life cycle

  function endReplayQuietly(): void {
    isReplaying.value = false;
    stopTicker();
    replayStartTime.value = null;
    activeTrackIds.value = new Set();
  }

  function resetDocument(record: Playlist, path: string | null): void {
    documentGeneration += 1;
    playlist.value = record;
    currentFilePath.value = path;
    isDirty.value = false;
  }

  function loadPlaylist(record: Playlist, path?: string | null): void {
    // Checked before anything changes: a failing load leaves the current document as it was.
    if (!isPlaylistShaped(record)) throw new TypeError('Invalid playlist: tracks and their play history must be lists');
    keepingOverlayTrue(() => resetDocument(cloneJson(record), path ? path : null));
    if (Array.isArray(record.decks) && record.decks.length > 0) config.setDecks(record.decks);
    isRecording.value = false;
    recordingStartTime.value = record.recordingStartTime ?? null;
    recordingEndTime.value = record.recordingEndTime ?? null;
    showSummary.value = false;
    endReplayQuietly();
    clearUndoHistory();
    savedSnapshot = takeSnapshot();
    const deckCount = Array.isArray(record.decks) ? record.decks.length : 0;
    void uiLogger.action(
      'PLAYLIST',
      'Load playlist',
      `${record.name} (${record.tracks.length} tracks, ${deckCount} decks)`,
    );
  }

  /**
   * Loads work recovered from the autosave. It is in no file yet, so it counts as
   * unsaved, and stays so through undo and redo until it is saved.
   */
  function loadRecoveredPlaylist(record: Playlist, path: string | null): void {
    loadPlaylist(record, path);
    savedSnapshot = null;
    isDirty.value = true;
  }

  function newPlaylist(): void {
    keepingOverlayTrue(() => resetDocument(createEmptyPlaylist(), null));
    isRecording.value = false;
    recordingStartTime.value = null;
    recordingEndTime.value = null;
    showSummary.value = false;
    endReplayQuietly();
    clearUndoHistory();
    savedSnapshot = takeSnapshot();
    void uiLogger.action('PLAYLIST', 'New playlist', 'Created empty playlist');
  }

  /** Taken just before a save starts: which document, in which state, is being written. */
  function saveMark(): SaveMark {
    return { generation: documentGeneration, snapshot: takeSnapshot() };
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

  // Saves run one at a time, in the order asked: the Save button and a remote save
  // never write the playlist file at the same time.
  let saveQueue: Promise<unknown> = Promise.resolve();
  const savesPending = ref(0);
  const isSaving = computed(() => savesPending.value > 0);

  async function writeToFile(askForPath: boolean): Promise<string | null> {
    const path = currentFilePath.value;
    if (!path && !askForPath) return null;
    const mark = saveMark();
    const written = await usePersistence().savePlaylist(getPlaylistForSave(), path ? path : null);
    if (!written) return null;
    markSaved(written, mark);
    return written;
  }

  /**
   * Writes the save form of the playlist to its file and marks what was written as
   * saved: the one save path of the Save button and of the remote save. Without a file
   * path it asks with the save dialog when `askForPath`, and otherwise writes nothing.
   * Resolves to the path written, or null when nothing was written; rejects with the
   * write's error.
   */
  function save({ askForPath }: { askForPath: boolean }): Promise<string | null> {
    savesPending.value += 1;
    const run = saveQueue.then(() => writeToFile(askForPath));
    saveQueue = run.catch(() => undefined);
    void run.then(
      () => (savesPending.value -= 1),
      () => (savesPending.value -= 1),
    );
    return run;
  }

  /** A copy of the playlist in which the tracks a running replay lit are not playing: they never really played. */
  function withoutReplayLights(record: Playlist): Playlist {
    if (activeTrackIds.value.size === 0) return record;
    return { ...record, tracks: record.tracks.map((t) => (activeTrackIds.value.has(t.id) ? { ...t, isPlaying: false } : t)) };
  }

  function getPlaylistForSave(): Playlist {
    const copy = cloneJson(withoutReplayLights(playlist.value));
    copy.version = APP_VERSION;
    copy.updatedAt = nowIso();
    copy.decks = cloneJson(config.decks);
    return canonicalPlaylist(copy);
  }

  /**
   * A copy of the playlist as the autosave writes it. A copy, because the write is
   * handed on and ends later: edits made meanwhile must neither reach it half-way
   * nor be changed by it.
   */
  function getPlaylistForAutosave(): Playlist {
    return cloneJson(withoutReplayLights(playlist.value));
  }

  // ---- recording

  function clearAllPlays(): void {
    for (const track of playlist.value.tracks) {
      track.playHistory = [];
      track.isPlaying = false;
    }
  }

  function setRecordingTimes(start: number | null, end: number | null): void {
    recordingStartTime.value = start;
    recordingEndTime.value = end;
    playlist.value.recordingStartTime = start;
    playlist.value.recordingEndTime = end;
  }

  /** Resolves to whether the overlay was told (see `tellOverlay`). */
  function startRecording(): Promise<boolean> {
    pushUndoBeforeWipe();
    clearAllPlays();
    const now = Date.now();
    isRecording.value = true;
    recordingPausedAt.value = null;
    setRecordingTimes(now, null);
    // The summary of the wiped session has nothing left to show, nor a button back.
    showSummary.value = false;
    isDirty.value = true;
    void uiLogger.action('RECORDING', 'Start recording', `Mix: ${playlist.value.name}`);
    return tellOverlay(['recording', 'playing'], 'Failed to broadcast recording status:');
  }

  function requestStopRecording(): void {
    recordingPausedAt.value = Date.now();
  }

  function cancelStopRecording(): void {
    recordingPausedAt.value = null;
  }

  /** Resolves to whether the overlay was told (see `tellOverlay`); nothing is told without a pending stop. */
  function confirmStopRecording(): Promise<boolean> {
    const pausedAt = recordingPausedAt.value;
    if (pausedAt === null) return Promise.resolve(true);
    const pausedIso = isoFromEpochMs(pausedAt);
    for (const track of playlist.value.tracks) {
      if (!track.isPlaying) continue;
      track.isPlaying = false;
      const last = track.playHistory[track.playHistory.length - 1];
      if (last && last.endedAt === undefined) last.endedAt = pausedIso;
    }
    isRecording.value = false;
    recordingPausedAt.value = null;
    setRecordingTimes(recordingStartTime.value, pausedAt);
    isDirty.value = true;
    // Without a start (remote stop while idle, reset during the confirmation) the length is unknown: 0.
    const start = recordingStartTime.value;
    const seconds = start === null ? 0 : Math.round((pausedAt - start) / 1000);
    void uiLogger.action('RECORDING', 'Stop recording', `Duration: ${seconds}s`);
    return tellOverlay(['recording', 'playing'], 'Failed to broadcast recording status:');
  }

  /** Resolves to whether the overlay was told (see `tellOverlay`). */
  function clearPlayHistory(): Promise<boolean> {
    pushUndoBeforeWipe();
    clearAllPlays();
    isRecording.value = false;
    setRecordingTimes(null, null);
    showSummary.value = false;
    isDirty.value = true;
    void uiLogger.action('RECORDING', 'Clear play history', `Mix: ${playlist.value.name}`);
    return tellOverlay(['playing', 'recording'], 'Failed to broadcast after reset:');
  }

  /**
   * Moves every play record by `delta` ms. Records whose times cannot be read are
   * left as they are. Returns false, changing nothing, when the delta is not a
   * finite number or a moved time would fall outside what ISO 8601 can write.
   */
  function shiftAllTracks(delta: number): boolean {
    if (!Number.isFinite(delta)) return false;
    if (recordingStartTime.value === null || delta === 0) return true;
    const shift = Math.round(delta);
    const updates: { record: PlayRecord; startedAt: string; endedAt?: string }[] = [];
    for (const track of playlist.value.tracks) {
      for (const record of track.playHistory) {
        const started = parseIsoTime(record.startedAt);
        const ended = record.endedAt === undefined ? undefined : parseIsoTime(record.endedAt);
        if (started === null || ended === null) continue;
        if (!isIsoRepresentable(started + shift)) return false;
        if (ended !== undefined && !isIsoRepresentable(ended + shift)) return false;
        updates.push({
          record,
          startedAt: isoFromEpochMs(started + shift),
          endedAt: ended === undefined ? undefined : isoFromEpochMs(ended + shift),
        });
      }
    }
    for (const { record, startedAt, endedAt } of updates) {
      record.startedAt = startedAt;
      if (endedAt !== undefined) record.endedAt = endedAt;
    }
    stamp();
    return true;
  }

  /** Sets the end of the recording window; refuses (false) a time that is not a finite, writable epoch. */
  function setRecordingEndTime(epochMs: number): boolean {
    if (!isIsoRepresentable(epochMs)) return false;
    setRecordingTimes(recordingStartTime.value, Math.round(epochMs));
    stamp();
    return true;
  }

  /** Rewrites one play record from offsets to the recording start; false when nothing could be written. */
  function updateTrackTimestamps(trackId: string, index: number, startOffset: number, endOffset: number): boolean {
    const track = findTrack(trackId);
    const start = recordingStartTime.value;
    if (!track || start === null) return false;
    const record = track.playHistory[index];
    if (!record) return false;
    const startedAt = start + Math.round(startOffset);
    const endedAt = start + Math.round(endOffset);
    if (!isIsoRepresentable(startedAt) || !isIsoRepresentable(endedAt)) return false;
    record.startedAt = isoFromEpochMs(startedAt);
    record.endedAt = isoFromEpochMs(endedAt);
    stamp();
    return true;
  }

  function toggleSummary(): void {
    showSummary.value = !showSummary.value;
  }

  // ---- replay

  function setTrackPlayingState(trackId: string, playing: boolean): void {
    const track = findTrack(trackId);
    if (track) track.isPlaying = playing;
  }

  function stopTicker(): void {
    if (replayTimer !== null) clearInterval(replayTimer);
    replayTimer = null;
  }

  function replayTick(): void {
    if (replayStartTime.value === null) return;
    currentReplayTime.value = Date.now() - replayStartTime.value;
    const before = activeTrackIds.value;
    const active = new Set(before);
    const changes = advanceReplay(trackEvents.value, active, currentReplayTime.value);
    for (const change of changes) setTrackPlayingState(change.trackId, change.playing);
    // A track played twice is put out for its first play and lit for its second on
    // every tick of the second: only a different set of lit tracks is news to the overlay.
    const litSetChanged = active.size !== before.size || [...active].some((id) => !before.has(id));
    if (litSetChanged) activeTrackIds.value = active;
    if (currentReplayTime.value >= totalDuration.value) {
      // The end sends its own (empty) list: one broadcast for this tick.
      stopReplay();
      return;
    }
    if (litSetChanged) broadcastPlayingTracks();
  }

  function startReplay(): void {
    isReplaying.value = true;
    replayStartTime.value = Date.now();
    currentReplayTime.value = 0;
    activeTrackIds.value = new Set();
    for (const track of playlist.value.tracks) track.isPlaying = false;
    stopTicker();
    replayTimer = setInterval(replayTick, REPLAY_TICK_MS);
  }

  function stopReplay(): void {
    isReplaying.value = false;
    replayStartTime.value = null;
    stopTicker();
    for (const id of activeTrackIds.value) setTrackPlayingState(id, false);
    activeTrackIds.value = new Set();
    for (const track of playlist.value.tracks) track.isPlaying = false;
    broadcastPlayingTracks();
  }

  return {
    // state
    playlist,
    isDirty,
    currentFilePath,
    isRecording,
    recordingStartTime,
    recordingEndTime,
    recordingPausedAt,
    showSummary,
    isReplaying,
    replayStartTime,
    currentReplayTime,
    activeTrackIds,
    // derived
    sortedTracks,
    playingTracks,
    mixName,
    canUndo,
    canRedo,
    hasPlayHistory,
    totalDuration,
    trackEvents,
    playheadPercent,
    getTracksByDeck,
    // edits
    setMixName,
    addTrack,
    updateTrack,
    removeTrack,
    reorderTracks,
    startPlaying,
    stopPlaying,
    toggleDeck,
    broadcastPlayingTracks,
    sendPlayingTracks,
    // file life cycle
    loadPlaylist,
    loadRecoveredPlaylist,
    newPlaylist,
    saveMark,
    markSaved,
    save,
    isSaving,
    getPlaylistForSave,
    getPlaylistForAutosave,
    undo,
    redo,
    // recording and replay
    startRecording,
    requestStopRecording,
    cancelStopRecording,
    confirmStopRecording,
    clearPlayHistory,
    shiftAllTracks,
    setRecordingEndTime,
    updateTrackTimestamps,
    toggleSummary,
    startReplay,
    stopReplay,
    setTrackPlayingState,
  };
});
