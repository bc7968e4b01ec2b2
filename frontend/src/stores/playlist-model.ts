import type { Deck, Playlist, PlayingTrack, PlayRecord, Track } from '../types';
import { cloneJson } from '../lib/json-copy';
import { uuidV4 } from '../lib/ids';
import { pictureOf } from '../lib/picture';
import { nowIso, parseIsoTime } from '../lib/time';
import { APP_VERSION } from './config';

// Records of the playlist and the pure computations of the playlist store.

export function createEmptyPlaylist(): Playlist {
  const now = nowIso();
  return { id: uuidV4(), name: '', version: APP_VERSION, createdAt: now, updatedAt: now, tracks: [] };
}

export function createTrack(deckId: string, order: number): Track {
  return { id: uuidV4(), title: '', artist: '', deckId, order, isPlaying: false, playHistory: [] };
}

export function titleOrUntitled(track: Track): string {
  return track.title ? track.title : 'Untitled';
}

const PLAYLIST_KEYS = [
  'id',
  'name',
  'version',
  'createdAt',
  'updatedAt',
  'tracks',
  'decks',
  'recordingStartTime',
  'recordingEndTime',
] as const;
const TRACK_KEYS = [
  'id',
  'title',
  'artist',
  'imageUrl',
  'imageBase64',
  'trackUrl',
  'deckId',
  'order',
  'isPlaying',
  'playHistory',
] as const;
const PLAY_RECORD_KEYS = ['startedAt', 'endedAt'] as const;
const DECK_KEYS = ['id', 'name', 'type', 'order'] as const;

// Known keys first in their record order, then any others in their own order, so
// that equal records always give equal texts whatever order their keys were set in.
function ordered(record: object, keys: readonly string[], mapChild?: (key: string, value: unknown) => unknown) {
  const source = record as Record<string, unknown>;
  const out: Record<string, unknown> = {};
  for (const key of [...keys, ...Object.keys(source).filter((k) => !keys.includes(k))]) {
    if (!Object.hasOwn(source, key) || source[key] === undefined) continue;
    out[key] = mapChild ? mapChild(key, source[key]) : source[key];
  }
  return out;
}

const PICTURE_KEYS: readonly string[] = ['imageUrl', 'imageBase64'];

/**
 * A copy of the track with its keys in record order that shares nothing that can change,
 * frozen: its texts are shared (JavaScript strings cannot change), its plays and any other
 * records are its own. It can stand in a snapshot or a saved form for as long as the track
 * does not change.
 */
export function canonicalTrack(track: Track): Track {
  const source = track as unknown as Record<string, unknown>;
  const copy: Record<string, unknown> = {};
  for (const key of TRACK_KEYS) {
    const value = source[key];
    if (value === undefined || !Object.hasOwn(source, key)) continue;
    copy[key] = key === 'playHistory' && Array.isArray(value) ? copiedPlays(value) : copied(value);
  }
  for (const key of Object.keys(source)) {
    if (!TRACK_KEY_SET.has(key) && source[key] !== undefined) copy[key] = copied(source[key]);
  }
  return Object.freeze(copy) as unknown as Track;
}

const TRACK_KEY_SET: ReadonlySet<string> = new Set(TRACK_KEYS);

function copied(value: unknown): unknown {
  return typeof value === 'object' && value !== null ? cloneJson(value) : value;
}

function copiedPlays(plays: readonly PlayRecord[]): readonly PlayRecord[] {
  return Object.freeze(
    plays.map((record) => {
      const copy: PlayRecord = { startedAt: record.startedAt };
      if (record.endedAt !== undefined) copy.endedAt = record.endedAt;
      const plain = Object.keys(record).every((key) => key === 'startedAt' || key === 'endedAt');
      return Object.freeze(plain ? copy : (ordered(record, PLAY_RECORD_KEYS) as unknown as PlayRecord));
    }),
  );
}

/**
 * A copy of the playlist's other fields with its keys in record order, and `tracks` (copies
 * in record order, such as canonicalTrack gives) in its place.
 */
export function playlistWithTracks(playlist: Omit<Playlist, 'tracks'>, tracks: Track[]): Playlist {
  const record = ordered(cloneJson({ ...playlist, tracks: [] }), PLAYLIST_KEYS, (key, value) =>
    key === 'decks' && Array.isArray(value) ? value.map((deck: Deck) => ordered(deck, DECK_KEYS)) : value,
  ) as unknown as Playlist;
  record.tracks = tracks;
  return record;
}

export interface UndoState {
  playlist: Playlist;
  recordingStartTime: number | null;
  recordingEndTime: number | null;
}

/**
 * An undo snapshot: the JSON text of the state without its tracks, and its tracks as
 * frozen copies in record order. A track that does not change between two snapshots of
 * the document is the same copy in both (see `copyOf` in takeSnapshotOf), so a snapshot
 * costs a walk of the list and the copies of the tracks that changed; pictures, most of a
 * playlist's size, are texts that every copy shares.
 */
export interface UndoSnapshot {
  readonly head: string;
  readonly tracks: readonly Track[];
}

/** `copyOf` gives each track's copy (canonicalTrack, or a copy kept while the track does not change). */
export function takeSnapshotOf(state: UndoState, copyOf: (track: Track) => Track = canonicalTrack): UndoSnapshot {
  const { tracks, ...rest } = state.playlist;
  const head = JSON.stringify({
    playlist: playlistWithTracks(rest, []),
    recordingStartTime: state.recordingStartTime ?? null,
    recordingEndTime: state.recordingEndTime ?? null,
  });
  return Object.freeze({ head, tracks: Object.freeze(tracks.map(copyOf)) });
}

// The JSON text of a track copy without its pictures (their places marked), made once per copy.
const textsOfCopies = new WeakMap<Track, string>();
function textWithoutPictures(copy: Track): string {
  let text = textsOfCopies.get(copy);
  if (text === undefined) {
    const marked: Record<string, unknown> = { ...copy };
    for (const key of PICTURE_KEYS) if (marked[key] !== undefined) marked[key] = 0;
    text = JSON.stringify(marked);
    textsOfCopies.set(copy, text);
  }
  return text;
}

/** Whether two track copies (canonicalTrack's) hold the same fields, the same pictures in the same places. */
export function sameTrackCopy(a: Track, b: Track): boolean {
  return a === b || (a.imageBase64 === b.imageBase64 && a.imageUrl === b.imageUrl && textWithoutPictures(a) === textWithoutPictures(b));
}

/** Equal states give equal snapshots: the same text, and tracks of the same fields and pictures in the same places. */
export function sameSnapshot(a: UndoSnapshot | null, b: UndoSnapshot | null): boolean {
  if (a === null || b === null) return a === b;
  return a.head === b.head && a.tracks.length === b.tracks.length && a.tracks.every((track, i) => sameTrackCopy(track, b.tracks[i]));
}

/** Fresh records of a snapshot's state, sharing nothing mutable with any other state. */
export function restoreSnapshotOf(snapshot: UndoSnapshot): UndoState {
  const state = JSON.parse(snapshot.head) as UndoState;
  state.playlist.tracks = snapshot.tracks.map((track) => cloneJson(track));
  return state;
}

/**
 * What restoring an undo step brings back. Most steps are the DJ's edits: restoring one
 * brings back the edited document and keeps what was played since. The steps that a
 * wipe of the play history pushed (a recording started, a reset) bring back everything
 * they hold, the wiped plays and recording times above all.
 */
export type UndoScope = 'edits' | 'everything';

export interface UndoStep {
  readonly snapshot: UndoSnapshot;
  readonly scope: UndoScope;
}

function withRecordingTimesOf(playlist: Playlist, source: Playlist): Playlist {
  const result = { ...playlist };
  for (const key of ['recordingStartTime', 'recordingEndTime'] as const) {
    if (Object.hasOwn(source, key) && source[key] !== undefined) result[key] = source[key];
    else delete result[key];
  }
  return result;
}

/**
 * The state an undo step of edits gives: the restored document, in which every track
 * that is also in the current one keeps its current plays and playing state, a track
 * brought back is not playing (with the plays it had), and the recording times stay.
 */
export function keepingPlays(restored: UndoState, current: UndoState): UndoState {
  const live = new Map(current.playlist.tracks.map((track) => [track.id, track]));
  const tracks = restored.playlist.tracks.map((track) => {
    const now = live.get(track.id);
    if (!now) return { ...track, isPlaying: false };
    return { ...track, isPlaying: now.isPlaying, playHistory: now.playHistory.map((record) => ({ ...record })) };
  });
  return {
    playlist: withRecordingTimesOf({ ...restored.playlist, tracks }, current.playlist),
    recordingStartTime: current.recordingStartTime,
    recordingEndTime: current.recordingEndTime,
  };
}

/** What the overlay is told about the playing tracks, in list order. */
export function toPlayingTracks(tracks: readonly Track[], decks: readonly Deck[]): PlayingTrack[] {
  return tracks
    .filter((track) => track.isPlaying)
    .map((track) => {
      const deck = decks.find((d) => d.id === track.deckId);
      return {
        id: track.id,
        title: track.title,
        artist: track.artist,
        image: pictureOf(track),
        deckName: deck && deck.name ? deck.name : track.deckId,
        qrCodeUrl: track.trackUrl ? track.trackUrl : null,
      };
    });
}

function sameFields(a: object, b: object): boolean {
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const keys = Object.keys(left);
  return keys.length === Object.keys(right).length && keys.every((key) => Object.hasOwn(right, key) && left[key] === right[key]);
}

/** Whether two lists of playing tracks show the same cards. */
export function samePlayingTracks(a: readonly PlayingTrack[], b: readonly PlayingTrack[]): boolean {
  return a.length === b.length && a.every((card, i) => sameFields(card, b[i]));
}

export interface TrackEvent {
  time: number;
  trackId: string;
  action: 'start' | 'stop';
}

/**
 * Play events of the tracks (given in display order), in time order. A play record
 * whose start cannot be read is left out; one whose end cannot be read counts as
 * still playing.
 */
export function buildTrackEvents(sortedTracks: readonly Track[], recordingStartTime: number | null): TrackEvent[] {
  const relative = (epochMs: number) => (recordingStartTime === null ? 0 : epochMs - recordingStartTime);
  const events: TrackEvent[] = [];
  for (const track of sortedTracks) {
    for (const record of track.playHistory) {
      const started = parseIsoTime(record.startedAt);
      if (started === null) continue;
      events.push({ time: relative(started), trackId: track.id, action: 'start' });
      if (record.endedAt === undefined) continue;
      const ended = parseIsoTime(record.endedAt);
      if (ended !== null) events.push({ time: relative(ended), trackId: track.id, action: 'stop' });
    }
  }
  return events
    .map((event, index) => ({ event, index }))
    .sort((a, b) => a.event.time - b.event.time || a.index - b.index)
    .map(({ event }) => event);
}

export interface ReplayChange {
  trackId: string;
  playing: boolean;
}

/**
 * One replay step at `position` (ms from the recording start): lights the plays that
 * have begun and not yet ended, puts out those that ended. `active` is updated in
 * place; the changes are returned in the order they were made.
 */
export function advanceReplay(events: readonly TrackEvent[], active: Set<string>, position: number): ReplayChange[] {
  const changes: ReplayChange[] = [];
  events.forEach((event, index) => {
    if (event.time > position) return;
    if (event.action === 'start') {
      if (active.has(event.trackId)) return;
      const stop = events.find(
        (other, j) => j !== index && other.trackId === event.trackId && other.action === 'stop' && other.time > event.time,
      );
      if (stop && stop.time <= position) return;
      active.add(event.trackId);
      changes.push({ trackId: event.trackId, playing: true });
    } else if (active.has(event.trackId)) {
      active.delete(event.trackId);
      changes.push({ trackId: event.trackId, playing: false });
    }
  });
  return changes;
}
