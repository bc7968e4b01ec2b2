import { onMounted, onUnmounted, ref } from 'vue';
import { useConfigStore } from '../stores/config';
import { usePlaylistStore } from '../stores/playlist';
import { errorText } from '../lib/bridge';
import { uiLogger } from '../lib/logger';
import { usePersistence } from '../lib/persistence';
import { recoveredPlaylist } from '../lib/recovery';
import type { AutosaveData } from '../types';
import { teardownAutosave, useAutosave } from './autosave';

/**
 * The frame's start-up: the configuration, then either the recovery question for a
 * found autosave or the autosave timer. Owned by the frame for the whole run.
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

  async function startUp(): Promise<void> {
    try {
      try {
        configStore.loadConfig(await loadConfig());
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
        // The native side has set the unreadable file aside (the text says where): this
        // run autosaves as usual.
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

  return { loading, showRecovery, foundAutosave, recover, discard };
}
