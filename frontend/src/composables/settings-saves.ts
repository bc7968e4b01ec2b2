import { defineStore } from 'pinia';
import { ref } from 'vue';
import { useConfigStore } from '../stores/config';
import { errorText } from '../lib/bridge';
import { usePersistence } from '../lib/persistence';

// Saves of the settings, and what the DJ hears when one fails. A save that follows a
// playlist's save or open (its recent list) is told nobody: the playlist's action says
// its own result, and the start notice has said why the settings are held back. A
// setting the DJ changed that could not be saved is told as a failed autosave is: the
// first failure of a run of them shows its cause, the failures after it only reach the
// console, and the next save that lands ends the run and takes the notice away.

/** Why the settings are saved: a setting the DJ changed, or the recent list after a playlist's save or open. */
export type SettingsSaveCause = 'change' | 'recent';

export const useSettingsSaves = defineStore('settingsSaves', () => {
  /** The cause of the failed save to tell the DJ, until the notice is closed. */
  const notSaved = ref<string | null>(null);
  let failing = false;

  /** Stores the settings as they stand; resolves to whether they were stored. */
  async function saveSettings(cause: SettingsSaveCause): Promise<boolean> {
    try {
      await usePersistence().saveConfig(useConfigStore().config);
      failing = false;
      notSaved.value = null;
      return true;
    } catch (error) {
      if (cause === 'change' && !failing) {
        failing = true;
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
