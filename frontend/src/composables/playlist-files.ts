import { computed, ref } from 'vue';
import { useConfigStore } from '../stores/config';
import { usePlaylistStore } from '../stores/playlist';
import { useAutosave } from './autosave';
import { useSettingsSaves } from './settings-saves';
import { UnfinishedSave } from '../stores/playlist';
import { usePersistence } from '../lib/persistence';
import type { Playlist } from '../types';

// The playlist editor's file actions: the manual save, a new playlist, and the opens
// from the computer, the recent list and an address.

export const SAVE_FAILED_ALERT = 'Erreur lors de la sauvegarde';
export const LOAD_FAILED_ALERT = 'Erreur lors du chargement';

/** What replaces the playlist: the title of the question asked before unsaved work is dropped. */
export type ReplaceAction = 'new' | 'open';

/** Asks whether unsaved work (or a running recording) may be dropped; true to go on. */
export type AskToReplace = (action: ReplaceAction) => Promise<boolean>;

export interface AddressOpen {
  /** The playlist was opened. */
  opened: boolean;
  /** Translation key of the address error to show, or null. */
  error: string | null;
}

export function usePlaylistFiles(askToReplace: AskToReplace = async () => true) {
  const playlistStore = usePlaylistStore();
  const configStore = useConfigStore();
  const persistence = usePersistence();
  const { clearAutosave, awaitedByClose } = useAutosave();
  const settings = useSettingsSaves();
  const saving = computed(() => playlistStore.isSaving);
  const loading = ref(false);

  // Asked after a file was read, just before it replaces the playlist: a read that
  // fails never asks, and nothing is lost while the question is open.
  async function mayReplace(action: ReplaceAction): Promise<boolean> {
    if (!playlistStore.isDirty && !playlistStore.isRecording) return true;
    return askToReplace(action);
  }

  async function guarded(work: () => Promise<void>): Promise<void> {
    if (loading.value) return;
    loading.value = true;
    try {
      await work();
    } finally {
      loading.value = false;
    }
  }

  function save(): Promise<void> {
    // A press while any save runs (the button's own or a remote one) does nothing.
    if (playlistStore.isSaving) return Promise.resolve();
    // A close waits for it to its end: the file written, then the autosave removed.
    return awaitedByClose(saveToFile());
  }

  async function saveToFile(): Promise<void> {
    let path: string | null;
    try {
      path = await playlistStore.save({ askForPath: true });
    } catch (error) {
      console.error('Save failed:', error);
      // A save that has not answered is told by its own notice, naming the file.
      if (!(error instanceof UnfinishedSave)) window.alert(SAVE_FAILED_ALERT);
      return;
    }
    if (!path) return;
    // The playlist is saved whatever becomes of the settings: their state is told apart.
    configStore.addRecentPlaylist(path);
    await settings.saveSettings('recent');
    await clearAutosave();
  }

  async function newPlaylist(): Promise<void> {
    if (await mayReplace('new')) playlistStore.newPlaylist();
  }

  function openFromComputer(): Promise<void> {
    return guarded(async () => {
      let path: string;
      try {
        const result = await persistence.loadPlaylist();
        if (!result || !(await mayReplace('open'))) return;
        playlistStore.loadPlaylist(result.playlist, result.path);
        path = result.path;
      } catch (error) {
        console.error('Load failed:', error);
        window.alert(LOAD_FAILED_ALERT);
        return;
      }
      // The playlist is open whatever becomes of the settings: their state is told apart.
      configStore.addRecentPlaylist(path);
      await settings.saveSettings('recent');
    });
  }

  /** Reads a recent path and opens it; the recent list and the configuration stay as they are. True once opened. */
  async function openRecentPath(path: string): Promise<boolean> {
    let playlist: Playlist;
    try {
      playlist = await persistence.loadPlaylistFromPath(path);
      if (!(await mayReplace('open'))) return false;
      playlistStore.loadPlaylist(playlist, path);
      return true;
    } catch (error) {
      console.error('Load recent failed:', error);
      window.alert(LOAD_FAILED_ALERT);
      return false;
    }
  }

  function openMostRecent(): Promise<void> {
    const path = configStore.recentPlaylists[0];
    if (path === undefined) return Promise.resolve();
    return guarded(async () => {
      await openRecentPath(path);
    });
  }

  /**
   * Opens a playlist from an address, without a file path: the next save asks where.
   * `loadStarted` is called when the request goes out, so that an earlier error can go then.
   */
  async function openFromAddress(text: string, loadStarted: () => void = () => undefined): Promise<AddressOpen> {
    const address = text.trim();
    if (!address || !URL.canParse(address)) return { opened: false, error: 'track.invalidUrl' };
    const outcome: AddressOpen = { opened: false, error: null };
    await guarded(async () => {
      loadStarted();
      try {
        const playlist = await persistence.loadPlaylistFromUrl(address);
        if (!(await mayReplace('open'))) return;
        playlistStore.loadPlaylist(playlist);
        outcome.opened = true;
      } catch (error) {
        console.error('Load from URL failed:', error);
        outcome.error = 'playlist.invalidPlaylistUrl';
      }
    });
    return outcome;
  }

  return { save, newPlaylist, openFromComputer, openMostRecent, openRecentPath, openFromAddress, saving, loading };
}
