import { defineStore } from 'pinia';
import { computed, effectScope, ref, watch, type EffectScope } from 'vue';
import { useConfigStore } from '../stores/config';
import { usePlaylistStore } from '../stores/playlist';
import { errorText, onCloseRequested } from '../lib/bridge';
import { coalesced } from '../lib/coalesce';
import { uiLogger } from '../lib/logger';
import { usePersistence } from '../lib/persistence';

// The page-wide autosave: a repeating timer that writes the changed playlist to
// autosave.json, an immediate write when the playlist becomes changed, and the
// removal of the file after a manual save that left nothing unsaved. One state for the whole page, whatever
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
  try {
    await usePersistence().saveAutosave(store.getPlaylistForAutosave(), store.currentFilePath ?? null);
    void uiLogger.info(CATEGORY, 'Autosave completed');
    useAutosaveService().autosaveLanded();
  } catch (error) {
    void uiLogger.error(CATEGORY, 'Autosave failed', errorText(error));
    useAutosaveService().autosaveFailed(errorText(error));
  }
}

async function removeAutosave(): Promise<void> {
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

  function autosaveFailed(cause: string): void {
    if (!failing) failure.value = cause;
    failing = true;
  }

  function autosaveLanded(): void {
    failing = false;
    failure.value = null;
  }

  function closeFailure(): void {
    failure.value = null;
  }

  function performAutosave(): Promise<void> {
    if (!usePlaylistStore().isDirty) return Promise.resolve();
    return writes.request();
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
    stopCloseWrite = onCloseRequested(() => (intervalSeconds() > 0 ? performAutosave() : undefined));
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
    initialized = false;
  }

  return {
    failure,
    autosaveFailed,
    autosaveLanded,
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
    startAutosaveTimer: service.startAutosaveTimer,
    stopAutosaveTimer: service.stopAutosaveTimer,
  };
}
