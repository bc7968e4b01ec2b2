import { computed, ref } from 'vue';
import type { Playlist } from '../types';
import { cloneJson } from '../lib/json-copy';
import { usePersistence } from '../lib/persistence';
import { nowIso } from '../lib/time';
import { APP_VERSION, useConfigStore } from './config';
import { canonicalPlaylist } from './playlist-model';
import type { PlaylistDocument } from './playlist-document';
import type { PlaylistReplay } from './playlist-replay';

// The save queue: the forms in which the playlist is written (saved and autosaved),
// and its saves, one at a time in the order asked, so that the Save button and a
// remote save never write the playlist file at the same time.

export function usePlaylistSaves(doc: PlaylistDocument, replay: PlaylistReplay) {
  const config = useConfigStore();
  let saveQueue: Promise<unknown> = Promise.resolve();
  const savesPending = ref(0);
  const isSaving = computed(() => savesPending.value > 0);

  /** A copy of the playlist in which the tracks a running replay lit are not playing: they never really played. */
  function withoutReplayLights(record: Playlist): Playlist {
    if (replay.activeTrackIds.value.size === 0) return record;
    return { ...record, tracks: record.tracks.map((t) => (replay.isLit(t.id) ? { ...t, isPlaying: false } : t)) };
  }

  function getPlaylistForSave(): Playlist {
    const copy = cloneJson(withoutReplayLights(doc.playlist.value));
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
    return cloneJson(withoutReplayLights(doc.playlist.value));
  }

  async function writeToFile(askForPath: boolean): Promise<string | null> {
    const path = doc.currentFilePath.value;
    if (!path && !askForPath) return null;
    const mark = doc.saveMark();
    const written = await usePersistence().savePlaylist(getPlaylistForSave(), path ? path : null);
    if (!written) return null;
    doc.markSaved(written, mark);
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

  return { isSaving, save, getPlaylistForSave, getPlaylistForAutosave };
}
