import { toRaw } from 'vue';

/**
 * A copy of a JSON-shaped record that shares nothing that can change: objects and lists
 * are new, texts are shared (they cannot change), reactive proxies are read through. What
 * JSON leaves out is left out (`undefined` fields; `undefined` in a list becomes null).
 * Much faster than a round trip through JSON text on playlists whose pictures weigh
 * megabytes.
 */
export function cloneJson<T>(value: T): T {
  const raw = toRaw(value) as unknown;
  if (Array.isArray(raw)) return raw.map((item) => (item === undefined ? null : cloneJson(item))) as T;
  if (raw === null || typeof raw !== 'object') return raw as T;
  const copy: Record<string, unknown> = {};
  for (const [key, item] of Object.entries(raw)) if (item !== undefined) copy[key] = cloneJson(item);
  return copy as T;
}
