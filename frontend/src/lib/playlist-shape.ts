import { deckTypeValues } from '../contract';
import type { Deck, Playlist, PlayRecord, Track } from '../types';

// The shape check for a playlist that did not come through the native reader (one
// fetched from an address). It accepts what `load_playlist` accepts: the required
// keys with their JSON types, optional keys absent or null (null read as absent),
// deck types of the known list, whole non-negative orders, whole recording times.
// Unknown keys are kept. Returns the cleaned record, or null when the shape is wrong.

export const INVALID_PLAYLIST_FORMAT = 'Invalid playlist format';

const DECK_TYPES: readonly string[] = deckTypeValues;

type JsonObject = Record<string, unknown>;

function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isText(value: unknown): value is string {
  return typeof value === 'string';
}

function isOrder(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0;
}

function isEpochMs(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value);
}

/** Drops optional keys holding null; false when one holds anything but the accepted type. */
function optionalKeys(record: JsonObject, keys: readonly string[], accept: (value: unknown) => boolean): boolean {
  for (const key of keys) {
    if (!Object.hasOwn(record, key)) continue;
    if (record[key] === null) delete record[key];
    else if (!accept(record[key])) return false;
  }
  return true;
}

function playRecordOf(value: unknown): PlayRecord | null {
  if (!isObject(value) || !isText(value.startedAt)) return null;
  const record = { ...value };
  return optionalKeys(record, ['endedAt'], isText) ? (record as unknown as PlayRecord) : null;
}

function trackOf(value: unknown): Track | null {
  if (!isObject(value)) return null;
  const { id, title, artist, deckId, order, isPlaying, playHistory } = value;
  if (!isText(id) || !isText(title) || !isText(artist) || !isText(deckId)) return null;
  if (!isOrder(order) || typeof isPlaying !== 'boolean' || !Array.isArray(playHistory)) return null;
  const track: JsonObject = { ...value };
  if (!optionalKeys(track, ['imageUrl', 'imageBase64', 'trackUrl'], isText)) return null;
  const history = playHistory.map(playRecordOf);
  if (history.some((record) => record === null)) return null;
  track.playHistory = history;
  return track as unknown as Track;
}

function deckOf(value: unknown): Deck | null {
  if (!isObject(value)) return null;
  const { id, name, type, order } = value;
  if (!isText(id) || !isText(name) || !isText(type) || !DECK_TYPES.includes(type) || !isOrder(order)) return null;
  return { ...value } as unknown as Deck;
}

export function checkedPlaylist(value: unknown): Playlist | null {
  if (!isObject(value)) return null;
  const { id, name, createdAt, updatedAt, tracks } = value;
  if (!isText(id) || id === '') return null;
  if (!Object.hasOwn(value, 'name') || (name !== null && !isText(name))) return null;
  if (!isText(createdAt) || !isText(updatedAt) || !Array.isArray(tracks)) return null;
  const playlist: JsonObject = { ...value, name: name ?? '' };
  if (!optionalKeys(playlist, ['version'], isText)) return null;
  if (!optionalKeys(playlist, ['recordingStartTime', 'recordingEndTime'], isEpochMs)) return null;
  const checkedTracks = tracks.map(trackOf);
  if (checkedTracks.some((track) => track === null)) return null;
  playlist.tracks = checkedTracks;
  if (!optionalKeys(playlist, ['decks'], Array.isArray)) return null;
  if (Array.isArray(playlist.decks)) {
    const decks = playlist.decks.map(deckOf);
    if (decks.some((deck) => deck === null)) return null;
    playlist.decks = decks;
  }
  return playlist as unknown as Playlist;
}
