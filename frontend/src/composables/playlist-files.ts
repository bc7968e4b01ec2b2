import { ref } from 'vue';
import { useConfigStore } from '../stores/config';
import { usePlaylistStore } from '../stores/playlist';
import { useAutosave } from './autosave';
import { usePersistence } from '../lib/persistence';

// The manual save and the open from the computer, as the playlist editor runs them.

export const SAVE_FAILED_ALERT = 'Erreur lors de la sauvegarde';
export const LOAD_FAILED_ALERT = 'Erreur lors du chargement';

export function usePlaylistFiles() {
  const playlistStore = usePlaylistStore();
  const configStore = useConfigStore();
  const persistence = usePersistence();
  const { clearAutosave } = useAutosave();
  const saving = ref(false);
  const loading = ref(false);

  async function save(): Promise<void> {
    if (saving.value) return;
    saving.value = true;
    try {
      const mark = playlistStore.saveMark();
      const path = await persistence.savePlaylist(
        playlistStore.getPlaylistForSave(),
        playlistStore.currentFilePath ? playlistStore.currentFilePath : null,
      );
      if (!path) return;
      playlistStore.markSaved(path, mark);
      configStore.addRecentPlaylist(path);
      await persistence.saveConfig(configStore.config);
      await clearAutosave();
    } catch (error) {
      console.error('Save failed:', error);
      window.alert(SAVE_FAILED_ALERT);
    } finally {
      saving.value = false;
    }
  }

  async function openFromComputer(): Promise<void> {
    if (loading.value) return;
    loading.value = true;
    try {
      const result = await persistence.loadPlaylist();
      if (!result) return;
      playlistStore.loadPlaylist(result.playlist, result.path);
      configStore.addRecentPlaylist(result.path);
      await persistence.saveConfig(configStore.config);
    } catch (error) {
      console.error('Load failed:', error);
      window.alert(LOAD_FAILED_ALERT);
    } finally {
      loading.value = false;
    }
  }

  return { save, openFromComputer, saving, loading };
}
