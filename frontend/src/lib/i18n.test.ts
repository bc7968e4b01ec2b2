import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defineComponent, h, nextTick } from 'vue';
import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { availableLanguages, currentLanguage, i18n, setCurrentLanguage, t, translate, type Dictionary } from './i18n';
import { useConfigStore } from '../stores/config';
import { installFakeBridge, type FakeBridge } from '../../test-support/fake-bridge';
import type { Language } from '../types';

const table: Record<Language, Dictionary> = {
  en: { a: { only: 'English only', both: 'English both' }, n: '{count} connected, {count}!', raw: 'a@b|c {x} %s' },
  fr: { a: { both: 'Français les deux' }, n: '{count} connecté(s)' },
  es: {},
  ja: { a: 'not a section' },
};

describe('lookup rule', () => {
  it.each([
    ['fr', 'a.both', undefined, 'Français les deux'],
    ['fr', 'a.only', undefined, 'English only'],
    ['fr', 'a.missing', undefined, 'a.missing'],
    ['fr', 'a', undefined, 'a'],
    ['ja', 'a.both', undefined, 'English both'],
    ['es', 'n', { count: 3 }, '3 connected, 3!'],
    ['fr', 'n', { count: 1 }, '1 connecté(s)'],
    ['fr', 'n', undefined, '{count} connecté(s)'],
    ['en', 'raw', { count: 2 }, 'a@b|c {x} %s'],
    ['en', 'toString', undefined, 'toString'],
    ['en', 'a.__proto__', undefined, 'a.__proto__'],
  ] as const)('%s %s %o -> %s', (language, key, params, expected) => {
    expect(translate(table, language, key, params)).toBe(expected);
  });
});

describe('translator', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    setActivePinia(createPinia());
    bridge = installFakeBridge();
    setCurrentLanguage('fr');
  });
  afterEach(() => {
    bridge.uninstall();
    setCurrentLanguage('fr');
  });

  it('starts in French', () => {
    expect(currentLanguage.value).toBe('fr');
    expect(t('nav.setup')).toBe('Configuration');
  });

  it.each([
    ['fr', 'En attente...', '1 connecté(s)', 'Hors ligne'],
    ['en', 'Waiting...', '1 connected', 'Offline'],
    ['es', 'Esperando...', '1 conectado(s)', 'Sin conexión'],
    ['ja', '待機中...', '1 台接続中', 'オフライン'],
  ] as const)('status texts in %s', (language, waiting, connected, offline) => {
    setCurrentLanguage(language);
    expect([t('websocket.waiting'), t('websocket.connected', { count: 1 }), t('websocket.offline')]).toEqual([
      waiting,
      connected,
      offline,
    ]);
  });

  it('lists the four languages with their flags, French first', () => {
    expect(availableLanguages.map((l) => [l.code, l.name, l.flag])).toEqual([
      ['fr', 'Français', '/images/flag-fr.svg'],
      ['en', 'English', '/images/flag-gb.svg'],
      ['es', 'Español', '/images/flag-es.svg'],
      ['ja', '日本語', '/images/flag-jp.svg'],
    ]);
  });

  it('re-renders mounted texts at once when the store changes the language, and a loaded configuration sets it', async () => {
    const Labels = defineComponent({
      render() {
        return h('nav', [h('span', this.t('nav.setup')), h('span', this.$t('nav.preview'))]);
      },
    });
    const wrapper = mount(Labels, { global: { plugins: [i18n] } });
    expect(wrapper.text()).toBe('ConfigurationAperçu');

    const config = useConfigStore();
    config.setLanguage('ja');
    await nextTick();
    expect(wrapper.text()).toBe('設定プレビュー');
    expect(config.config.language).toBe('ja');

    config.loadConfig({ ...config.config, language: 'en' });
    await nextTick();
    expect(wrapper.text()).toBe('SetupPreview');
    wrapper.unmount();
  });
});

describe('the page never reaches the engine for user text', () => {
  it('uses no v-html or innerHTML anywhere in the interface sources', async () => {
    const sources = import.meta.glob('../**/*.{vue,ts}', { query: '?raw', import: 'default', eager: true });
    const offenders = Object.entries(sources)
      .filter(([path]) => !path.endsWith('.test.ts'))
      .filter(([, text]) => /v-html|innerHTML|outerHTML|insertAdjacentHTML/.test(text as string))
      .map(([path]) => path);
    expect(offenders).toEqual([]);
    vi.restoreAllMocks();
  });
});
