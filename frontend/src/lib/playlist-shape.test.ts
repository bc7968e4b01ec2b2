import { describe, expect, it } from 'vitest';
import { checkedPlaylist } from './playlist-shape';
import { playlistOf, plays, track } from '../../test-support/playlists';

const base = playlistOf(
  [track('a', { imageUrl: 'https://img.example/a.jpg', playHistory: plays(['2026-03-14T21:00:00.000Z', '2026-03-14T21:04:00.000Z']) })],
  { decks: [{ id: 'deck-1', name: 'Vinyl 1', type: 'vinyl', order: 1 }], recordingStartTime: 1_773_522_000_000 },
);

function variant(change: (p: Record<string, any>) => void): unknown {
  const copy = JSON.parse(JSON.stringify(base));
  change(copy);
  return copy;
}

describe('the shape check of a fetched playlist', () => {
  it('accepts a full playlist and gives it back unchanged, unknown keys kept', () => {
    const withExtra = variant((p) => (p.comment = 'kept'));
    expect(checkedPlaylist(withExtra)).toEqual(withExtra);
  });

  it('reads null optional keys as absent and a null name as the empty name', () => {
    const result = checkedPlaylist(
      variant((p) => {
        p.name = null;
        p.version = null;
        p.decks = null;
        p.recordingEndTime = null;
        p.tracks[0].trackUrl = null;
        p.tracks[0].playHistory[0].endedAt = null;
      }),
    ) as Record<string, any>;
    expect(result.name).toBe('');
    expect(result).not.toHaveProperty('version');
    expect(result).not.toHaveProperty('decks');
    expect(result).not.toHaveProperty('recordingEndTime');
    expect(result.tracks[0]).not.toHaveProperty('trackUrl');
    expect(result.tracks[0].playHistory[0]).toEqual({ startedAt: '2026-03-14T21:00:00.000Z' });
  });

  it.each<[string, (p: Record<string, any>) => void]>([
    ['id missing', (p) => delete p.id],
    ['id empty', (p) => (p.id = '')],
    ['id a number', (p) => (p.id = 7)],
    ['name missing', (p) => delete p.name],
    ['name a number', (p) => (p.name = 3)],
    ['createdAt missing', (p) => delete p.createdAt],
    ['updatedAt a number', (p) => (p.updatedAt = 1)],
    ['tracks not a list', (p) => (p.tracks = {})],
    ['version a number', (p) => (p.version = 1)],
    ['recording start fractional', (p) => (p.recordingStartTime = 1.5)],
    ['recording end a text', (p) => (p.recordingEndTime = '12')],
    ['a track without title', (p) => delete p.tracks[0].title],
    ['a track with a text order', (p) => (p.tracks[0].order = '1')],
    ['a track with a negative order', (p) => (p.tracks[0].order = -1)],
    ['a track with isPlaying as text', (p) => (p.tracks[0].isPlaying = 'no')],
    ['a track without playHistory', (p) => delete p.tracks[0].playHistory],
    ['a track with a numeric image address', (p) => (p.tracks[0].imageUrl = 5)],
    ['a play record without start', (p) => delete p.tracks[0].playHistory[0].startedAt],
    ['a play record with a numeric end', (p) => (p.tracks[0].playHistory[0].endedAt = 5)],
    ['decks not a list', (p) => (p.decks = 'deck-1')],
    ['a deck of an unknown type', (p) => (p.decks[0].type = 'turntable')],
    ['a deck without name', (p) => delete p.decks[0].name],
    ['a deck with a fractional order', (p) => (p.decks[0].order = 1.5)],
  ])('refuses %s', (_name, change) => {
    expect(checkedPlaylist(variant(change))).toBeNull();
  });

  it.each([null, 'text', 42, true, [base]])('refuses the JSON value %s', (value) => {
    expect(checkedPlaylist(value)).toBeNull();
  });
});
