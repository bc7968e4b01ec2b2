import { onMounted, onUnmounted, ref } from 'vue';
import { useConfigStore } from '../stores/config';
import { usePlaylistStore } from '../stores/playlist';
import { errorText } from '../lib/bridge';
import { uiLogger } from '../lib/logger';
import { usePersistence } from '../lib/persistence';
import { recoveredPlaylist } from '../lib/recovery';
import { unreadableStoredFile, type UnreadableStoredFile } from '../lib/stored-files';
import type { AutosaveData, LoadedConfig } from '../types';
import { teardownAutosave, useAutosave } from './autosave';

/**
 * The frame's start-up: the configuration, then either the recovery question for a
 * found autosave or the autosave timer, and the stored files that could not be read, for
 * the window to tell. Owned by the frame for the whole run.
 */
export function useStartup() {
  const configStore = useConfigStore();
  const playlistStore = usePlaylistStore();
  const { loadConfig, loadAutosave, deleteAutosave } = usePersistence();
  const { initAutosave } = useAutosave();

  const loading = ref(true);
  const showRecovery = ref(false);
  const foundAutosave = ref<AutosaveData | null>(null);
  // Set while a recovery answer is being carried out, so a second click does nothing.
  const answering = ref(false);
  // The stored files whose load failed at start, told until the user closes the notice.
  const unreadableFiles = ref<UnreadableStoredFile[]>([]);

  async function startUp(): Promise<void> {
    const unreadable: UnreadableStoredFile[] = [];
    try {
      let loaded: { config: LoadedConfig } | null = null;
      try {
        loaded = { config: await loadConfig() };
      } catch (error) {
        unreadable.push(unreadableStoredFile('config', error));
        void uiLogger.error('CONFIG', 'Failed to load config, using defaults', errorText(error));
      }
      try {
        if (loaded !== null) configStore.loadConfig(loaded.config);
      } catch (error) {
        // The run goes on with the default configuration: recovery and autosave
        // must not depend on a readable configuration file.
        console.error('Failed to load config:', error);
        void uiLogger.error('CONFIG', 'Failed to load config, using defaults', errorText(error));
      }
      let found: AutosaveData | null = null;
      try {
        found = await loadAutosave();
      } catch (error) {
        // The native side has set the unreadable file aside (the text says where), or it
        // could not: either way this run autosaves as usual (which fails while something that
        // is not a file, a folder for example, stands in its place).
        unreadable.push(unreadableStoredFile('autosave', error));
        void uiLogger.warning('AUTOSAVE', 'Failed to load autosave, autosave starts afresh', errorText(error));
      }
      if (found) {
        foundAutosave.value = found;
        showRecovery.value = true;
      } else {
        initAutosave();
      }
    } catch (error) {
      console.error('Failed to load config:', error);
    } finally {
      unreadableFiles.value = unreadable;
      loading.value = false;
    }
  }

  function closeRecovery(): void {
    showRecovery.value = false;
    foundAutosave.value = null;
    answering.value = false;
    initAutosave();
  }

  async function recover(): Promise<void> {
    const found = foundAutosave.value;
    if (!found || answering.value) return;
    answering.value = true;
    try {
      playlistStore.loadRecoveredPlaylist(recoveredPlaylist(found), found.originalPath ? found.originalPath : null);
    } catch (error) {
      // The autosave is kept and the dialog stays: Discard remains the way on.
      console.error('Failed to recover session:', error);
      answering.value = false;
      return;
    }
    // The recovered work is unsaved and autosave.json is its only copy on disk: the
    // file stays until the work is saved or autosaved again.
    closeRecovery();
  }

  /** Removes the autosave and starts the autosave; a failed removal never keeps the dialog open. */
  async function discard(): Promise<void> {
    if (!foundAutosave.value || answering.value) return;
    answering.value = true;
    try {
      await deleteAutosave();
    } catch (error) {
      void uiLogger.warning('AUTOSAVE', 'Failed to delete autosave', errorText(error));
    }
    closeRecovery();
  }

  onMounted(startUp);
  onUnmounted(teardownAutosave);

  function closeUnreadableFiles(): void {
    unreadableFiles.value = [];
  }

  return { loading, showRecovery, foundAutosave, recover, discard, unreadableFiles, closeUnreadableFiles };
}
