import { defineStore } from 'pinia';
import { ref } from 'vue';
import { useConfigStore } from '../stores/config';
import { errorText } from '../lib/bridge';
import { usePersistence } from '../lib/persistence';

// Saves of the settings, and what the DJ hears when one fails. A save that follows a
// playlist's save or open (its recent list) is told nobody: the playlist's action says
// its own result, and the start notice has said why the settings are held back. A
// setting the DJ changed that could not be saved is told once a run, with the cause.

/** Why the settings are saved: a setting the DJ changed, or the recent list after a playlist's save or open. */
export type SettingsSaveCause = 'change' | 'recent';

export const useSettingsSaves = defineStore('settingsSaves', () => {
  /** The cause of the failed save to tell the DJ, until the notice is closed. */
  const notSaved = ref<string | null>(null);
  let told = false;

  /** Stores the settings as they stand; resolves to whether they were stored. */
  async function saveSettings(cause: SettingsSaveCause): Promise<boolean> {
    try {
      await usePersistence().saveConfig(useConfigStore().config);
      return true;
    } catch (error) {
      if (cause === 'change' && !told) {
        told = true;
        notSaved.value = errorText(error);
      }
      return false;
    }
  }

  function dismiss(): void {
    notSaved.value = null;
  }

  return { notSaved, saveSettings, dismiss };
});
