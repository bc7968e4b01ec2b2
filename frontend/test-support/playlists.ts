import type { Playlist, PlayRecord, Track } from '../src/types';

// Small record builders for store tests.

export function track(id: string, fields: Partial<Track> = {}): Track {
  return { id, title: id, artist: '', deckId: 'deck-1', order: 1, isPlaying: false, playHistory: [], ...fields };
}

export function plays(...ranges: [string, string?][]): PlayRecord[] {
  return ranges.map(([startedAt, endedAt]) => (endedAt === undefined ? { startedAt } : { startedAt, endedAt }));
}

export function playlistOf(tracks: Track[], fields: Partial<Playlist> = {}): Playlist {
  return {
    id: 'pl-1',
    name: 'Friday set',
    version: '0.6.0',
    createdAt: '2026-03-14T20:00:00.000Z',
    updatedAt: '2026-03-14T20:00:00.000Z',
    tracks,
    ...fields,
  };
}
