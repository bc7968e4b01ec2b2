import { defineStore } from 'pinia';
import { computed, effectScope, ref, watch, type EffectScope } from 'vue';
import { useConfigStore } from '../stores/config';
import { usePlaylistStore } from '../stores/playlist';
import { sameSnapshot } from '../stores/playlist-model';
import type { SaveMark } from '../stores/playlist-document';
import { errorText, onCloseRequested } from '../lib/bridge';
import { coalesced } from '../lib/coalesce';
import { uiLogger } from '../lib/logger';
import { usePersistence } from '../lib/persistence';
import { buildInOnePass } from '../lib/sliced-json';

// The page-wide autosave: a repeating timer that writes the changed playlist to
// autosave.json, an immediate write when the playlist becomes changed, the
// removal of the file after a manual save that left nothing unsaved, and, when the
// window closes, the handover of whatever is unsaved. One state for the whole page, whatever
// number of components call `useAutosave`; it lives in the page's Pinia, so a fresh
// Pinia starts without a timer, a watch or a write in flight.

const CATEGORY = 'AUTOSAVE';

/** The longest delay a timer takes; a longer one overflows and fires at once, again and again. */
export const MAX_TIMER_DELAY_MS = 2_147_483_647;

function intervalSeconds(): number {
  const value = useConfigStore().autoSaveInterval as unknown;
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

async function writeAutosave(): Promise<void> {
  const store = usePlaylistStore();
  if (!store.isDirty) return;
  const mark = store.saveMark();
  try {
    await usePersistence().saveAutosave(store.getPlaylistForAutosave(), store.currentFilePath ?? null);
    void uiLogger.info(CATEGORY, 'Autosave completed');
    useAutosaveService().autosaveLanded(mark);
  } catch (error) {
    void uiLogger.error(CATEGORY, 'Autosave failed', errorText(error));
    useAutosaveService().autosaveFailed(errorText(error));
  }
}

async function removeAutosave(): Promise<void> {
  useAutosaveService().autosaveRemoved();
  try {
    await usePersistence().deleteAutosave();
    void uiLogger.info(CATEGORY, 'Autosave cleared after manual save');
  } catch (error) {
    void uiLogger.warning(CATEGORY, 'Failed to clear autosave', errorText(error));
  }
}

const useAutosaveService = defineStore('autosave', () => {
  let timer: ReturnType<typeof setInterval> | null = null;
  let initialized = false;
  let watches: EffectScope | null = null;
  let stopCloseWrite: (() => void) | null = null;
  // A manual save has ended and asked for the file to go.
  let removalAsked = false;
  // At most one save_autosave or delete_autosave call in flight, so that they land in
  // the order asked; one that falls due meanwhile runs once after it, with the
  // playlist as it then stands.
  const writes = coalesced(async () => {
    const removing = removalAsked;
    removalAsked = false;
    // Decided as the call goes out: a playlist changed since what the save wrote (an
    // edit or a play made while it ran) keeps its only copy on disk, written now.
    if (removing && !usePlaylistStore().isDirty) await removeAutosave();
    else await writeAutosave();
  });
  // What the window tells of failed autosaves: the first failure of a run of them shows
  // its cause; the failures after it, every tick, only reach the log. The next autosave
  // that lands ends the run and takes the notice away.
  const failure = ref<string | null>(null);
  let failing = false;
  // Which state of which document autosave.json holds, as the last autosave that landed wrote
  // it; null when unknown or removed.
  let held: SaveMark | null = null;
  // The saves asked for (the Save button's, a control surface's), each until it has ended.
  const savesUnderWay = new Set<Promise<unknown>>();

  function autosaveFailed(cause: string): void {
    if (!failing) failure.value = cause;
    failing = true;
  }

  function autosaveLanded(mark: SaveMark): void {
    held = mark;
    failing = false;
    failure.value = null;
  }

  function autosaveRemoved(): void {
    held = null;
  }

  function closeFailure(): void {
    failure.value = null;
  }

  function performAutosave(): Promise<void> {
    if (!usePlaylistStore().isDirty) return Promise.resolve();
    return writes.request();
  }

  /** Keeps `save` (a save asked for, to its very end) among what a close waits for, until it settles. */
  function awaitedByClose<T>(save: Promise<T>): Promise<T> {
    savesUnderWay.add(save);
    const ended = () => savesUnderWay.delete(save);
    save.then(ended, ended);
    return save;
  }

  /** Writes the autosave unless autosave.json holds the playlist as it stands; an autosave under way lands first. */
  async function autosaveUnlessHeld(): Promise<void> {
    await writes.idle();
    const store = usePlaylistStore();
    if (!store.isDirty) return;
    const now = store.saveMark();
    if (held !== null && held.generation === now.generation && sameSnapshot(held.snapshot, now.snapshot)) return;
    await writes.request();
  }

  /**
   * The close: whatever is unsaved reaches the shell before the window goes. The texts being
   * built go on in one pass, as does every later one (nothing on screen needs to stay smooth
   * now). The saves asked for are waited for to their ends, and beside them, unless
   * autosave.json holds the playlist as it stands, the autosave is written: a save under way
   * may fail, or hang in a folder that stopped answering. Whatever the autosave interval,
   * which spares the disk while the DJ plays: at the close this is the work's only copy.
   */
  async function writeUnsavedForClose(): Promise<void> {
    buildInOnePass(true);
    await Promise.allSettled([autosaveUnlessHeld(), ...savesUnderWay]);
    // A save that failed left the playlist unsaved; one that ended has removed the autosave,
    // or written it again when the playlist changed while it wrote.
    await autosaveUnlessHeld();
  }

  function stopAutosaveTimer(): void {
    if (timer !== null) clearInterval(timer);
    timer = null;
  }

  function startAutosaveTimer(): void {
    stopAutosaveTimer();
    const seconds = intervalSeconds();
    timer = setInterval(() => void performAutosave(), Math.min(seconds * 1000, MAX_TIMER_DELAY_MS));
    void uiLogger.info(CATEGORY, `Autosave timer started (every ${seconds}s)`);
  }

  function initAutosave(): void {
    if (initialized) return;
    initialized = true;
    const config = useConfigStore();
    const playlist = usePlaylistStore();
    // Detached: the watches belong to the page, not to the component that asked.
    watches = effectScope(true);
    watches.run(() => {
      watch(
        () => config.autoSaveInterval,
        () => (intervalSeconds() > 0 ? startAutosaveTimer() : stopAutosaveTimer()),
        { immediate: true },
      );
      watch(
        () => playlist.isDirty,
        (dirty) => {
          if (dirty && intervalSeconds() > 0) void performAutosave();
          // Saved work leaves nothing to recover: the failure told of no longer matters.
          if (!dirty) closeFailure();
        },
      );
    });
    // Closing the window with unsaved work writes it first, so the next start offers all of it.
    stopCloseWrite = onCloseRequested(writeUnsavedForClose);
    void uiLogger.info(CATEGORY, 'Autosave system initialized');
  }

  /**
   * The end of a manual save: removes the autosave when the playlist is still exactly
   * what was saved, and otherwise writes it at once. In line with the autosave's
   * writes: one still in flight lands first, so it cannot bring the file back after
   * the removal.
   */
  function clearAutosave(): Promise<void> {
    removalAsked = true;
    return writes.request();
  }

  function teardown(): void {
    stopAutosaveTimer();
    watches?.stop();
    watches = null;
    stopCloseWrite?.();
    stopCloseWrite = null;
    buildInOnePass(false);
    initialized = false;
  }

  return {
    failure,
    autosaveFailed,
    autosaveLanded,
    autosaveRemoved,
    awaitedByClose,
    closeFailure,
    initAutosave,
    performAutosave,
    clearAutosave,
    startAutosaveTimer,
    stopAutosaveTimer,
    teardown,
  };
});

/** Ends the page's autosave when the application frame is torn down; `initAutosave` may then run again. */
export function teardownAutosave(): void {
  useAutosaveService().teardown();
}

/**
 * The cause of the failed autosave the window tells of, or null; `close` hides it until
 * an autosave has landed and another fails.
 */
export function useAutosaveFailure() {
  const service = useAutosaveService();
  return { failure: computed(() => service.failure), close: service.closeFailure };
}

export function useAutosave() {
  const service = useAutosaveService();
  return {
    initAutosave: service.initAutosave,
    performAutosave: service.performAutosave,
    clearAutosave: service.clearAutosave,
    awaitedByClose: service.awaitedByClose,
    startAutosaveTimer: service.startAutosaveTimer,
    stopAutosaveTimer: service.stopAutosaveTimer,
  };
}
