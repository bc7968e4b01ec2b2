import type { Deck, Track } from '../types';
import { parseIsoTime } from './time';

// The session summary's picture of a recording, computed from plain records: times
// as milliseconds from the recording's start, percents of the total length, the
// deck rows with their segments, the axis and the zoom and size steps.

export const ZOOM_MIN = 1;
export const ZOOM_MAX = 8;
export const ZOOM_STEP = 0.25;

export const SIZE_LEVELS = [
  { name: 'XS', scale: 0.5 },
  { name: 'S', scale: 0.75 },
  { name: 'M', scale: 1 },
  { name: 'L', scale: 1.5 },
  { name: 'XL', scale: 2 },
] as const;
export type SizeLevel = (typeof SIZE_LEVELS)[number]['name'];
export const DEFAULT_SIZE_LEVEL: SizeLevel = 'M';

export const DECK_PALETTE = ['#0ea5e9', '#10b981', '#f59e0b', '#ef4444', '#8b5cf6', '#ec4899'] as const;
export const INTRO_OUTRO_COLOUR = '#ffffff';

/** More markers than this (a mistyped outro of days) would draw markers times rows of elements. */
export const MAX_AXIS_MARKERS = 500;

const SECOND = 1000;
const MINUTE = 60_000;
const HOUR = 3_600_000;

const twoDigits = (n: number) => String(n).padStart(2, '0');

/** "5:09", "0:00" or "1:05:09"; milliseconds are not shown. */
export function shortTime(ms: number): string {
  const hours = Math.floor(ms / HOUR);
  const minutes = Math.floor((ms % HOUR) / MINUTE);
  const seconds = Math.floor((ms % MINUTE) / SECOND);
  return hours > 0 ? `${hours}:${twoDigits(minutes)}:${twoDigits(seconds)}` : `${minutes}:${twoDigits(seconds)}`;
}

/** Length of the recording window; 0 without both times, and 0 for an end before the start (a hand-edited file). */
export function totalLength(start: number | null, end: number | null): number {
  return start !== null && end !== null ? Math.max(0, end - start) : 0;
}

export function percentOf(ms: number, total: number): number {
  return total === 0 ? 0 : (ms / total) * 100;
}

export function deckColour(index: number): string {
  return DECK_PALETTE[index % DECK_PALETTE.length];
}

export interface AxisMarker {
  percent: number;
  label: string;
}

export function axisStep(total: number): number {
  if (total < 60 * SECOND) return 10 * SECOND;
  if (total < 10 * MINUTE) return MINUTE;
  const step = 5 * MINUTE;
  if (Math.floor(total / step) + 1 <= MAX_AXIS_MARKERS) return step;
  // The smallest multiple of five minutes that keeps floor(total / step) + 1 within the cap.
  return step * (Math.floor(total / (MAX_AXIS_MARKERS * step)) + 1);
}

export function axisMarkers(total: number): AxisMarker[] {
  if (!(total > 0) || !Number.isFinite(total)) return [];
  const step = axisStep(total);
  const markers: AxisMarker[] = [];
  for (let ms = 0; ms <= total; ms += step) markers.push({ percent: percentOf(ms, total), label: shortTime(ms) });
  return markers;
}

export interface Sizes {
  rowHeight: number;
  pictureSide: number;
  axisHeight: number;
  showArtist: boolean;
}

export function sizeScale(level: SizeLevel): number {
  return SIZE_LEVELS.find((l) => l.name === level)!.scale;
}

export function sizesFor(level: SizeLevel): Sizes {
  const scale = sizeScale(level);
  return {
    rowHeight: Math.round(48 * scale),
    pictureSide: Math.round(32 * scale),
    axisHeight: Math.round(32 * scale),
    showArtist: scale >= 0.75,
  };
}

/** One size level up (+1) or down (-1), staying within XS..XL. */
export function stepSizeLevel(level: SizeLevel, direction: 1 | -1): SizeLevel {
  const index = SIZE_LEVELS.findIndex((l) => l.name === level) + direction;
  return SIZE_LEVELS[Math.min(SIZE_LEVELS.length - 1, Math.max(0, index))].name;
}

export function stepZoom(zoom: number, direction: 1 | -1): number {
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, zoom + direction * ZOOM_STEP));
}

export function zoomText(zoom: number): string {
  return `${Math.round(zoom * 100)}%`;
}

export interface Segment {
  /** Index of the play record in the track's `playHistory`. */
  index: number;
  start: number;
  end: number;
  /** The record has no readable end: it runs to the end of the recording. */
  open: boolean;
  left: number;
  width: number;
  startLabel: string;
  endLabel: string;
}

export interface TimelineTrack {
  track: Track;
  segments: Segment[];
}

export interface DeckRow {
  deck: Deck;
  colour: string;
  tracks: TimelineTrack[];
}

export interface Timeline {
  total: number;
  rows: DeckRow[];
  /**
   * First start F and last end L over every readable play record, whatever its deck,
   * held inside the recording (0 to T); 0 without any.
   */
  firstStart: number;
  lastEnd: number;
  /** The latest start or end written in a readable record, as recorded (it may lie past T); 0 without any. */
  latestTime: number;
  intro: Segment | null;
  outro: Segment | null;
}

/** A readable play record as offsets from the recording's start; an open one runs to T. */
interface Play {
  index: number;
  start: number;
  end: number;
  open: boolean;
}

/** Play records read as the replay reads them: no readable start leaves one out, no readable end leaves it open. */
function readablePlays(track: Track, recordingStart: number | null, total: number): Play[] {
  const offset = (epochMs: number) => (recordingStart === null ? 0 : epochMs - recordingStart);
  const plays: Play[] = [];
  track.playHistory.forEach((record, index) => {
    const started = parseIsoTime(record.startedAt);
    if (started === null) return;
    const ended = record.endedAt === undefined ? null : parseIsoTime(record.endedAt);
    plays.push({ index, start: offset(started), end: ended === null ? total : offset(ended), open: ended === null });
  });
  return plays;
}

/** A time held inside the recording; without a length (T = 0) times are left as they are. */
function insideRecording(ms: number, total: number): number {
  return total === 0 ? ms : Math.min(total, Math.max(0, ms));
}

/** The segment of a play: times and labels as recorded, drawn only for its part inside the recording. */
function segment({ index, start, end, open }: Play, total: number, openLabel: string): Segment {
  const drawnStart = insideRecording(start, total);
  return {
    index,
    start,
    end,
    open,
    left: percentOf(drawnStart, total),
    width: percentOf(Math.max(0, insideRecording(end, total) - drawnStart), total),
    startLabel: shortTime(start),
    endLabel: open ? openLabel : shortTime(end),
  };
}

/** A play that starts after the end of the recording is not drawn. */
function isDrawn(play: Play, total: number): boolean {
  return total === 0 || play.start <= total;
}

/**
 * The summary's rows: for each deck in the given order, its tracks (in the given
 * order) that have a readable play record; decks without one are left out and the
 * colours follow the rows. Tracks on unknown decks are in no row but count for F and L.
 */
export function buildTimeline(
  sortedTracks: readonly Track[],
  sortedDecks: readonly Deck[],
  recordingStart: number | null,
  recordingEnd: number | null,
  openLabel: string,
): Timeline {
  const total = totalLength(recordingStart, recordingEnd);
  const byTrack = new Map<string, TimelineTrack>();
  let firstStart = Infinity;
  let lastEnd = -Infinity;
  let latestTime = -Infinity;
  for (const track of sortedTracks) {
    const plays = readablePlays(track, recordingStart, total);
    for (const play of plays) {
      firstStart = Math.min(firstStart, play.start);
      lastEnd = Math.max(lastEnd, play.end);
      latestTime = Math.max(latestTime, play.start, play.open ? play.start : play.end);
    }
    const segments = plays.filter((play) => isDrawn(play, total)).map((play) => segment(play, total, openLabel));
    if (segments.length > 0) byTrack.set(track.id, { track, segments });
  }
  firstStart = firstStart === Infinity ? 0 : insideRecording(firstStart, total);
  lastEnd = lastEnd === -Infinity ? 0 : insideRecording(lastEnd, total);
  if (latestTime === -Infinity) latestTime = 0;

  const rows: DeckRow[] = [];
  for (const deck of sortedDecks) {
    const tracks = sortedTracks.filter((t) => t.deckId === deck.id && byTrack.has(t.id)).map((t) => byTrack.get(t.id)!);
    if (tracks.length > 0) rows.push({ deck, colour: deckColour(rows.length), tracks });
  }
  const hasEnds = total !== 0;
  return {
    total,
    rows,
    firstStart,
    lastEnd,
    latestTime,
    intro: hasEnds ? segment({ index: -1, start: 0, end: firstStart, open: false }, total, '') : null,
    outro: hasEnds ? segment({ index: -1, start: lastEnd, end: total, open: false }, total, '') : null,
  };
}

export interface Duration {
  minutes: number;
  seconds: number;
  millis: number;
}

/** Minutes, seconds (0-59) and milliseconds of a length; an hour and more shows as more than 59 minutes. */
export function splitDuration(ms: number): Duration {
  return { minutes: Math.floor(ms / MINUTE), seconds: Math.floor((ms % MINUTE) / SECOND), millis: ms % SECOND };
}

/**
 * A number field's value as a decimal number: empty counts as 0. The field's own
 * bounds only govern its spin buttons, so 75 in a seconds field is 75 seconds.
 */
export function readNumberField(value: unknown): number {
  if (typeof value === 'number') return value;
  const text = typeof value === 'string' ? value.trim() : '';
  return text === '' ? 0 : Number(text);
}

/**
 * Milliseconds from minutes, seconds and milliseconds fields, or null when a field
 * reads as a negative or non-finite number: such a dialog saves nothing.
 */
export function durationFromFields(minutes: unknown, seconds: unknown, millis: unknown = 0): number | null {
  const parts = [minutes, seconds, millis].map(readNumberField);
  if (parts.some((n) => !Number.isFinite(n) || n < 0)) return null;
  const ms = parts[0] * MINUTE + parts[1] * SECOND + parts[2];
  return Number.isFinite(ms) ? ms : null;
}
