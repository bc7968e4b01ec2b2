// A short recorded session, as the autosave hands it back for recovery: shared by the
// browser tests that need a playlist with a finished recording.

import type { Page } from 'playwright-core';
import { en } from '../../frontend/src/locales/en';
import { installPageBridge } from './page-bridge';

export const T0 = Date.UTC(2026, 2, 14, 21, 0, 0);
const iso = (ms: number) => new Date(T0 + ms).toISOString();

export const decks = [
  { id: 'deck-1', name: 'Vinyl 1', type: 'vinyl', order: 1 },
  { id: 'deck-2', name: 'Vinyl 2', type: 'vinyl', order: 2 },
];

/** A 20 s recording: A on deck 1 from 0 to 10 s, B on deck 2 from 5 to 15 s (a 5 s outro). */
export const recorded = {
  playlist: {
    id: 'set-1',
    name: 'Friday set',
    version: '0.7.1',
    createdAt: iso(0),
    updatedAt: iso(20_000),
    tracks: [
      { id: 'A', title: 'Alpha', artist: 'Ana', deckId: 'deck-1', order: 1, isPlaying: false, playHistory: [{ startedAt: iso(0), endedAt: iso(10_000) }] },
      { id: 'B', title: 'Beta', artist: 'Ben', deckId: 'deck-2', order: 2, isPlaying: false, playHistory: [{ startedAt: iso(5000), endedAt: iso(15_000) }] },
    ],
    decks,
    recordingStartTime: T0,
    recordingEndTime: T0 + 20_000,
  },
  originalPath: '/home/dj/sets/friday.json',
  savedAt: '2026-03-14T21:00:20.000000+00:00',
};

/**
 * Opens the built interface at `origin` with the recorded session waiting in the autosave,
 * and takes the recovery offer. `answers` add to or replace the commands the page bridge
 * answers (the configuration above all).
 */
export async function recoverRecordedSession(page: Page, origin: string, answers: Record<string, unknown>): Promise<void> {
  await page.addInitScript(installPageBridge, {
    answers: {
      load_autosave: recorded,
      delete_autosave: null,
      save_autosave: null,
      get_ws_status: { ready: true, port: 9876, connected_clients: 0 },
      ...answers,
    },
  });
  await page.goto(`${origin}/`);
  await page.getByRole('button', { name: en.autosave.recover }).click();
  await page.waitForSelector('.recovery-modal', { state: 'detached' });
}
