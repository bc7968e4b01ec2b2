import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import SetupView from './SetupView.vue';
import LanguageSelect from '../components/LanguageSelect.vue';
import { removeFontFace } from '../composables/overlay-card';
import { currentLanguage, i18n, setCurrentLanguage } from '../lib/i18n';
import { en } from '../locales/en';
import { DEFAULT_CONFIG, useConfigStore } from '../stores/config';
import { installFakeBridge, type FakeBridge } from '../../test-support/fake-bridge';
import { overlayControls } from '../../test-support/setup-controls';
import type { Config, CustomFont } from '../types';

let bridge: FakeBridge;
let view: VueWrapper | undefined;

const fonts: CustomFont[] = [
  { name: 'Neon Nights', filename: 'Neon_Nights.ttf' },
  { name: 'Thin', filename: 'Thin.otf' },
];

beforeEach(() => {
  setActivePinia(createPinia());
  bridge = installFakeBridge();
  bridge.handle('list_fonts', []);
  bridge.handle('get_font_base64', 'data:font/ttf;base64,AA==');
  bridge.handle('save_config', null);
  const config = useConfigStore();
  config.loadConfig({ ...(JSON.parse(JSON.stringify(DEFAULT_CONFIG)) as Config), language: 'en' });
  for (const level of ['log', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
});

afterEach(() => {
  view?.unmount();
  view = undefined;
  for (const font of fonts) removeFontFace(font.filename);
  bridge.uninstall();
  setCurrentLanguage('fr');
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

async function openSetup(): Promise<VueWrapper> {
  view = mount(SetupView, { attachTo: document.body, global: { plugins: [i18n] } });
  await flushPromises();
  return view;
}

const dialog = () => document.body.querySelector('.confirm-modal');
const click = async (element: Element | null) => {
  (element as HTMLElement).click();
  await flushPromises();
};

describe('every control writes its key into the store at once', () => {
  it.each(overlayControls)('%s -> overlay.%s', async (selector, value, key, expected) => {
    const wrapper = await openSetup();
    const before = { ...useConfigStore().overlay };
    await wrapper.get(selector).setValue(value);
    expect(useConfigStore().overlay).toEqual({ ...before, [key]: expected });
  });

  it.each([
    ['.port-field', '9000', (c: ReturnType<typeof useConfigStore>) => c.websocketPort, 9000],
    ['.theme-select', 'light', (c: ReturnType<typeof useConfigStore>) => c.theme, 'light'],
  ])('%s', async (selector, value, read, expected) => {
    const wrapper = await openSetup();
    await wrapper.get(selector).setValue(value);
    expect(read(useConfigStore())).toBe(expected);
  });

  it('the opacity label follows the slider; the badge colours hide with the badge and keep their values', async () => {
    const wrapper = await openSetup();
    const opacityLabel = () => wrapper.get('.bg-center').findAll('label')[1].text();
    expect(opacityLabel()).toBe('Background opacity (70%)');
    await wrapper.get('.opacity-slider').setValue('42');
    expect(opacityLabel()).toBe('Background opacity (42%)');

    await wrapper.get('.badge-icon-color').setValue('#abcdef');
    await wrapper.get('.show-deck-badge').setValue(false);
    expect(wrapper.find('.deck-badge-colors').exists()).toBe(false);
    await wrapper.get('.show-deck-badge').setValue(true);
    expect((wrapper.get('.badge-icon-color').element as HTMLInputElement).value).toBe('#abcdef');
  });
});

describe('number fields write only storable whole numbers', () => {
  it.each([
    ['.element-size-field', '12.9', 12],
    ['.element-size-field', '', 0],
    ['.element-size-field', '150', 150],
    ['.element-size-field', '-5', 0],
    ['.bg-side--top input', '4294967296', 4294967295],
    ['.port-field', '70000', 65535],
    ['.port-field', '-1', 0],
    ['.port-field', '80', 80],
  ])('%s typed %j stores %d', async (selector, typed, stored) => {
    const wrapper = await openSetup();
    const field = wrapper.get(selector);
    await field.setValue(typed);
    const config = useConfigStore();
    expect(selector === '.port-field' ? config.websocketPort : config.overlay[selector === '.element-size-field' ? 'elementSize' : 'paddingTop']).toBe(stored);
    // Once left, the field shows what was stored.
    await field.trigger('change');
    expect((field.element as HTMLInputElement).value).toBe(String(stored));
  });
});

describe('decks', () => {
  const names = () => useConfigStore().sortedDecks.map((d) => d.name);

  it('Add names the deck after the count; rename and type write at once, the icon follows', async () => {
    useConfigStore().setDecks([]);
    const wrapper = await openSetup();
    expect(wrapper.findAll('.deck-item')).toHaveLength(0);
    // No deck: the sample card's deck matches none, so it shows no badge.
    expect(wrapper.find('.preview-wrapper .element-deck').exists()).toBe(false);
    await wrapper.get('.add-deck-btn').trigger('click');
    expect(names()).toEqual(['Deck 1']);
    expect(wrapper.find('.preview-wrapper .element-deck').exists()).toBe(true);

    await wrapper.get('.deck-name-input').setValue('');
    expect(names()).toEqual(['']);
    await wrapper.get('.deck-type-select').setValue('controller');
    expect(useConfigStore().decks[0].type).toBe('controller');
    expect(wrapper.get('.deck-type-icon').attributes()).toMatchObject({ src: '/images/controller.png', alt: 'controller' });
  });

  it('after a deletion Add may repeat a name: Deck 1 and Deck 3 left, the next is Deck 3 again', async () => {
    useConfigStore().setDecks([]);
    const wrapper = await openSetup();
    for (let i = 0; i < 3; i += 1) await wrapper.get('.add-deck-btn').trigger('click');
    await wrapper.findAll('.deck-item .btn-danger')[1].trigger('click');
    await click(dialog()!.querySelector('button.danger'));
    expect(names()).toEqual(['Deck 1', 'Deck 3']);
    await wrapper.get('.add-deck-btn').trigger('click');
    expect(names()).toEqual(['Deck 1', 'Deck 3', 'Deck 3']);
  });

  it('the deck dialog: a click in the box keeps it, the backdrop and Cancel cancel, Delete removes', async () => {
    const wrapper = await openSetup();
    await wrapper.findAll('.deck-item .btn-danger')[0].trigger('click');
    expect(dialog()!.querySelector('h3')!.textContent).toBe(en.setup.confirmDeleteDeck);
    expect(dialog()!.querySelector('p')!.textContent).toBe(en.setup.confirmDeleteDeckMessage);

    await click(dialog()!.querySelector('p'));
    expect(dialog()).not.toBeNull();
    await click(document.body.querySelector('.modal-overlay'));
    expect(dialog()).toBeNull();

    await wrapper.findAll('.deck-item .btn-danger')[0].trigger('click');
    await click(dialog()!.querySelector('button.secondary'));
    expect(dialog()).toBeNull();
    expect(names()).toEqual(['Vinyl 1', 'Vinyl 2']);

    await wrapper.findAll('.deck-item .btn-danger')[0].trigger('click');
    await click(dialog()!.querySelector('button.danger'));
    expect(dialog()).toBeNull();
    expect(useConfigStore().decks).toEqual([{ id: 'deck-2', name: 'Vinyl 2', type: 'vinyl', order: 1 }]);
  });
});

describe('custom fonts', () => {
  it('the font selects offer the custom group only while fonts are imported', async () => {
    const wrapper = await openSetup();
    const groups = () => wrapper.get('.title-style .font-select').findAll('optgroup').map((g) => g.attributes('label'));
    expect(groups()).toEqual([en.setup.systemFont]);
    expect(wrapper.get('.empty-fonts').text()).toBe(en.setup.noCustomFonts);

    bridge.handle('list_fonts', fonts);
    await useConfigStore().loadCustomFonts();
    await flushPromises();
    expect(groups()).toEqual([en.setup.systemFont, en.setup.customFonts]);
    const custom = wrapper.get('.artist-style .font-select').findAll('optgroup')[1].findAll('option');
    expect(custom.map((o) => [o.text(), o.attributes('value')])).toEqual([
      ['Neon Nights', 'custom:Neon_Nights.ttf'],
      ['Thin', 'custom:Thin.otf'],
    ]);
    expect(wrapper.findAll('.font-item').map((f) => [f.get('.font-name').text(), f.get('.font-filename').text()])).toEqual([
      ['Neon Nights', 'Neon_Nights.ttf'],
      ['Thin', 'Thin.otf'],
    ]);
  });

  it('import: the Fonts dialog, the button disabled while importing, a cancel changes nothing', async () => {
    const wrapper = await openSetup();
    let choose!: (path: string | null) => void;
    bridge.handle('plugin:dialog|open', () => new Promise((resolve) => (choose = resolve)));
    bridge.handle('import_font', { name: 'Neon Nights', filename: 'Neon_Nights.ttf' });

    await wrapper.get('.import-font-btn').trigger('click');
    expect(wrapper.get('.import-font-btn').attributes('disabled')).toBeDefined();
    await wrapper.get('.import-font-btn').trigger('click');
    expect(bridge.callsOf('plugin:dialog|open')).toEqual([
      { options: { filters: [{ name: 'Fonts', extensions: ['ttf', 'otf', 'woff', 'woff2'] }], multiple: false, directory: false } },
    ]);
    choose('/home/dj/Neon_Nights.ttf');
    await flushPromises();
    expect(wrapper.get('.import-font-btn').attributes('disabled')).toBeUndefined();
    expect(bridge.callsOf('import_font')).toEqual([{ sourcePath: '/home/dj/Neon_Nights.ttf' }]);
    expect(useConfigStore().customFonts).toEqual([fonts[0]]);

    await wrapper.get('.import-font-btn').trigger('click');
    choose(null);
    await flushPromises();
    expect(bridge.callsOf('import_font')).toHaveLength(1);
    expect(wrapper.get('.import-font-btn').attributes('disabled')).toBeUndefined();

    bridge.fail('plugin:dialog|open', 'the dialog went away');
    await wrapper.get('.import-font-btn').trigger('click');
    await flushPromises();
    expect(console.error).toHaveBeenCalledWith('Import font failed:', 'the dialog went away');
    expect(wrapper.get('.import-font-btn').attributes('disabled')).toBeUndefined();
  });

  it('the font dialog closes when the deletion has ended; the title family falls back to sans-serif', async () => {
    bridge.handle('list_fonts', fonts);
    useConfigStore().updateOverlay({ titleFontFamily: 'custom:Thin.otf' });
    const wrapper = await openSetup();
    let finish!: () => void;
    bridge.handle('delete_font', () => new Promise<null>((resolve) => (finish = () => resolve(null))));

    await wrapper.findAll('.font-item .btn-danger')[1].trigger('click');
    expect(dialog()!.querySelector('h3')!.textContent).toBe(en.setup.confirmDeleteFont);
    await click(dialog()!.querySelector('button.danger'));
    expect(dialog()).not.toBeNull();
    finish();
    await flushPromises();
    expect(dialog()).toBeNull();
    expect(bridge.callsOf('delete_font')).toEqual([{ filename: 'Thin.otf' }]);
    expect(useConfigStore().overlay.titleFontFamily).toBe('sans-serif');
    expect((wrapper.get('.title-style .font-select').element as HTMLSelectElement).value).toBe('sans-serif');
  });
});

describe('Save', () => {
  it('stores the whole configuration and shows ✓ for 2000 ms; a second Save restarts the time', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const wrapper = await openSetup();
    useConfigStore().updateOverlay({ titleColor: '#ff0000' });
    const button = () => wrapper.get('.save-btn');
    await button().trigger('click');
    await flushPromises();
    expect(bridge.callsOf('save_config')).toEqual([{ config: JSON.parse(JSON.stringify(useConfigStore().config)) }]);
    expect([button().text(), button().classes('success')]).toEqual(['✓', true]);

    vi.advanceTimersByTime(1500);
    await button().trigger('click');
    await flushPromises();
    vi.advanceTimersByTime(1999);
    await flushPromises();
    expect(button().text()).toBe('✓');
    vi.advanceTimersByTime(1);
    await flushPromises();
    expect([button().text(), button().classes('success')]).toEqual([en.setup.saveConfig, false]);
  });

  it('ignores a click while saving, and alerts when the store fails', async () => {
    const wrapper = await openSetup();
    const alert = vi.fn();
    vi.stubGlobal('alert', alert);
    let fail!: () => void;
    bridge.handle('save_config', () => new Promise((_, reject) => (fail = () => reject('Failed to write config: No space left on device'))));
    await wrapper.get('.save-btn').trigger('click');
    await wrapper.get('.save-btn').trigger('click');
    expect(wrapper.get('.save-btn').attributes('disabled')).toBeDefined();
    fail();
    await flushPromises();
    expect(bridge.callsOf('save_config')).toHaveLength(1);
    expect(console.error).toHaveBeenCalledWith('Save config failed:', 'Failed to write config: No space left on device');
    expect(alert).toHaveBeenCalledWith('Erreur lors de la sauvegarde');
    expect(wrapper.get('.save-btn').attributes('disabled')).toBeUndefined();
    expect(wrapper.get('.save-btn').text()).toBe(en.setup.saveConfig);
  });
});

describe('LanguageSelect', () => {
  it('opens and closes, marks the current language, and switches the interface language', async () => {
    const wrapper = await openSetup();
    const select = wrapper.getComponent(LanguageSelect);
    await select.get('.language-select__trigger').trigger('click');
    const options = select.findAll('.language-select__option');
    expect(options.map((o) => [o.text(), o.classes('selected')])).toEqual([
      ['Français', false],
      ['English', true],
      ['Español', false],
      ['日本語', false],
    ]);
    await options[2].trigger('click');
    expect(select.find('.language-select__dropdown').exists()).toBe(false);
    expect([useConfigStore().language, currentLanguage.value]).toEqual(['es', 'es']);
    expect(wrapper.get('.page-title').text()).not.toBe(en.setup.title);

    // A click elsewhere in the page closes the list; a click inside it does not.
    await select.get('.language-select__trigger').trigger('click');
    await click(select.get('.language-select__dropdown').element);
    expect(select.find('.language-select__dropdown').exists()).toBe(true);
    await click(document.body.querySelector('.page-title'));
    expect(select.find('.language-select__dropdown').exists()).toBe(false);
  });

  it('a code it does not know shows the first language, French', () => {
    const select = mount(LanguageSelect, { props: { modelValue: 'de' } });
    expect(select.get('.language-select__trigger').text()).toBe('Français');
    expect(select.get('.language-select__flag').attributes()).toMatchObject({ src: '/images/flag-fr.svg', alt: 'fr' });
    select.unmount();
  });
});
