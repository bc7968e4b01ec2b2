import { computed, ref } from 'vue';
import { advanceReplay, buildTrackEvents } from './playlist-model';
import type { PlaylistDocument } from './playlist-document';
import type { PlayingOverlay } from './playlist-overlay';

// The replay of a recorded session: a ticker that walks the play events of the
// recording window on the wall clock and lights the tracks that played at each
// moment (the lit set), telling the overlay whenever that set changes.

export const REPLAY_TICK_MS = 50;

export function usePlaylistReplay(doc: PlaylistDocument, overlay: PlayingOverlay) {
  const isReplaying = ref(false);
  const replayStartTime = ref<number | null>(null);
  const currentReplayTime = ref(0);
  const activeTrackIds = ref(new Set<string>());
  let replayTimer: ReturnType<typeof setInterval> | null = null;

  const totalDuration = computed(() =>
    doc.recordingStartTime.value !== null && doc.recordingEndTime.value !== null
      ? doc.recordingEndTime.value - doc.recordingStartTime.value
      : 0,
  );
  const trackEvents = computed(() => buildTrackEvents(doc.sortedTracks.value, doc.recordingStartTime.value));
  const playheadPercent = computed(() =>
    totalDuration.value === 0 ? 0 : (currentReplayTime.value / totalDuration.value) * 100,
  );

  function isLit(trackId: string): boolean {
    return activeTrackIds.value.has(trackId);
  }

  function setTrackPlayingState(trackId: string, playing: boolean): void {
    const track = doc.findTrack(trackId);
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
    if (litSetChanged) overlay.broadcastPlayingTracks();
  }

  function startReplay(): void {
    isReplaying.value = true;
    replayStartTime.value = Date.now();
    currentReplayTime.value = 0;
    activeTrackIds.value = new Set();
    for (const track of doc.playlist.value.tracks) track.isPlaying = false;
    stopTicker();
    replayTimer = setInterval(replayTick, REPLAY_TICK_MS);
  }

  function stopReplay(): void {
    isReplaying.value = false;
    replayStartTime.value = null;
    stopTicker();
    for (const id of activeTrackIds.value) setTrackPlayingState(id, false);
    activeTrackIds.value = new Set();
    for (const track of doc.playlist.value.tracks) track.isPlaying = false;
    overlay.broadcastPlayingTracks();
  }

  /** Ends a running replay without touching the tracks or the overlay: the document is being replaced. */
  function endReplayQuietly(): void {
    isReplaying.value = false;
    stopTicker();
    replayStartTime.value = null;
    activeTrackIds.value = new Set();
  }

  return {
    isReplaying,
    replayStartTime,
    currentReplayTime,
    activeTrackIds,
    totalDuration,
    trackEvents,
    playheadPercent,
    isLit,
    setTrackPlayingState,
    startReplay,
    stopReplay,
    endReplayQuietly,
  };
}

export type PlaylistReplay = ReturnType<typeof usePlaylistReplay>;
