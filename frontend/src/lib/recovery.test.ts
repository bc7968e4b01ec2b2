import { describe, expect, it } from 'vitest';
import { displayFileName, recoveredPlaylist } from './recovery';
import { playlistOf, plays, track } from '../../test-support/playlists';
import type { AutosaveData } from '../types';

const SAVED_AT = '2026-03-14T21:30:00.123456789+00:00';
const SAVED_AT_MS = Date.UTC(2026, 2, 14, 21, 30, 0, 123);
const START = Date.UTC(2026, 2, 14, 21, 0, 0);

function autosave(fields: Parameters<typeof playlistOf>[1], savedAt = SAVED_AT): AutosaveData {
  return {
    playlist: playlistOf(
      [
        track('done', { playHistory: plays(['2026-03-14T21:00:00.000Z', '2026-03-14T21:04:00.000Z']) }),
        track('open', { isPlaying: true, playHistory: plays(['2026-03-14T21:04:00.000Z', '2026-03-14T21:08:00.000Z'], ['2026-03-14T21:20:00.000Z']) }),
        track('never'),
      ],
      fields,
    ),
    originalPath: '/sets/friday.json',
    savedAt,
  };
}

describe('the playlist taken from a found autosave', () => {
  it('ends a recording left running at savedAt: end time in ms, playing tracks stopped, open plays ended at the stored text', () => {
    const data = autosave({ recordingStartTime: START });
    const playlist = recoveredPlaylist(data);
    expect(playlist.recordingEndTime).toBe(SAVED_AT_MS);
    const open = playlist.tracks.find((t) => t.id === 'open')!;
    expect(open.isPlaying).toBe(false);
    expect(open.playHistory).toEqual([
      { startedAt: '2026-03-14T21:04:00.000Z', endedAt: '2026-03-14T21:08:00.000Z' },
      { startedAt: '2026-03-14T21:20:00.000Z', endedAt: SAVED_AT },
    ]);
    expect(playlist.tracks.find((t) => t.id === 'done')!.playHistory[0].endedAt).toBe('2026-03-14T21:04:00.000Z');
    // The found record itself is left as it was.
    expect(data.playlist.tracks[1].isPlaying).toBe(true);
  });

  it.each([
    ['no recording', {}],
    ['a finished recording', { recordingStartTime: START, recordingEndTime: START + 600_000 }],
    ['null times', { recordingStartTime: null, recordingEndTime: null }],
  ])('with %s keeps the tracks as saved, playing ones included', (_name, fields) => {
    const data = autosave(fields);
    expect(recoveredPlaylist(data)).toEqual(data.playlist);
  });

  it('a save time that cannot be read ends the recording at the last time the playlist knows', () => {
    const playlist = recoveredPlaylist(autosave({ recordingStartTime: START }, 'yesterday'));
    expect(playlist.recordingEndTime).toBe(Date.UTC(2026, 2, 14, 21, 20, 0));
    expect(playlist.tracks[1].playHistory[1].endedAt).toBe('2026-03-14T21:20:00.000Z');
  });
});

describe('the file name shown for the original path', () => {
  it.each([
    ['/home/dj/sets/friday.json', 'friday.json'],
    ['C:\\Users\\dj\\sets\\friday.json', 'friday.json'],
    ['mixed/dir\\name.json', 'name.json'],
    ['friday.json', 'friday.json'],
    ['/home/dj/sets/', '/home/dj/sets/'],
  ])('%s shows %s', (path, shown) => {
    expect(displayFileName(path)).toBe(shown);
  });
});
