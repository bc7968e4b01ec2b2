// Times inside playlists are ISO 8601 texts in UTC with milliseconds and a trailing
// Z. Reading them is done here rather than by the engine's date parser, whose
// handling of more than three fractional digits and of odd forms varies.

/** 0000-01-01T00:00:00.000Z and 9999-12-31T23:59:59.999Z: the span a four-digit year can write. */
export const MIN_ISO_EPOCH_MS = -62_167_219_200_000;
export const MAX_ISO_EPOCH_MS = 253_402_300_799_999;

export function isIsoRepresentable(epochMs: number): boolean {
  return Number.isFinite(epochMs) && epochMs >= MIN_ISO_EPOCH_MS && epochMs <= MAX_ISO_EPOCH_MS;
}

/** The ISO 8601 UTC text with milliseconds, e.g. 2026-03-14T21:05:09.123Z. Throws a RangeError outside years 0000-9999. */
export function isoFromEpochMs(epochMs: number): string {
  if (!isIsoRepresentable(epochMs)) throw new RangeError(`Time out of range: ${epochMs}`);
  return new Date(Math.floor(epochMs)).toISOString();
}

export function nowIso(): string {
  return isoFromEpochMs(Date.now());
}

const ISO_PATTERN =
  /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$/;

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12).
function daysFromCivil(year: number, month: number, day: number): number {
  const y = month <= 2 ? year - 1 : year;
  const era = Math.floor(y / 400);
  const yearOfEra = y - era * 400;
  const monthIndex = month > 2 ? month - 3 : month + 9;
  const dayOfYear = Math.floor((153 * monthIndex + 2) / 5) + day - 1;
  const dayOfEra = yearOfEra * 365 + Math.floor(yearOfEra / 4) - Math.floor(yearOfEra / 100) + dayOfYear;
  return era * 146_097 + dayOfEra - 719_468;
}

function daysInMonth(year: number, month: number): number {
  if (month === 2) {
    const leap = (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
    return leap ? 29 : 28;
  }
  return [4, 6, 9, 11].includes(month) ? 30 : 31;
}

/**
 * Reads an RFC 3339 / ISO 8601 date-time with an offset ("Z" or ±hh:mm) and up to
 * nine fractional digits (digits past the millisecond are dropped). Returns epoch
 * milliseconds, or null when the text is not such a time.
 */
export function parseIsoTime(text: unknown): number | null {
  if (typeof text !== 'string') return null;
  const m = ISO_PATTERN.exec(text);
  if (!m) return null;
  const year = Number(m[1]);
  const month = Number(m[2]);
  const day = Number(m[3]);
  const hour = Number(m[4]);
  const minute = Number(m[5]);
  const second = Number(m[6]);
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return null;
  if (hour > 23 || minute > 59 || second > 59) return null;
  const millis = m[7] ? Number(m[7].slice(0, 3).padEnd(3, '0')) : 0;
  let offsetMinutes = 0;
  if (!m[8]) {
    const offsetHours = Number(m[10]);
    const offsetMins = Number(m[11]);
    if (offsetHours > 23 || offsetMins > 59) return null;
    offsetMinutes = (offsetHours * 60 + offsetMins) * (m[9] === '-' ? -1 : 1);
  }
  const days = daysFromCivil(year, month, day);
  return ((days * 24 + hour) * 60 + minute - offsetMinutes) * 60_000 + second * 1000 + millis;
}

const pad = (value: number, width: number) => String(value).padStart(width, '0');

/** A length of time as hours:minutes:seconds.milliseconds, hours growing past 99; a negative length reads as zero. */
export function clockText(elapsedMs: number): string {
  const ms = Number.isFinite(elapsedMs) && elapsedMs > 0 ? Math.floor(elapsedMs) : 0;
  const hours = Math.floor(ms / 3_600_000);
  const minutes = Math.floor((ms % 3_600_000) / 60_000);
  const seconds = Math.floor((ms % 60_000) / 1000);
  return `${pad(hours, 2)}:${pad(minutes, 2)}:${pad(seconds, 2)}.${pad(ms % 1000, 3)}`;
}
