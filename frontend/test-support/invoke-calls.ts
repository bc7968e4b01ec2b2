import { defaultConfig } from '../src/contract';
import { invoke, listen } from '../src/lib/bridge';
import { playlistOf } from './playlists';

// Calls of `invoke` and `listen` as the command and event maps type them, for the type check
// only (never run). Each line after a `@ts-expect-error` marker must be refused: vue-tsc fails the
// build on a marker that no error follows, and invoke-calls.test.ts compiles this file without
// the markers and checks that exactly those lines are refused.

export async function refusedCalls(): Promise<void> {
  // @ts-expect-error a command the table does not have
  await invoke('load_playlists', { path: '/music/set.json' });
  // @ts-expect-error a parameter of the wrong type
  await invoke('load_playlist', { path: 42 });
  // @ts-expect-error a missing parameter
  await invoke('save_playlist', { path: '/music/set.json' });
  // @ts-expect-error no argument object for a command that has parameters
  await invoke('import_font');
  // @ts-expect-error a parameter the command does not take
  await invoke('delete_font', { filename: 'a.ttf', force: true });
  // @ts-expect-error arguments for a command without parameters
  await invoke('load_config', { path: '/music/config.json' });
  // @ts-expect-error a value outside the enumeration
  await invoke('save_config', { config: { ...defaultConfig, theme: 'sepia' } });
  // @ts-expect-error the answer is a playlist, not a text
  const name: string = await invoke('load_playlist', { path: '/music/set.json' });
  // @ts-expect-error the answer may be null
  const saved: string = (await invoke('load_autosave')).savedAt;
  // @ts-expect-error an event the native side does not raise
  await listen('ws:status', () => undefined);
  // @ts-expect-error a deck event carries no track
  await listen('ws:toggle-deck', (e) => console.log(e.payload.track_id));
  void name;
  void saved;
}

export async function acceptedCalls(): Promise<void> {
  const config = await invoke('load_config');
  await invoke('save_config', { config: { ...config, theme: 'dark' } });
  const playlist = await invoke('load_playlist', { path: '/music/set.json' });
  await invoke('save_autosave', { playlist });
  await invoke('save_autosave', { playlist: playlistOf([]), originalPath: null });
  await invoke('broadcast_save_result', { success: true, message: null });
  const recent: [string, string][] = await invoke('list_recent_playlists', { paths: ['/music/set.json'] });
  const fonts: string[] = (await invoke('list_fonts')).map((font) => font.filename);
  await listen('ws:play-track', (e) => console.log(e.payload.track_id.length));
  void recent;
  void fonts;
}
