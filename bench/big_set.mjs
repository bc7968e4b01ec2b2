// What the window benches of large saves share: a DJ's set of 2,000 tracks with a picture
// each (about 64 MB), opened in the real window from a file, and a watch on the page's thread.
import { existsSync, mkdirSync, watch, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { isolatedHome } from '../tests/lib/webdriver.mjs';

export const store = "document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('playlist')";
export const configStore = "document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('config')";

/** A home of the bench's own, with the folder of the set's file and the configuration folder made. */
export function benchHome(prefix) {
  const { home, env, configDir } = isolatedHome(prefix);
  const sets = join(home, 'sets');
  mkdirSync(sets, { recursive: true });
  mkdirSync(configDir, { recursive: true });
  return { home, env, configDir, sets, setFile: join(sets, 'big.json'), autosaveFile: join(configDir, 'autosave.json') };
}

/**
 * Calls `landed(file)` each time the set's file or `autosave.json` of a home that `benchHome`
 * made is renamed into place, as a save ends; gives the function that stops the watches.
 */
export function watchRenames({ configDir, sets, setFile, autosaveFile }, landed) {
  const watches = [[sets, setFile], [configDir, autosaveFile]].map(([folder, file]) =>
    watch(folder, (event, name) => {
      if (event === 'rename' && join(folder, name ?? '') === file && existsSync(file)) landed(file);
    }));
  return () => watches.forEach((watching) => watching.close());
}

export function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

export const median = (values) => percentile([...values].sort((a, b) => a - b), 50);

// `trackCount` tracks on two decks, each with its own ~30 KB JPEG data URL (Base64 text).
export function bigSet(trackCount) {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  let seed = 1;
  const picture = () => {
    let text = '';
    for (let i = 0; i < 30_000; i++) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      text += alphabet[seed >>> 26];
    }
    return `data:image/jpeg;base64,${text}`;
  };
  return {
    id: 'bench', name: 'Big set', version: '1', createdAt: '2026-03-14T20:00:00.000Z', updatedAt: '2026-03-14T20:00:00.000Z',
    tracks: Array.from({ length: trackCount }, (_, i) => ({
      id: `t${i}`, title: `Track ${i}`, artist: 'Artist', deckId: i % 2 === 0 ? 'deck-1' : 'deck-2', order: i + 1,
      isPlaying: false, playHistory: [], imageBase64: picture(),
    })),
  };
}

// Writes the set to `file` and opens it in the window as the DJ's Open does.
export async function openSet(driver, set, file) {
  const text = JSON.stringify(set);
  writeFileSync(file, text);
  await driver.executeAsync(
    `const [path, done] = arguments;
     window.__TRACKLUME__.invoke('load_playlist', { path }).then((record) => { ${store}.loadPlaylist(record, path); done(true); });`,
    file,
  );
  return text.length;
}

// Starts a watch on the page's thread: a timer that runs again as soon as it may (every 4 ms,
// as nested timers are held), noting the longest gap between two of its turns since the last
// `takeLongestGap()`: a task that holds the thread that long keeps a click or a start waiting
// as long. Its clock is kept apart, so that a bench may stop the page's `performance.now`.
export async function watchPageThread(driver) {
  await driver.execute(`
    const now = performance.now.bind(performance);
    const watch = { last: now(), longest: 0 };
    const turn = () => { const t = now(); watch.longest = Math.max(watch.longest, t - watch.last); watch.last = t; setTimeout(turn, 0); };
    setTimeout(turn, 0);
    window.__takeLongestGap = () => { const longest = watch.longest; watch.longest = 0; return Math.round(longest); };`);
  return () => driver.execute('return window.__takeLongestGap();');
}
