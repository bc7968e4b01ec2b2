import { ref, readonly, type App } from 'vue';
import { defaultConfig } from '../contract';
import type { Language } from '../types';
import { en } from '../locales/en';
import { fr } from '../locales/fr';
import { es } from '../locales/es';
import { ja } from '../locales/ja';

// A small translator: dotted keys walked through nested dictionaries, English as
// the fallback, the key itself last, and "{count}" as the only placeholder. Texts
// are used literally: no other character has a meaning here.

export interface Dictionary {
  [name: string]: string | Dictionary;
}

export interface LanguageEntry {
  code: Language;
  name: string;
  flag: string;
}

export const availableLanguages: readonly LanguageEntry[] = Object.freeze([
  { code: 'fr', name: 'Français', flag: '/images/flag-fr.svg' },
  { code: 'en', name: 'English', flag: '/images/flag-gb.svg' },
  { code: 'es', name: 'Español', flag: '/images/flag-es.svg' },
  { code: 'ja', name: '日本語', flag: '/images/flag-jp.svg' },
]);

export const dictionaries: Readonly<Record<Language, Dictionary>> = { fr, en, es, ja };

export const FALLBACK_LANGUAGE: Language = 'en';

const current = ref<Language>(defaultConfig.language);

/** The current language, reactive; only the configuration store changes it. */
export const currentLanguage = readonly(current);

export function setCurrentLanguage(code: Language): void {
  current.value = code;
}

function lookup(dictionary: Dictionary | undefined, key: string): string | undefined {
  let node: string | Dictionary | undefined = dictionary;
  for (const part of key.split('.')) {
    if (node === undefined || typeof node === 'string' || !Object.hasOwn(node, part)) return undefined;
    node = node[part];
  }
  return typeof node === 'string' ? node : undefined;
}

export type TranslateParams = Readonly<Record<string, string | number>>;

/** The lookup rule: the language's text, else the English one, else the key; then each "{name}" of `params` filled in. */
export function translate(
  table: Readonly<Record<Language, Dictionary>>,
  language: Language,
  key: string,
  params?: TranslateParams,
): string {
  const text = lookup(table[language], key) ?? lookup(table[FALLBACK_LANGUAGE], key) ?? key;
  if (!params) return text;
  // One pass: a value that holds braces (a file's path) is never filled in again.
  return text.replace(/\{(\w+)\}/g, (placeholder, name: string) =>
    Object.hasOwn(params, name) ? String(params[name]) : placeholder,
  );
}

export function t(key: string, params?: TranslateParams): string {
  return translate(dictionaries, current.value, key, params);
}

/** Every dotted key that leads to a text, in dictionary order. */
export function keysOf(dictionary: Dictionary, prefix = ''): string[] {
  return Object.entries(dictionary).flatMap(([name, node]) =>
    typeof node === 'string' ? [prefix + name] : keysOf(node, `${prefix}${name}.`),
  );
}

export function useI18n() {
  return { t, locale: currentLanguage, availableLanguages };
}

declare module 'vue' {
  interface ComponentCustomProperties {
    t: typeof t;
    $t: typeof t;
  }
}

/** Installs `t` (and `$t`) for every template; the translator itself is one module-wide instance. */
export const i18n = {
  install(app: App): void {
    app.config.globalProperties.t = t;
    app.config.globalProperties.$t = t;
  },
};
