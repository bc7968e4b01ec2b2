import type { AutosaveData, Playlist } from '../types';
import { cloneJson } from './json-copy';
import { isIsoRepresentable, isoFromEpochMs, parseIsoTime } from './time';

// Turning a found autosave back into the playlist to load: a recording that was
// still running when the session ended is closed at the moment of the autosave.

function latestKnownTime(playlist: Playlist): number | null {
  let latest = playlist.recordingStartTime ?? null;
  for (const track of playlist.tracks) {
    for (const record of track.playHistory) {
      for (const text of [record.startedAt, record.endedAt]) {
        const time = parseIsoTime(text);
        if (time !== null && (latest === null || time > latest)) latest = time;
      }
    }
  }
  return latest;
}

/** A copy of the autosaved playlist, with a recording left running ended at `savedAt`. */
export function recoveredPlaylist(data: AutosaveData): Playlist {
  const playlist = cloneJson(data.playlist);
  const leftRunning =
    playlist.recordingStartTime !== undefined &&
    playlist.recordingStartTime !== null &&
    (playlist.recordingEndTime === undefined || playlist.recordingEndTime === null);
  if (!leftRunning) return playlist;

  // A save time that cannot be read (a hand-edited file) falls back to the last
  // time the playlist itself knows, so the recording still gets an end.
  const savedAtMs = parseIsoTime(data.savedAt);
  const end = savedAtMs ?? latestKnownTime(playlist);
  if (end === null) return playlist;
  playlist.recordingEndTime = end;
  const endText = savedAtMs !== null || !isIsoRepresentable(end) ? data.savedAt : isoFromEpochMs(end);
  for (const track of playlist.tracks) {
    if (!track.isPlaying) continue;
    track.isPlaying = false;
    const last = track.playHistory[track.playHistory.length - 1];
    if (last && (last.endedAt === undefined || last.endedAt === null)) last.endedAt = endText;
  }
  return playlist;
}

/** The file name shown for the original path: the text after the last slash or backslash, or the whole path. */
export function displayFileName(path: string): string {
  const name = path.split(/[/\\]/).pop() ?? '';
  return name === '' ? path : name;
}
