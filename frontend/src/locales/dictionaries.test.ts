import { describe, expect, it } from 'vitest';
import { dictionaries, keysOf } from '../lib/i18n';
import {
  animationTypeValues,
  deckTypeValues,
  elementsPositionValues,
  stackDirectionValues,
  textAlignValues,
  themeValues,
} from '../contract';
import type { Language } from '../types';

const languages = Object.keys(dictionaries) as Language[];
const englishKeys = keysOf(dictionaries.en);
const sections = Object.keys(dictionaries.en);

const textOf = (code: Language, key: string): unknown =>
  key.split('.').reduce<unknown>((node, part) => (node as Record<string, unknown> | undefined)?.[part], dictionaries[code]);

// The keys the interface asks for, read from its sources: every text in single quotes
// (double quotes hold the templates' expressions) that starts with a section name and a
// dot, and every key built in a template literal, its values read as a wildcard.
const sources = Object.entries(import.meta.glob('../**/*.{vue,ts}', { query: '?raw', import: 'default', eager: true }))
  .filter(([path]) => !path.endsWith('.test.ts') && !path.includes('/locales/'))
  .map(([, text]) => text as string);
const sectionPattern = sections.join('|');
const quotedKeys = [...new Set(sources.flatMap((text) => [...text.matchAll(new RegExp(`'((?:${sectionPattern})\\.[A-Za-z0-9.]+)'`, 'g'))].map((m) => m[1])))];
const builtKeys = [
  ...new Set(sources.flatMap((text) => [...text.matchAll(new RegExp(`\`((?:${sectionPattern})\\.[A-Za-z0-9.]*\\$\\{[^\`]*)\``, 'g'))].map((m) => m[1]))),
];
const asPattern = (template: string) =>
  new RegExp(`^${template.split(/\$\{[^}]*\}/).map((part) => part.replace(/\./g, '\\.')).join('[A-Za-z0-9]+')}$`);

describe('the four dictionaries', () => {
  it('the interface asks for keys, quoted and built (the scan finds them)', () => {
    expect(quotedKeys).toContain('track.titlePlaceholder');
    expect(builtKeys).toContain('setup.deckTypes.${type}');
  });

  it.each(languages)('%s has a text for every key a component asks for', (code) => {
    const missing = quotedKeys.filter((key) => typeof textOf(code, key) !== 'string');
    expect(missing).toEqual([]);
    const unmatched = builtKeys.filter((template) => !keysOf(dictionaries[code]).some((key) => asPattern(template).test(key)));
    expect(unmatched).toEqual([]);
  });

  it.each(languages)('%s names every choice of the enumerations the setup view lists', (code) => {
    const groups: [string, readonly string[]][] = [
      ['setup.themeOptions', themeValues],
      ['setup.deckTypes', deckTypeValues],
      ['setup.elementsPositionOptions', elementsPositionValues],
      ['setup.textAlignOptions', textAlignValues],
      ['setup.stackDirectionOptions', stackDirectionValues],
      ['setup.animationTypes', animationTypeValues],
    ];
    const missing = groups.flatMap(([group, values]) => values.map((value) => `${group}.${value}`)).filter((key) => typeof textOf(code, key) !== 'string');
    expect(missing).toEqual([]);
  });

  it.each(languages)('%s holds exactly the English keys, each with a non-empty text', (code) => {
    expect(keysOf(dictionaries[code])).toEqual(englishKeys);
    for (const key of englishKeys) {
      const text = textOf(code, key);
      expect(typeof text === 'string' && text.trim().length > 0, `${code}:${key}`).toBe(true);
    }
  });

  const placeholders: Record<string, string[]> = {
    'websocket.connected': ['{count}'],
    'track.imageTooLarge': ['{count}'],
    'saves.unfinishedText': ['{file}', '{seconds}'],
    'saves.busyFileText': ['{file}'],
  };
  it.each(languages)('%s keeps the placeholders of each text, and has none elsewhere', (code) => {
    for (const key of englishKeys) {
      const braces = (textOf(code, key) as string).match(/\{[^}]*\}/g) ?? [];
      expect(braces.sort(), `${code}:${key}`).toEqual(placeholders[key] ?? []);
    }
  });
});
