import { describe, expect, it } from 'vitest';
import { dictionaries, keysOf } from '../lib/i18n';
import type { Language } from '../types';

const languages = Object.keys(dictionaries) as Language[];

describe('the four dictionaries', () => {
  const englishKeys = keysOf(dictionaries.en);

  it('English holds the 158 keys in eleven sections, in order', () => {
    expect(englishKeys).toHaveLength(158);
    expect(Object.keys(dictionaries.en)).toEqual([
      'nav', 'playlist', 'track', 'setup', 'preview', 'recent', 'recording', 'common', 'about', 'websocket', 'autosave',
    ]);
  });

  it.each(languages)('%s holds exactly the English keys, each with a non-empty text', (code) => {
    expect(keysOf(dictionaries[code])).toEqual(englishKeys);
    for (const key of englishKeys) {
      const text = key.split('.').reduce<unknown>((node, part) => (node as Record<string, unknown>)[part], dictionaries[code]);
      expect(typeof text === 'string' && text.trim().length > 0, `${code}:${key}`).toBe(true);
    }
  });

  it.each(languages)('%s keeps "{count}" as the only placeholder, in websocket.connected', (code) => {
    for (const key of englishKeys) {
      const text = key.split('.').reduce<unknown>((node, part) => (node as Record<string, unknown>)[part], dictionaries[code]) as string;
      const braces = text.match(/\{[^}]*\}/g) ?? [];
      expect(braces, `${code}:${key}`).toEqual(key === 'websocket.connected' ? ['{count}'] : []);
    }
  });
});
