import { computed, ref } from 'vue';
import type { Playlist } from '../types';
import { t } from '../lib/i18n';
import { cloneJson } from '../lib/json-copy';
import { usePersistence } from '../lib/persistence';
import { nowIso } from '../lib/time';
import { APP_VERSION, useConfigStore } from './config';
import { canonicalPlaylist, sameSnapshot } from './playlist-model';
import type { PlaylistDocument, SaveMark } from './playlist-document';
import type { PlaylistReplay } from './playlist-replay';

// The save queue: the forms in which the playlist is written (saved and autosaved),
// and its saves, one at a time in the order asked, so that the Save button and a
// remote save never write the playlist file at the same time.

/** How long a write may go unanswered before the DJ is told and Save is free again. */
export const UNANSWERED_SAVE_MS = 10_000;

/** What the DJ is told of a write to `path` that has not answered in time. */
export function unfinishedSaveText(path: string): string {
  return t('saves.unfinishedText', { file: path, seconds: UNANSWERED_SAVE_MS / 1000 });
}

/** A save whose write has not answered in time; its text says so, naming the file. */
export class UnfinishedSave extends Error {
  constructor(readonly path: string) {
    super(unfinishedSaveText(path));
  }
}

/** What a finished write put in a file: which document, in which state, with which decks. */
interface Written {
  path: string;
  mark: SaveMark;
  decks: string;
}

export function usePlaylistSaves(doc: PlaylistDocument, replay: PlaylistReplay) {
  const config = useConfigStore();
  let saveQueue: Promise<unknown> = Promise.resolve();
  const savesPending = ref(0);
  const isSaving = computed(() => savesPending.value > 0);
  // Files whose write has outlived UNANSWERED_SAVE_MS and not answered yet: no other write
  // goes to them meanwhile (it would hang behind the first).
  const unanswered = new Set<string>();
  /** The file of the last save that did not answer in time, for the DJ's notice; null once seen. */
  const unfinishedSave = ref<string | null>(null);
  let lastWritten: Written | null = null;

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

  function decksText(): string {
    return JSON.stringify(config.decks);
  }

  /**
   * True when `path` already holds this document as it stands, with these decks: the last
   * write went there and marked it saved, and nothing changed since. Cheap, without a
   * snapshot: a client may ask five times a second.
   */
  function holdsAlready(path: string): boolean {
    return (
      lastWritten !== null &&
      lastWritten.path === path &&
      doc.currentFilePath.value === path &&
      lastWritten.mark.generation === doc.generation() &&
      !doc.isDirty.value &&
      lastWritten.decks === decksText()
    );
  }

  function recordWrite(path: string, mark: SaveMark, decks: string): void {
    lastWritten = { path, mark, decks };
    doc.markSaved(path, mark);
  }

  /**
   * The answer of a write that came after its time: taken, but it marks the document
   * saved only if nothing changed since it was asked, and no save elsewhere came between.
   */
  function takeLateAnswer(path: string, mark: SaveMark, decks: string): void {
    unanswered.delete(path);
    const current = doc.saveMark();
    if (current.generation !== mark.generation || doc.currentFilePath.value !== path) return;
    if (!sameSnapshot(current.snapshot, mark.snapshot) || decks !== decksText()) return;
    recordWrite(path, mark, decks);
  }

  /** Waits for the write; past UNANSWERED_SAVE_MS rejects with UnfinishedSave, leaving the write to answer later. */
  async function inTime(write: Promise<unknown>, path: string, onLateAnswer: () => void): Promise<void> {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const late = new Promise<'late'>((resolve) => {
      timer = setTimeout(() => resolve('late'), UNANSWERED_SAVE_MS);
    });
    try {
      if ((await Promise.race([write, late])) !== 'late') return;
    } finally {
      clearTimeout(timer);
    }
    unanswered.add(path);
    unfinishedSave.value = path;
    write.then(onLateAnswer, () => unanswered.delete(path));
    throw new UnfinishedSave(path);
  }

  async function writeToFile(askForPath: boolean, skipIfUnchanged: boolean): Promise<string | null> {
    let path = doc.currentFilePath.value;
    if (path && unanswered.has(path)) {
      // The DJ chooses another place; a remote save has no one to ask.
      if (!askForPath) throw new UnfinishedSave(path);
      path = null;
    }
    if (!path && !askForPath) return null;
    if (path && skipIfUnchanged && holdsAlready(path)) return path;
    const mark = doc.saveMark();
    const persistence = usePersistence();
    const form = getPlaylistForSave();
    const target = path ? path : await persistence.choosePlaylistPath(form);
    if (!target) return null;
    const decks = decksText();
    await inTime(persistence.savePlaylist(form, target), target, () => takeLateAnswer(target, mark, decks));
    recordWrite(target, mark, decks);
    return target;
  }

  /**
   * Writes the save form of the playlist to its file and marks what was written as
   * saved: the one save path of the Save button and of the remote save. Without a file
   * path it asks with the save dialog when `askForPath`, and otherwise writes nothing;
   * the same when the file's last write has not answered yet. With `skipIfUnchanged`, a
   * file that already holds this very state is not written again. Resolves to the path
   * written (or already holding it), or null when nothing was written; rejects with the
   * write's error, or with UnfinishedSave once the write has gone unanswered too long.
   */
  function save({ askForPath, skipIfUnchanged = false }: { askForPath: boolean; skipIfUnchanged?: boolean }): Promise<string | null> {
    savesPending.value += 1;
    const run = saveQueue.then(() => writeToFile(askForPath, skipIfUnchanged));
    saveQueue = run.catch(() => undefined);
    void run.then(
      () => (savesPending.value -= 1),
      () => (savesPending.value -= 1),
    );
    return run;
  }

  function dismissUnfinishedSave(): void {
    unfinishedSave.value = null;
  }

  return { isSaving, save, unfinishedSave, dismissUnfinishedSave, getPlaylistForSave, getPlaylistForAutosave };
}
