import { computed, ref, toRaw } from 'vue';
import type { Playlist, Track } from '../types';
import { t } from '../lib/i18n';
import { usePersistence, type SavedPlaylist } from '../lib/persistence';
import { nowIso } from '../lib/time';
import { APP_VERSION, useConfigStore } from './config';
import { playlistWithTracks, sameSnapshot } from './playlist-model';
import type { PlaylistDocument, SaveMark } from './playlist-document';
import type { PlaylistReplay } from './playlist-replay';

// The save queue: the forms in which the playlist is written (saved and autosaved),
// and its saves, one at a time in the order asked, so that the Save button and a
// remote save never write the playlist file at the same time.

/** How long a write may go unanswered before the DJ is told and Save is free again. */
export const UNANSWERED_SAVE_MS = 10_000;

/**
 * Why a save wrote nothing it could answer for: its own write went unanswered past
 * UNANSWERED_SAVE_MS (`unanswered`), or an earlier write to the same file still has not
 * answered, so nothing else was sent there (`busy`).
 */
export type UnfinishedReason = 'unanswered' | 'busy';

/** What the DJ is told of a save to `path` that did not finish. */
export function unfinishedSaveText(path: string, reason: UnfinishedReason = 'unanswered'): string {
  if (reason === 'busy') return t('saves.busyFileText', { file: path });
  return t('saves.unfinishedText', { file: path, seconds: UNANSWERED_SAVE_MS / 1000 });
}

/** A save that did not finish; its text says why, naming the file. */
export class UnfinishedSave extends Error {
  constructor(
    readonly path: string,
    readonly reason: UnfinishedReason = 'unanswered',
  ) {
    super(unfinishedSaveText(path, reason));
  }
}

/** What the DJ's notice tells of: the file of a save that did not finish, and why. */
export interface UnfinishedNotice {
  path: string;
  reason: UnfinishedReason;
}

/**
 * What a finished write put in a file: which document, in which state, with which decks,
 * and the version of the file it left (null where the shell did not say).
 */
interface Written {
  path: string;
  mark: SaveMark;
  decks: string;
  version: string | null;
}

const LATE = Symbol('late');

/** The version a save answered, when the shell gave one. */
function versionOf(saved: SavedPlaylist | null): string | null {
  return saved && typeof saved.version === 'string' ? saved.version : null;
}

export function usePlaylistSaves(doc: PlaylistDocument, replay: PlaylistReplay) {
  const config = useConfigStore();
  let saveQueue: Promise<unknown> = Promise.resolve();
  const savesPending = ref(0);
  const isSaving = computed(() => savesPending.value > 0);
  // Files whose write has outlived UNANSWERED_SAVE_MS and not answered yet: no other write
  // goes to them meanwhile (it would hang behind the first).
  const unanswered = new Set<string>();
  /** The last save that did not finish, for the DJ's notice; null once seen. */
  const unfinishedSave = ref<UnfinishedNotice | null>(null);
  let lastWritten: Written | null = null;

  /**
   * Copies of the tracks in which those a running replay lit are not playing: they never
   * really played. The copies are frozen and kept while their tracks do not change, so a
   * form of 2,000 tracks costs a walk of the list.
   */
  function tracksWithoutReplayLights(): Track[] {
    const tracks = doc.trackCopies();
    if (replay.activeTrackIds.value.size === 0) return tracks;
    return tracks.map((t) => (replay.isLit(t.id) ? { ...t, isPlaying: false } : t));
  }

  function getPlaylistForSave(): Playlist {
    const { tracks: _, ...fields } = toRaw(doc.playlist.value);
    return playlistWithTracks({ ...fields, version: APP_VERSION, updatedAt: nowIso(), decks: config.decks }, tracksWithoutReplayLights());
  }

  /**
   * A copy of the playlist as the autosave writes it. A copy, because the write is
   * handed on and ends later: edits made meanwhile must neither reach it half-way
   * nor be changed by it.
   */
  function getPlaylistForAutosave(): Playlist {
    const { tracks: _, ...fields } = toRaw(doc.playlist.value);
    return playlistWithTracks(fields, tracksWithoutReplayLights());
  }

  function decksText(): string {
    return JSON.stringify(config.decks);
  }

  /**
   * Whether, in memory, the last write went to `path` and left it this document as it
   * stands, with these decks: it marked it saved and nothing changed since. Cheap, without
   * a snapshot: a client may ask five times a second.
   */
  function wroteAsItStands(path: string): boolean {
    return (
      lastWritten !== null &&
      lastWritten.path === path &&
      doc.currentFilePath.value === path &&
      lastWritten.mark.generation === doc.generation() &&
      !doc.isDirty.value &&
      lastWritten.decks === decksText()
    );
  }

  /**
   * True when `path` provably still holds this document as it stands: the last write left
   * it so, and the file is still the very file that write left (its version, which changes
   * when another program removes, empties, rewrites or replaces it). Anything less is written.
   */
  async function holdsAlready(path: string): Promise<boolean> {
    const written = lastWritten?.version ?? null;
    if (written === null || !wroteAsItStands(path)) return false;
    let now: string | null;
    try {
      now = await inTime(usePersistence().playlistFileVersion(path), path, () => unanswered.delete(path));
    } catch (error) {
      if (error instanceof UnfinishedSave) throw error;
      // A file that cannot be looked at is written: the write says what is wrong.
      return false;
    }
    return now === written && wroteAsItStands(path);
  }

  function recordWrite(path: string, mark: SaveMark, decks: string, version: string | null): void {
    lastWritten = { path, mark, decks, version };
    doc.markSaved(path, mark);
  }

  /**
   * The answer of a write that came after its time: taken, but it marks the document
   * saved only if nothing changed since it was asked, and no save elsewhere came between.
   */
  function takeLateAnswer(path: string, mark: SaveMark, decks: string, version: string | null): void {
    unanswered.delete(path);
    const current = doc.saveMark();
    if (current.generation !== mark.generation || doc.currentFilePath.value !== path) return;
    if (!sameSnapshot(current.snapshot, mark.snapshot) || decks !== decksText()) return;
    recordWrite(path, mark, decks, version);
  }

  /**
   * Waits for a call on the file at `path`; past UNANSWERED_SAVE_MS rejects with
   * UnfinishedSave, leaving the call to answer later, to `onLateAnswer`.
   */
  async function inTime<T>(call: Promise<T>, path: string, onLateAnswer: (answer: T) => void): Promise<T> {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const late = new Promise<typeof LATE>((resolve) => {
      timer = setTimeout(() => resolve(LATE), UNANSWERED_SAVE_MS);
    });
    try {
      const answer = await Promise.race([call, late]);
      if (answer !== LATE) return answer as T;
    } finally {
      clearTimeout(timer);
    }
    unanswered.add(path);
    unfinishedSave.value = { path, reason: 'unanswered' };
    call.then(onLateAnswer, () => unanswered.delete(path));
    throw new UnfinishedSave(path);
  }

  /** Refuses a save to a file whose earlier write has not answered: another would hang behind it. */
  function refuseBusy(path: string): never {
    unfinishedSave.value = { path, reason: 'busy' };
    throw new UnfinishedSave(path, 'busy');
  }

  async function writeToFile(askForPath: boolean, skipIfUnchanged: boolean): Promise<string | null> {
    let path = doc.currentFilePath.value;
    if (path && unanswered.has(path)) {
      // The DJ chooses another place; a remote save has no one to ask.
      if (!askForPath) throw new UnfinishedSave(path);
      path = null;
    }
    if (!path && !askForPath) return null;
    if (path && skipIfUnchanged && (await holdsAlready(path))) return path;
    const mark = doc.saveMark();
    const persistence = usePersistence();
    const form = getPlaylistForSave();
    const target = path ? path : await persistence.choosePlaylistPath(form);
    if (!target) return null;
    if (unanswered.has(target)) refuseBusy(target);
    const decks = decksText();
    const saved = await inTime(persistence.savePlaylist(form, target), target, (late) =>
      takeLateAnswer(target, mark, decks, versionOf(late)),
    );
    recordWrite(target, mark, decks, versionOf(saved));
    return target;
  }

  /**
   * Writes the save form of the playlist to its file and marks what was written as
   * saved: the one save path of the Save button and of the remote save. Without a file
   * path it asks with the save dialog when `askForPath`, and otherwise writes nothing;
   * the same when the file's last write has not answered yet. With `skipIfUnchanged`, a
   * file that already holds this very state is not written again. Resolves to the path
   * written (or already holding it), or null when nothing was written; rejects with the
   * write's error, or with UnfinishedSave once the write has gone unanswered too long, or
   * at once when the DJ chose a file whose earlier write has not answered.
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
