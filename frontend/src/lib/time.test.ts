import { describe, expect, it } from 'vitest';
import { isIsoRepresentable, isoFromEpochMs, MAX_ISO_EPOCH_MS, MIN_ISO_EPOCH_MS, parseIsoTime } from './time';

const base = Date.UTC(2026, 2, 14, 21, 5, 9); // 2026-03-14T21:05:09Z

describe('parseIsoTime', () => {
  it.each([
    ['2026-03-14T21:05:09.123Z', base + 123],
    ['2026-03-14T21:05:09Z', base],
    ['2026-03-14T21:05:09.1Z', base + 100],
    ['2026-03-14T21:05:09.123456789+00:00', base + 123],
    ['2026-03-14T21:05:09.999999999+00:00', base + 999],
    ['2026-03-14T23:05:09.5+02:00', base + 500],
    ['2026-03-14T20:35:09-00:30', base],
    ['2026-03-14 21:05:09z', base],
    ['2024-02-29T00:00:00.000Z', Date.UTC(2024, 1, 29)],
    ['1969-12-31T23:59:59.999Z', -1],
    ['0000-01-01T00:00:00.000Z', MIN_ISO_EPOCH_MS],
    ['9999-12-31T23:59:59.999Z', MAX_ISO_EPOCH_MS],
  ])('%s -> %d', (text, expected) => {
    expect(parseIsoTime(text)).toBe(expected);
  });

  it.each([
    [''],
    ['2026-03-14'],
    ['2026-03-14T21:05:09'],
    ['2026-03-14T21:05:09.1234567890Z'],
    ['2026-03-14T21:05:09.Z'],
    ['2026-13-14T21:05:09Z'],
    ['2025-02-29T21:05:09Z'],
    ['2026-04-31T21:05:09Z'],
    ['2026-03-14T24:00:00Z'],
    ['2026-03-14T21:60:00Z'],
    ['2026-03-14T21:05:60Z'],
    ['2026-03-14T21:05:09+24:00'],
    ['+002026-03-14T21:05:09Z'],
    [' 2026-03-14T21:05:09Z'],
    ['March 14, 2026'],
    [null],
    [12345],
  ])('refuses %j', (text) => {
    expect(parseIsoTime(text)).toBeNull();
  });

  it('reads back what it writes', () => {
    for (const ms of [0, base + 7, MIN_ISO_EPOCH_MS, MAX_ISO_EPOCH_MS, -86_400_001]) {
      expect(parseIsoTime(isoFromEpochMs(ms))).toBe(ms);
    }
  });
});

describe('isoFromEpochMs', () => {
  it('writes UTC with milliseconds and a trailing Z', () => {
    expect(isoFromEpochMs(base + 123)).toBe('2026-03-14T21:05:09.123Z');
    expect(isoFromEpochMs(base)).toBe('2026-03-14T21:05:09.000Z');
  });

  it.each([NaN, Infinity, MAX_ISO_EPOCH_MS + 1, MIN_ISO_EPOCH_MS - 1])('refuses %d', (ms) => {
    expect(isIsoRepresentable(ms)).toBe(false);
    expect(() => isoFromEpochMs(ms)).toThrow(RangeError);
  });
});
