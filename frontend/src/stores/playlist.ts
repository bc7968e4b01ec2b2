import { defineStore } from 'pinia';
import type { Deck, Playlist, Track } from '../types';
import { cloneJson } from '../lib/json-copy';
import { uiLogger } from '../lib/logger';
import { useConfigStore } from './config';
import { createEmptyPlaylist, createTrack } from './playlist-model';
import { usePlaylistDocument, type TrackChanges } from './playlist-document';
import { usePlayingOverlay } from './playlist-overlay';
import { usePlaylistRecording } from './playlist-recording';
import { usePlaylistReplay } from './playlist-replay';
import { usePlaylistSaves } from './playlist-saves';

// The playlist store: the interface's one owner of the playlist being edited. Each
// role lives in a module of its own, put together here:
//   playlist-document.ts   the document, its edits and play state, undo history, saved state
//   playlist-overlay.ts    what the overlay hears of it, and when
//   playlist-saves.ts      the save queue and the forms written
//   playlist-recording.ts  the recording and the corrections of its times
//   playlist-replay.ts     the replay: its ticker and the tracks it lit
//   playlist-model.ts      the records and pure computations
// This file holds what joins them: which changes the overlay hears of, and the
// moves between documents (open, recover, new), which reset every role.

export { createEmptyPlaylist, createTrack };
export { COALESCE_WINDOW_MS, MAX_UNDO_SNAPSHOTS, type SaveMark, type TrackChanges } from './playlist-document';
export { CARD_UPDATE_INTERVAL_MS } from './playlist-overlay';
export { REPLAY_TICK_MS } from './playlist-replay';
export { UNANSWERED_SAVE_MS, UnfinishedSave } from './playlist-saves';

function isPlaylistShaped(record: unknown): record is Playlist {
  const tracks = (record as Playlist | null)?.tracks;
  return (
    Array.isArray(tracks) &&
    tracks.every((t) => typeof t === 'object' && t !== null && Array.isArray((t as Track).playHistory))
  );
}

export const usePlaylistStore = defineStore('playlist', () => {
  const config = useConfigStore();
  const doc = usePlaylistDocument();
  const overlay = usePlayingOverlay(doc.playlist);
  const replay = usePlaylistReplay(doc, overlay);
  const recording = usePlaylistRecording(doc, overlay);
  const saves = usePlaylistSaves(doc, replay);

  // ---- what the overlay hears of edits and play state

  function updateTrack(id: string, changes: TrackChanges): void {
    overlay.tellingOverlayOfChanges(() => doc.updateTrack(id, changes));
  }

  function undo(): void {
    overlay.tellingOverlayOfChanges(() => doc.undo(replay.isLit));
  }

  function redo(): void {
    overlay.tellingOverlayOfChanges(() => doc.redo(replay.isLit));
  }

  function startPlaying(id: string): void {
    if (doc.startPlaying(id)) overlay.broadcastPlayingTracks();
  }

  function stopPlaying(id: string): void {
    if (doc.stopPlaying(id)) overlay.broadcastPlayingTracks();
  }

  function removeTrack(id: string): void {
    // Stopped first, like a press of its stop button: its play closes and the overlay drops it.
    stopPlaying(id);
    doc.removeTrack(id);
  }

  function toggleDeck(deckId: string): void {
    const tracks = doc.getTracksByDeck(deckId);
    if (tracks.length === 0) return;
    const playing = tracks.find((t) => t.isPlaying);
    if (playing) {
      stopPlaying(playing.id);
      return;
    }
    const next = tracks.find((t) => t.playHistory.length === 0) ?? tracks[0];
    startPlaying(next.id);
  }

  // ---- moves between documents

  /** Replaces the document and, when the record names its decks, the setup's decks with them. */
  function replaceDocument(record: Playlist, path: string | null, decks?: Deck[]): void {
    // The decks first, within the change: what the overlay is told of the new document names
    // each deck as the set does, never by an id the setup before it did not know.
    overlay.keepingOverlayTrue(() => {
      if (decks) config.setDecks(decks);
      doc.replace(record, path);
    });
  }

  function endSession(): void {
    recording.endQuietly();
    replay.endReplayQuietly();
  }

  function loadPlaylist(record: Playlist, path?: string | null): void {
    // Checked before anything changes: a failing load leaves the current document as it was.
    if (!isPlaylistShaped(record)) throw new TypeError('Invalid playlist: tracks and their play history must be lists');
    const decks = Array.isArray(record.decks) && record.decks.length > 0 ? record.decks : undefined;
    replaceDocument(cloneJson(record), path ? path : null, decks);
    endSession();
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
    doc.markUnsaved();
  }

  function newPlaylist(): void {
    replaceDocument(createEmptyPlaylist(), null);
    endSession();
    void uiLogger.action('PLAYLIST', 'New playlist', 'Created empty playlist');
  }

  return {
    // state
    playlist: doc.playlist,
    isDirty: doc.isDirty,
    currentFilePath: doc.currentFilePath,
    isRecording: recording.isRecording,
    recordingStartTime: doc.recordingStartTime,
    recordingEndTime: doc.recordingEndTime,
    recordingPausedAt: recording.recordingPausedAt,
    showSummary: recording.showSummary,
    isReplaying: replay.isReplaying,
    replayStartTime: replay.replayStartTime,
    currentReplayTime: replay.currentReplayTime,
    activeTrackIds: replay.activeTrackIds,
    // derived
    sortedTracks: doc.sortedTracks,
    playingTracks: doc.playingTracks,
    mixName: doc.mixName,
    canUndo: doc.canUndo,
    canRedo: doc.canRedo,
    hasPlayHistory: recording.hasPlayHistory,
    totalDuration: replay.totalDuration,
    trackEvents: replay.trackEvents,
    playheadPercent: replay.playheadPercent,
    getTracksByDeck: doc.getTracksByDeck,
    // edits
    setMixName: doc.setMixName,
    addTrack: doc.addTrack,
    updateTrack,
    removeTrack,
    reorderTracks: doc.reorderTracks,
    startPlaying,
    stopPlaying,
    toggleDeck,
    broadcastPlayingTracks: overlay.broadcastPlayingTracks,
    sendPlayingTracks: overlay.sendPlayingTracks,
    // file life cycle
    loadPlaylist,
    loadRecoveredPlaylist,
    newPlaylist,
    saveMark: doc.saveMark,
    markSaved: doc.markSaved,
    save: saves.save,
    isSaving: saves.isSaving,
    unfinishedSave: saves.unfinishedSave,
    dismissUnfinishedSave: saves.dismissUnfinishedSave,
    getPlaylistForSave: saves.getPlaylistForSave,
    getPlaylistForAutosave: saves.getPlaylistForAutosave,
    undo,
    redo,
    // recording and replay
    startRecording: recording.startRecording,
    requestStopRecording: recording.requestStopRecording,
    cancelStopRecording: recording.cancelStopRecording,
    confirmStopRecording: recording.confirmStopRecording,
    clearPlayHistory: recording.clearPlayHistory,
    shiftAllTracks: recording.shiftAllTracks,
    setRecordingEndTime: recording.setRecordingEndTime,
    updateTrackTimestamps: recording.updateTrackTimestamps,
    toggleSummary: recording.toggleSummary,
    startReplay: replay.startReplay,
    stopReplay: replay.stopReplay,
    setTrackPlayingState: replay.setTrackPlayingState,
  };
});
