// The recorded set the bench scripts open through the recovery question: a three-hour
// recording with 300 plays, one every 36 s, each 90 s long, taken in turn by 40 tracks;
// track i is on deck i mod 4. A longer list is filled up with tracks that were not played,
// every other one with a link.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const T0 = Date.UTC(2026, 2, 14, 21, 0, 0);
const HOURS_3 = 3 * 3_600_000;
const iso = (ms) => new Date(T0 + ms).toISOString();

/** The configuration and the autosave file of the set, in the given theme. */
export function threeHourSession(theme = 'dark', autoSaveInterval = 30, trackCount = 40) {
  const decks = [1, 2, 3, 4].map((n) => ({ id: `deck-${n}`, name: `Deck ${n}`, type: 'vinyl', order: n }));
  const tracks = Array.from({ length: 40 }, (_, i) => ({
    id: `t${i}`,
    title: `Track ${i + 1}`,
    artist: `Artist ${i % 7}`,
    deckId: decks[i % 4].id,
    order: i + 1,
    isPlaying: false,
    playHistory: [],
  }));
  for (let k = 0; k < 300; k++) tracks[k % 40].playHistory.push({ startedAt: iso(k * 36_000), endedAt: iso(k * 36_000 + 90_000) });
  for (let i = tracks.length; i < trackCount; i++) {
    tracks.push({ id: `u${i}`, title: `Track ${i + 1}`, artist: `Artist ${i % 7}`, deckId: decks[i % 4].id, order: i + 1, isPlaying: false, playHistory: [],
      ...(i % 2 === 0 ? { trackUrl: `https://music.example.com/track/${i}` } : {}) });
  }
  const playlist = { id: 'bench', name: 'Three hours', version: '0.7.1', createdAt: iso(0), updatedAt: iso(HOURS_3), tracks, decks,
    recordingStartTime: T0, recordingEndTime: T0 + HOURS_3 };
  const config = {
    language: 'en', theme, decks,
    overlay: { backgroundColor: '#000000', textColor: '#ffffff', fontFamily: 'sans-serif', fontSize: 18, animation: 'fade',
      animationDuration: 500, elementSize: 60, showDeckBadge: true, showQrCode: true, showImage: true },
    websocketPort: 9876, recentPlaylists: [], sidebarCollapsed: false, autoSaveInterval,
  };
  return { config, autosave: { playlist, originalPath: null, savedAt: iso(HOURS_3) } };
}

/** Writes a session's configuration and autosave file where the program will find them at start. */
export function writeSessionFiles(configDir, { config, autosave }) {
  mkdirSync(configDir, { recursive: true });
  writeFileSync(join(configDir, 'config.json'), JSON.stringify(config));
  writeFileSync(join(configDir, 'autosave.json'), JSON.stringify(autosave));
}
