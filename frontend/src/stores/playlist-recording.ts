import { computed, ref } from 'vue';
import type { PlayRecord } from '../types';
import { invoke } from '../lib/bridge';
import { uiLogger } from '../lib/logger';
import { isIsoRepresentable, isoFromEpochMs, parseIsoTime } from '../lib/time';
import type { PlaylistDocument } from './playlist-document';
import type { PlayingOverlay } from './playlist-overlay';

// The recording of a session: its start, its stop with the confirmation in between,
// the reset of the play history, the corrections of the recorded times, and whether
// the summary is shown. The recording window itself is part of the document.

type OverlayCall = 'playing' | 'recording';

export function usePlaylistRecording(doc: PlaylistDocument, overlay: PlayingOverlay) {
  const isRecording = ref(false);
  const recordingPausedAt = ref<number | null>(null);
  const showSummary = ref(false);

  const hasPlayHistory = computed(() => doc.playlist.value.tracks.some((t) => t.playHistory.length > 0));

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
          await overlay.sendPlayingTracks();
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

  function clearAllPlays(): void {
    for (const track of doc.playlist.value.tracks) {
      track.playHistory = [];
      track.isPlaying = false;
    }
  }

  /** Resolves to whether the overlay was told (see `tellOverlay`). */
  function startRecording(): Promise<boolean> {
    doc.pushUndoBeforeWipe();
    clearAllPlays();
    const now = Date.now();
    isRecording.value = true;
    recordingPausedAt.value = null;
    doc.setRecordingTimes(now, null);
    // The summary of the wiped session has nothing left to show, nor a button back.
    showSummary.value = false;
    doc.isDirty.value = true;
    void uiLogger.action('RECORDING', 'Start recording', `Mix: ${doc.playlist.value.name}`);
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
    for (const track of doc.playlist.value.tracks) {
      if (!track.isPlaying) continue;
      track.isPlaying = false;
      const last = track.playHistory[track.playHistory.length - 1];
      if (last && last.endedAt === undefined) last.endedAt = pausedIso;
    }
    isRecording.value = false;
    recordingPausedAt.value = null;
    doc.setRecordingTimes(doc.recordingStartTime.value, pausedAt);
    doc.isDirty.value = true;
    // Without a start (remote stop while idle, reset during the confirmation) the length is unknown: 0.
    const start = doc.recordingStartTime.value;
    const seconds = start === null ? 0 : Math.round((pausedAt - start) / 1000);
    void uiLogger.action('RECORDING', 'Stop recording', `Duration: ${seconds}s`);
    return tellOverlay(['recording', 'playing'], 'Failed to broadcast recording status:');
  }

  /** Resolves to whether the overlay was told (see `tellOverlay`). */
  function clearPlayHistory(): Promise<boolean> {
    doc.pushUndoBeforeWipe();
    clearAllPlays();
    isRecording.value = false;
    doc.setRecordingTimes(null, null);
    showSummary.value = false;
    doc.isDirty.value = true;
    void uiLogger.action('RECORDING', 'Clear play history', `Mix: ${doc.playlist.value.name}`);
    return tellOverlay(['playing', 'recording'], 'Failed to broadcast after reset:');
  }

  /**
   * Moves every play record by `delta` ms. Records whose times cannot be read are
   * left as they are. Returns false, changing nothing, when the delta is not a
   * finite number or a moved time would fall outside what ISO 8601 can write.
   */
  function shiftAllTracks(delta: number): boolean {
    if (!Number.isFinite(delta)) return false;
    if (doc.recordingStartTime.value === null || delta === 0) return true;
    const shift = Math.round(delta);
    const updates: { record: PlayRecord; startedAt: string; endedAt?: string }[] = [];
    for (const track of doc.playlist.value.tracks) {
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
    doc.stamp();
    return true;
  }

  /** Sets the end of the recording window; refuses (false) a time that is not a finite, writable epoch. */
  function setRecordingEndTime(epochMs: number): boolean {
    if (!isIsoRepresentable(epochMs)) return false;
    doc.setRecordingTimes(doc.recordingStartTime.value, Math.round(epochMs));
    doc.stamp();
    return true;
  }

  /** Rewrites one play record from offsets to the recording start; false when nothing could be written. */
  function updateTrackTimestamps(trackId: string, index: number, startOffset: number, endOffset: number): boolean {
    const track = doc.findTrack(trackId);
    const start = doc.recordingStartTime.value;
    if (!track || start === null) return false;
    const record = track.playHistory[index];
    if (!record) return false;
    const startedAt = start + Math.round(startOffset);
    const endedAt = start + Math.round(endOffset);
    if (!isIsoRepresentable(startedAt) || !isIsoRepresentable(endedAt)) return false;
    record.startedAt = isoFromEpochMs(startedAt);
    record.endedAt = isoFromEpochMs(endedAt);
    doc.stamp();
    return true;
  }

  function toggleSummary(): void {
    showSummary.value = !showSummary.value;
  }

  /** No recording runs and no summary shows: the document is being replaced. */
  function endQuietly(): void {
    const wasRecording = isRecording.value;
    isRecording.value = false;
    showSummary.value = false;
    // The server greets each client that connects with the status last sent: it must not
    // stay "recording" once no recording runs.
    if (wasRecording) void tellOverlay(['recording'], 'Failed to broadcast recording status:');
  }

  return {
    isRecording,
    recordingPausedAt,
    showSummary,
    hasPlayHistory,
    startRecording,
    requestStopRecording,
    cancelStopRecording,
    confirmStopRecording,
    clearPlayHistory,
    shiftAllTracks,
    setRecordingEndTime,
    updateTrackTimestamps,
    toggleSummary,
    endQuietly,
  };
}
