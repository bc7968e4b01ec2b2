import type { AutosaveData, Config, LoadedConfig, Playlist } from '../types';
import { invoke, invokeLarge, openFileDialog, saveFileDialog, type DialogFilter } from './bridge';
import { checkedPlaylist, INVALID_PLAYLIST_FORMAT } from './playlist-shape';

// The interface's only road to files and stored settings. Every operation that
// fails writes its console line and hands the same error on to its caller.

export const URL_FETCH_TIMEOUT_MS = 15_000;
export const ONLY_HTTP_TEXT = 'Only HTTP and HTTPS URLs are supported';

const JSON_FILTER: DialogFilter = { name: 'JSON', extensions: ['json'] };

export function suggestedFileName(playlist: Pick<Playlist, 'name'>): string {
  return `${playlist.name ? playlist.name : 'playlist'}.json`;
}

async function logged<T>(failureLine: string, work: () => Promise<T>): Promise<T> {
  try {
    return await work();
  } catch (error) {
    console.error(failureLine, error);
    throw error;
  }
}

/** The save dialog for a playlist; resolves with the chosen path, or null when cancelled. */
function choosePlaylistPath(playlist: Pick<Playlist, 'name'>): Promise<string | null> {
  return saveFileDialog({ defaultPath: suggestedFileName(playlist), filters: [JSON_FILTER] });
}

/** A playlist file as a save left it: its path, and the version of the file written there. */
export interface SavedPlaylist {
  path: string;
  /** Given again by `playlistFileVersion` for as long as nothing else changes the file. */
  version: string;
}

async function savePlaylist(playlist: Playlist, path?: string | null): Promise<SavedPlaylist | null> {
  return logged('Failed to save playlist:', async () => {
    const target = path ? path : await choosePlaylistPath(playlist);
    if (!target) return null;
    // Its pictures can weigh tens of megabytes: its text is built in slices and sent from a worker.
    const version = await invokeLarge('save_playlist', { outer: 'playlist', record: playlist, listKey: 'tracks', rest: { path: target } });
    console.log('Playlist saved to:', target);
    return { path: target, version };
  });
}

/** The version of the playlist file at `path` as it stands, or null where there is no file. */
function playlistFileVersion(path: string): Promise<string | null> {
  return logged('Failed to look at playlist file:', () => invoke('playlist_file_version', { path }));
}

async function loadPlaylist(): Promise<{ playlist: Playlist; path: string } | null> {
  return logged('Failed to load playlist:', async () => {
    const path = await openFileDialog({ filters: [JSON_FILTER] });
    if (!path) return null;
    const playlist = await invoke('load_playlist', { path });
    console.log('Playlist loaded from:', path);
    return { playlist, path };
  });
}

function loadPlaylistFromPath(path: string): Promise<Playlist> {
  return logged('Failed to load playlist from path:', () => invoke('load_playlist', { path }));
}

async function fetchPlaylist(address: URL): Promise<Playlist> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), URL_FETCH_TIMEOUT_MS);
  try {
    const response = await fetch(address.href, { method: 'GET', signal: abort.signal });
    if (!response.ok) throw new Error(`HTTP error: ${response.status}`);
    const body: unknown = await response.json();
    const playlist = checkedPlaylist(body);
    if (playlist === null) throw new Error(INVALID_PLAYLIST_FORMAT);
    return playlist;
  } finally {
    clearTimeout(timer);
  }
}

async function loadPlaylistFromUrl(text: string): Promise<Playlist> {
  // A text that is not an absolute address throws the parser's own error here.
  const address = new URL(text);
  if (address.protocol !== 'http:' && address.protocol !== 'https:') throw new Error(ONLY_HTTP_TEXT);
  return logged('Failed to load playlist from URL:', () => fetchPlaylist(address));
}

async function saveConfig(config: Config): Promise<void> {
  await logged('Failed to save config:', () => invoke('save_config', { config }));
  console.log('Config saved');
}

async function loadConfig(): Promise<LoadedConfig> {
  const config = await logged('Failed to load config:', () => invoke('load_config'));
  console.log('Config loaded:', config);
  return config;
}

async function saveAutosave(playlist: Playlist, originalPath: string | null): Promise<void> {
  await logged('Failed to save autosave:', () =>
    invokeLarge('save_autosave', { outer: 'playlist', record: playlist, listKey: 'tracks', rest: { originalPath } }),
  );
  console.log('Autosave completed');
}

async function loadAutosave(): Promise<AutosaveData | null> {
  const data = await logged('Failed to load autosave:', () => invoke('load_autosave'));
  if (data) console.log('Autosave loaded:', data.savedAt, data.originalPath);
  return data ?? null;
}

async function deleteAutosave(): Promise<void> {
  await logged('Failed to delete autosave:', () => invoke('delete_autosave'));
  console.log('Autosave deleted');
}

export function usePersistence() {
  return {
    choosePlaylistPath,
    savePlaylist,
    playlistFileVersion,
    loadPlaylist,
    loadPlaylistFromPath,
    loadPlaylistFromUrl,
    saveConfig,
    loadConfig,
    saveAutosave,
    loadAutosave,
    deleteAutosave,
  };
}
