import { describe, expect, it } from 'vitest';
import {
  MAX_AXIS_MARKERS,
  axisMarkers,
  buildTimeline,
  durationFromFields,
  shortTime,
  sizesFor,
  stepSizeLevel,
  stepZoom,
  zoomText,
  type SizeLevel,
} from './session-timeline';
import { isoFromEpochMs } from './time';
import { plays, track } from '../../test-support/playlists';
import type { Deck } from '../types';

const T0 = Date.UTC(2026, 2, 14, 21, 0, 0);
const iso = (ms: number) => isoFromEpochMs(T0 + ms);
const MIN = 60_000;
const HOUR = 3_600_000;

describe('short time', () => {
  it.each([
    [0, '0:00'],
    [999, '0:00'],
    [309_000, '5:09'],
    [3_599_999, '59:59'],
    [3_909_000, '1:05:09'],
    [36_000_000, '10:00:00'],
  ])('%d ms reads %s', (ms, text) => {
    expect(shortTime(ms)).toBe(text);
  });
});

describe('axis markers', () => {
  const labels = (total: number) => axisMarkers(total).map((m) => m.label);
  it.each([
    [0, []],
    [-5000, []],
    [45_000, ['0:00', '0:10', '0:20', '0:30', '0:40']],
    [59_999, ['0:00', '0:10', '0:20', '0:30', '0:40', '0:50']],
    [60_000, ['0:00', '1:00']],
    [600_000, ['0:00', '5:00', '10:00']],
  ])('a total of %d ms', (total, expected) => {
    expect(labels(total)).toEqual(expected);
  });

  it('three hours: every five minutes up to 3:00:00, placed by percent', () => {
    const markers = axisMarkers(3 * HOUR);
    expect(markers).toHaveLength(37);
    expect(markers.slice(10, 14).map((m) => m.label)).toEqual(['50:00', '55:00', '1:00:00', '1:05:00']);
    expect(markers.at(-1)).toEqual({ percent: 100, label: '3:00:00' });
    expect(markers[18].percent).toBe(50);
  });

  it.each([
    ['exactly the cap with five-minute steps', 499 * 5 * MIN, 5 * MIN, 500],
    ['one step past the cap', 500 * 5 * MIN, 10 * MIN, 251],
    ['a mistyped outro of 99,999 minutes', 99_999 * MIN, 200 * MIN, 500],
  ])('%s: the step grows by whole five minutes to stay within the cap', (_name, total, step, count) => {
    const markers = axisMarkers(total);
    expect(markers).toHaveLength(count);
    expect(markers.length).toBeLessThanOrEqual(MAX_AXIS_MARKERS);
    expect(markers[1].label).toBe(shortTime(step));
  });
});

describe('deck rows, colours, first start and last end', () => {
  const decks: Deck[] = Array.from({ length: 8 }, (_, i) => ({ id: `d${i + 1}`, name: `Deck ${i + 1}`, type: 'vinyl', order: i + 1 }));
  const played = (id: string, deckId: string, order: number, ...ranges: [number, number?][]) =>
    track(id, { deckId, order, playHistory: plays(...ranges.map(([s, e]) => [iso(s), e === undefined ? undefined : iso(e)] as [string, string?])) });

  it('only decks with played tracks, in deck order, the seventh row taking the first colour again', () => {
    const tracks = [
      ...['d8', 'd7', 'd6', 'd5', 'd4', 'd3', 'd2'].map((deck, i) => played(`t-${deck}`, deck, i + 1, [1000 * (i + 1), 2000 * (i + 1)])),
      track('unplayed', { deckId: 'd1', order: 9 }),
    ];
    const { rows } = buildTimeline(tracks, decks, T0, T0 + 60_000, 'Still playing');
    expect(rows.map((r) => [r.deck.id, r.colour])).toEqual([
      ['d2', '#0ea5e9'],
      ['d3', '#10b981'],
      ['d4', '#f59e0b'],
      ['d5', '#ef4444'],
      ['d6', '#8b5cf6'],
      ['d7', '#ec4899'],
      ['d8', '#0ea5e9'],
    ]);
  });

  it('tracks keep their list order within a deck; a track on an unknown deck is in no row but sets F and L', () => {
    const tracks = [
      played('b', 'd1', 1, [20_000, 30_000]),
      played('ghost', 'gone', 2, [5000, 55_000]),
      played('a', 'd1', 3, [10_000, 15_000], [31_000, 40_000], [41_000, 42_000]),
    ];
    const timeline = buildTimeline(tracks, decks, T0, T0 + 60_000, 'Still playing');
    expect(timeline.rows.map((r) => r.tracks.map((t) => [t.track.id, t.segments.length]))).toEqual([
      [
        ['b', 1],
        ['a', 3],
      ],
    ]);
    expect([timeline.firstStart, timeline.lastEnd]).toEqual([5000, 55_000]);
    expect([timeline.intro, timeline.outro].map((s) => s && [s.start, s.end, s.startLabel, s.endLabel])).toEqual([
      [0, 5000, '0:00', '0:05'],
      [55_000, 60_000, '0:55', '1:00'],
    ]);
  });

  it('a record without end runs to T and reads the still-playing text; the segment is placed by percent', () => {
    const timeline = buildTimeline([played('a', 'd1', 1, [15_000, 30_000], [45_000])], decks, T0, T0 + 60_000, 'Still playing');
    expect(timeline.rows[0].tracks[0].segments).toEqual([
      { index: 0, start: 15_000, end: 30_000, open: false, left: 25, width: 25, startLabel: '0:15', endLabel: '0:30' },
      { index: 1, start: 45_000, end: 60_000, open: true, left: 75, width: 25, startLabel: '0:45', endLabel: 'Still playing' },
    ]);
    expect(timeline.lastEnd).toBe(60_000);
  });

  it('times are read as the replay reads them: no readable start leaves the record out, no readable end leaves it open', () => {
    const t = played('a', 'd1', 1, [10_000, 20_000]);
    t.playHistory.unshift({ startedAt: '' }, { startedAt: '2026-02-30T00:00:00Z', endedAt: iso(1000) });
    t.playHistory.push({ startedAt: iso(30_000), endedAt: 'soon' });
    const other = track('b', { deckId: 'd2', playHistory: [{ startedAt: 'garbage' }] });
    const timeline = buildTimeline([t, other], decks, T0, T0 + 60_000, 'open');
    expect(timeline.rows.map((r) => r.deck.id)).toEqual(['d1']);
    expect(timeline.rows[0].tracks[0].segments.map((s) => [s.index, s.start, s.end, s.endLabel])).toEqual([
      [2, 10_000, 20_000, '0:20'],
      [3, 30_000, 60_000, 'open'],
    ]);
    expect([timeline.firstStart, timeline.lastEnd]).toEqual([10_000, 60_000]);
  });

  it.each([
    ['no end time', T0, null, 0],
    ['no start time', null, T0, 0],
    ['an end before the start (a hand-edited file)', T0, T0 - 5000, 0],
  ])('%s: T is 0, no intro or outro, every percent 0', (_name, start, end, total) => {
    const timeline = buildTimeline([played('a', 'd1', 1, [1000, 2000])], decks, start, end, 'open');
    expect([timeline.total, timeline.intro, timeline.outro]).toEqual([total, null, null]);
    expect(timeline.rows[0].tracks[0].segments[0]).toMatchObject({ left: 0, width: 0 });
  });

  it('F and L stay inside the recording; the latest recorded time does not', () => {
    const timeline = buildTimeline(
      [played('a', 'd1', 1, [-5000, 20_000]), played('b', 'd2', 2, [50_000, 75_000], [80_000, 90_000]), played('c', 'd1', 3, [70_000])],
      decks,
      T0,
      T0 + 60_000,
      'open',
    );
    expect([timeline.firstStart, timeline.lastEnd, timeline.latestTime]).toEqual([0, 60_000, 90_000]);
    expect(timeline.rows.flatMap((r) => r.tracks.map((t) => [t.track.id, t.segments.map((s) => [s.index, s.left, s.width, s.endLabel])]))).toEqual([
      ['a', [[0, 0, (20_000 / 60_000) * 100, '0:20']]],
      ['b', [[0, (50_000 / 60_000) * 100, (10_000 / 60_000) * 100, '1:15']]],
    ]);
    expect(timeline.outro).toMatchObject({ left: 100, width: 0 });
  });

  it('no play record at all: no rows, F and L are 0', () => {
    const timeline = buildTimeline([track('a', { deckId: 'd1' })], decks, T0, T0 + 1000, 'open');
    expect([timeline.rows, timeline.firstStart, timeline.lastEnd]).toEqual([[], 0, 0]);
  });
});

describe('sizes and steps', () => {
  it.each<[SizeLevel, number, number, number, boolean]>([
    ['XS', 24, 16, 16, false],
    ['S', 36, 24, 24, true],
    ['M', 48, 32, 32, true],
    ['L', 72, 48, 48, true],
    ['XL', 96, 64, 64, true],
  ])('level %s: row %d, picture %d, axis %d, artist line %s', (level, row, picture, axis, artist) => {
    expect(sizesFor(level)).toEqual({ rowHeight: row, pictureSide: picture, axisHeight: axis, showArtist: artist });
  });

  it('zoom moves by quarters within 1 and 8 and reads as a whole percent', () => {
    expect([stepZoom(1, -1), stepZoom(1, 1), stepZoom(7.75, 1), stepZoom(8, 1)]).toEqual([1, 1.25, 8, 8]);
    expect([zoomText(1), zoomText(1.25), zoomText(8)]).toEqual(['100%', '125%', '800%']);
  });

  it('size levels step within XS and XL', () => {
    expect([stepSizeLevel('XS', -1), stepSizeLevel('M', 1), stepSizeLevel('XL', 1), stepSizeLevel('S', -1)]).toEqual(['XS', 'L', 'XL', 'XS']);
  });
});

describe('number fields', () => {
  it.each<[string, unknown[], number | null]>([
    ['whole fields', [1, 5, 400], 65_400],
    ['an emptied field counts 0', [1, '', ''], 60_000],
    ['75 in the seconds field is 75 s', [0, 75, 0], 75_000],
    ['decimal text', ['1.5', '0', '0'], 90_000],
    ['a negative field saves nothing', [0, -1, 0], null],
    ['a non-finite field saves nothing', ['1e999', 0, 0], null],
    ['text that is not a number saves nothing', ['abc', 0, 0], null],
  ])('%s', (_name, fields, ms) => {
    expect(durationFromFields(fields[0], fields[1], fields[2])).toBe(ms);
  });
});
