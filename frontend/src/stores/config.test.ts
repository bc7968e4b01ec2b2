import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { nextTick, watch } from 'vue';
import { completeConfig, DEFAULT_CONFIG, deckTypeIcons, useConfigStore } from './config';
import { currentLanguage, setCurrentLanguage } from '../lib/i18n';
import { installFakeBridge, type FakeBridge } from '../../test-support/fake-bridge';
import type { Config, CustomFont, Deck, LoadedConfig } from '../types';

let bridge: FakeBridge;

beforeEach(() => {
  setActivePinia(createPinia());
  vi.useFakeTimers();
  bridge = installFakeBridge();
  setCurrentLanguage('fr');
});

afterEach(() => {
  bridge.uninstall();
  vi.useRealTimers();
  setCurrentLanguage('fr');
});

const pristineDefault = JSON.parse(JSON.stringify(DEFAULT_CONFIG)) as Config;

function configWithOverlay(overlay: Record<string, unknown>, top: Partial<LoadedConfig> = {}): LoadedConfig {
  return {
    language: 'en',
    decks: [],
    websocketPort: 9876,
    recentPlaylists: [],
    sidebarCollapsed: false,
    ...top,
    overlay: {
      backgroundColor: '#101010',
      textColor: '#ffffff',
      fontFamily: 'sans-serif',
      fontSize: 18,
      animation: 'fade',
      animationDuration: 500,
      elementSize: 60,
      showDeckBadge: true,
      showQrCode: true,
      showImage: true,
      ...overlay,
    } as LoadedConfig['overlay'],
  };
}

function actions(): [string, unknown][] {
  return bridge.callsOf('log_action').map((a) => [a.action as string, a.details]);
}

describe('a fresh configuration store', () => {
  it('shows exactly the default configuration, and no action changes the constant', () => {
    const store = useConfigStore();
    expect(store.config).toEqual(pristineDefault);
    expect(store.customFonts).toEqual([]);
    store.addDeck('Deck 3', 'cd');
    store.updateOverlay({ fontSize: 40 });
    store.addRecentPlaylist('/a.json');
    store.removeDeck('deck-1');
    store.toggleSidebar();
    expect(DEFAULT_CONFIG).toEqual(pristineDefault);
    expect(Object.isFrozen(DEFAULT_CONFIG.overlay)).toBe(true);
  });

  it('derives its read-only values from the configuration', () => {
    const store = useConfigStore();
    expect([store.language, store.theme, store.websocketPort, store.autoSaveInterval, store.sidebarCollapsed]).toEqual([
      'fr',
      'system',
      9876,
      30,
      false,
    ]);
    expect(deckTypeIcons).toEqual({
      vinyl: '/images/vinyl.png',
      cd: '/images/cd.png',
      controller: '/images/controller.png',
      software: '/images/computer.png',
    });
  });
});

describe('completing a loaded configuration', () => {
  it.each([
    [
      'title and artist follow the base font',
      { fontFamily: 'Arial', fontSize: 20, textColor: '#ff0000' },
      { titleFontFamily: 'Arial', titleFontSize: 20, titleColor: '#ff0000', artistFontFamily: 'Arial', artistFontSize: 17, artistColor: '#cccccc' },
    ],
    ['artist size rounds halves up', { fontSize: 10 }, { artistFontSize: 9, titleFontSize: 10 }],
    ['no base size', { fontSize: undefined }, { artistFontSize: 15, titleFontSize: 18 }],
    ['base size 0', { fontSize: 0 }, { artistFontSize: 15, titleFontSize: 18 }],
    ['empty base family', { fontFamily: '' }, { titleFontFamily: 'sans-serif', artistFontFamily: 'sans-serif' }],
    ['empty title colour, empty text colour', { titleColor: '', textColor: '' }, { titleColor: '#ffffff' }],
    ['a title size of 0 is kept', { titleFontSize: 0, titleColor: '' }, { titleFontSize: 0, titleColor: '#ffffff' }],
    ['transparent without opacity', { backgroundColor: 'transparent' }, { backgroundColor: '#000000', backgroundOpacity: 0 }],
    ['transparent with opacity', { backgroundColor: 'transparent', backgroundOpacity: 50 }, { backgroundColor: 'transparent', backgroundOpacity: 50 }],
    ['other colour without opacity', {}, { backgroundColor: '#101010', backgroundOpacity: 70 }],
    [
      'layout and style defaults',
      { elementsPosition: '', textAlign: null, stackDirection: '' },
      {
        elementsPosition: 'right', textAlign: 'left', stackDirection: 'down', titleStrokeColor: '#000000',
        artistStrokeColor: '#000000', titleItalic: false, artistItalic: false, deckBadgeIconColor: '#ffffff',
        deckBadgeTextColor: '#ffffff', paddingTop: 8, paddingBottom: 8, paddingLeft: 12, paddingRight: 12,
        borderTopLeftRadius: 4, borderTopRightRadius: 4, borderBottomLeftRadius: 4, borderBottomRightRadius: 4,
      },
    ],
    [
      'present values are kept',
      { titleFontFamily: 'custom:a.ttf', artistFontSize: 11, paddingTop: 0, titleItalic: true, elementsPosition: 'left' },
      { titleFontFamily: 'custom:a.ttf', artistFontFamily: 'sans-serif', artistFontSize: 11, paddingTop: 0, titleItalic: true, elementsPosition: 'left' },
    ],
  ])('%s', (_name, overlay, expected) => {
    const completed = completeConfig(configWithOverlay(overlay));
    expect(completed.overlay).toMatchObject(expected);
  });

  it.each([
    [{}, { theme: 'system', autoSaveInterval: 30 }],
    [{ theme: '' as const }, { theme: 'system' }],
    [{ theme: 'light' as const, autoSaveInterval: 0 }, { theme: 'light', autoSaveInterval: 0 }],
  ])('top-level keys %o', (top, expected) => {
    expect(completeConfig(configWithOverlay({}, top))).toMatchObject(expected);
  });

  it('loadConfig replaces the configuration, sets the language and logs the deck count', () => {
    const store = useConfigStore();
    const loaded = configWithOverlay({}, { language: 'es', decks: [{ id: 'x', name: 'CDJ', type: 'cd', order: 1 }] });
    store.loadConfig(loaded);
    expect(store.language).toBe('es');
    expect(currentLanguage.value).toBe('es');
    expect(store.decks).toEqual([{ id: 'x', name: 'CDJ', type: 'cd', order: 1 }]);
    expect(loaded.overlay.titleFontFamily).toBeUndefined();
    expect(actions()).toEqual([['Load config', '1 decks']]);
  });

  it('a complete configuration passes through unchanged', () => {
    expect(completeConfig(pristineDefault)).toEqual(pristineDefault);
  });
});

describe('decks', () => {
  const orders = (decks: readonly Deck[]) => decks.map((d) => [d.id, d.order]);

  it('addDeck appends a deck with a new id and the next order', () => {
    const store = useConfigStore();
    const deck = store.addDeck('Deck 3', 'controller');
    expect(deck).toMatchObject({ name: 'Deck 3', type: 'controller', order: 3 });
    expect(deck.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(actions()).toEqual([['Add deck', 'Deck 3 (controller)']]);
  });

  it('removing deck-1 then adding renumbers to 1 and 2', () => {
    const store = useConfigStore();
    store.removeDeck('deck-1');
    const added = store.addDeck('New', 'vinyl');
    expect(orders(store.decks)).toEqual([
      ['deck-2', 1],
      [added.id, 2],
    ]);
    expect(actions()).toEqual([
      ['Remove deck', 'Vinyl 1'],
      ['Add deck', 'New (vinyl)'],
    ]);
  });

  it.each([
    ['C', [['A', 2], ['B', 1]]],
    ['A', [['B', 1], ['C', 2]]],
    ['B', [['A', 1], ['C', 2]]],
    ['unknown', [['A', 2], ['B', 1], ['C', 3]]],
  ])('with orders A 2, B 1, C 3, removing %s keeps list positions and renumbers by display order', (id, expected) => {
    const store = useConfigStore();
    store.setDecks([
      { id: 'A', name: 'A', type: 'vinyl', order: 2 },
      { id: 'B', name: 'B', type: 'cd', order: 1 },
      { id: 'C', name: 'C', type: 'software', order: 3 },
    ]);
    store.removeDeck(id);
    expect(orders(store.decks)).toEqual(expected);
    expect(store.sortedDecks.map((d) => d.id)).toEqual([...expected].sort((a, b) => (a[1] as number) - (b[1] as number)).map((e) => e[0]));
    expect(actions().map((a) => a[0])).toEqual(id === 'unknown' ? ['Set decks from playlist'] : ['Set decks from playlist', 'Remove deck']);
  });

  it('sortedDecks keeps list order for equal orders; updateDeck copies fields, unknown ids are ignored', () => {
    const store = useConfigStore();
    store.setDecks([
      { id: 'A', name: 'A', type: 'vinyl', order: 2 },
      { id: 'B', name: 'B', type: 'vinyl', order: 1 },
      { id: 'C', name: 'C', type: 'vinyl', order: 1 },
    ]);
    expect(store.sortedDecks.map((d) => d.id)).toEqual(['B', 'C', 'A']);
    store.updateDeck('A', { name: 'Left', type: 'cd' });
    store.updateDeck('nope', { name: 'X' });
    expect(store.decks[0]).toEqual({ id: 'A', name: 'Left', type: 'cd', order: 2 });
    expect(actions()).toEqual([['Set decks from playlist', '3 decks']]);
  });

  it('deck and overlay edits are seen by deep watchers', async () => {
    const store = useConfigStore();
    const seen: string[] = [];
    watch(() => store.decks, () => seen.push('decks'), { deep: true });
    watch(() => store.overlay, () => seen.push('overlay'), { deep: true });
    store.updateDeck('deck-1', { name: 'Technics' });
    await nextTick();
    store.updateOverlay({ showQrCode: false });
    await nextTick();
    expect(seen).toEqual(['decks', 'overlay']);
    expect(store.overlay.showQrCode).toBe(false);
    expect(store.overlay.fontSize).toBe(18);
  });
});

describe('small settings', () => {
  it('theme, port and sidebar', () => {
    const store = useConfigStore();
    store.setTheme('light');
    store.setWebsocketPort(70000);
    store.toggleSidebar();
    expect([store.theme, store.websocketPort, store.sidebarCollapsed]).toEqual(['light', 70000, true]);
    store.toggleSidebar();
    expect(store.sidebarCollapsed).toBe(false);
    expect(actions()).toEqual([['Set theme', 'light']]);
  });
});

describe('recent playlists', () => {
  const ten = Array.from({ length: 10 }, (_, i) => `/p${i + 1}.json`);
  it.each([
    ['empty list', [], '/a.json', ['/a.json']],
    ['path already first', ['/a.json', '/b.json'], '/a.json', ['/a.json', '/b.json']],
    ['ten paths and a new one', ten, '/new.json', ['/new.json', ...ten.slice(0, 9)]],
    ['fifth path moves to the head', ten, '/p5.json', ['/p5.json', '/p1.json', '/p2.json', '/p3.json', '/p4.json', ...ten.slice(5)]],
    ['an over-long list loses one entry only', [...ten, '/p11.json', '/p12.json'], '/x.json', ['/x.json', ...ten, '/p11.json']],
  ])('%s', (_name, before, path, after) => {
    const store = useConfigStore();
    store.loadConfig({ ...pristineDefault, recentPlaylists: before });
    store.addRecentPlaylist(path);
    expect(store.recentPlaylists).toEqual(after);
  });
});

describe('custom fonts', () => {
  const font = (name: string): CustomFont => ({ name, filename: `${name}.ttf` });

  it('loadCustomFonts keeps the answer order; a failure keeps the list', async () => {
    const store = useConfigStore();
    bridge.handle('list_fonts', [font('Zeta'), font('alpha')]);
    await store.loadCustomFonts();
    expect(store.customFonts.map((f) => f.name)).toEqual(['Zeta', 'alpha']);
    bridge.fail('list_fonts', 'Failed to get app data dir: none');
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await store.loadCustomFonts();
    expect(store.customFonts.map((f) => f.name)).toEqual(['Zeta', 'alpha']);
    expect(consoleError).toHaveBeenCalledWith('Failed to load custom fonts:', 'Failed to get app data dir: none');
  });

  it('importFont appends, sorts by locale-aware name and resolves with the font', async () => {
    const store = useConfigStore();
    bridge.handle('list_fonts', [font('Zeta'), font('beta')]);
    await store.loadCustomFonts();
    bridge.handle('import_font', ({ sourcePath }) => ({ name: 'Alpha', filename: sourcePath.slice(sourcePath.lastIndexOf('/') + 1) }));
    await expect(store.importFont('/home/dj/Alpha.otf')).resolves.toEqual({ name: 'Alpha', filename: 'Alpha.otf' });
    expect(store.customFonts.map((f) => f.name)).toEqual(['Alpha', 'beta', 'Zeta']);
    expect(bridge.callsOf('import_font')).toEqual([{ sourcePath: '/home/dj/Alpha.otf' }]);
    expect(actions()).toEqual([['Import font', 'Alpha']]);
  });

  it('importFont of an unsupported file leaves the list and resolves with nothing', async () => {
    const store = useConfigStore();
    bridge.fail('import_font', 'Invalid font file format. Supported: TTF, OTF, WOFF, WOFF2');
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await expect(store.importFont('/tmp/notes.txt')).resolves.toBeUndefined();
    expect(store.customFonts).toEqual([]);
    expect(consoleError).toHaveBeenCalledWith('Failed to import font:', 'Invalid font file format. Supported: TTF, OTF, WOFF, WOFF2');
    expect(actions()).toEqual([]);
  });

  it.each([
    ['resets only the family that used the font', 'a.ttf', 'custom:a.ttf', 'custom:b.ttf', ['sans-serif', 'custom:b.ttf'], ['b']],
    ['resets both families', 'a.ttf', 'custom:a.ttf', 'custom:a.ttf', ['sans-serif', 'sans-serif'], ['b']],
    ['a font not in the list changes nothing', 'c.ttf', 'custom:c.ttf', 'custom:a.ttf', ['custom:c.ttf', 'custom:a.ttf'], ['a', 'b']],
  ])('deleteFont %s', async (_name, filename, title, artist, families, remaining) => {
    const store = useConfigStore();
    bridge.handle('list_fonts', [{ name: 'a', filename: 'a.ttf' }, { name: 'b', filename: 'b.ttf' }]);
    await store.loadCustomFonts();
    store.updateOverlay({ titleFontFamily: title, artistFontFamily: artist, fontFamily: `custom:${filename}` });
    bridge.handle('delete_font', null);
    await store.deleteFont(filename);
    expect([store.overlay.titleFontFamily, store.overlay.artistFontFamily]).toEqual(families);
    expect(store.overlay.fontFamily).toBe(`custom:${filename}`);
    expect(store.customFonts.map((f) => f.name)).toEqual(remaining);
    expect(bridge.callsOf('delete_font')).toEqual([{ filename }]);
  });

  it('a failing delete changes neither the list nor the families', async () => {
    const store = useConfigStore();
    bridge.handle('list_fonts', [{ name: 'a', filename: 'a.ttf' }]);
    await store.loadCustomFonts();
    store.updateOverlay({ titleFontFamily: 'custom:a.ttf' });
    bridge.fail('delete_font', 'Font file does not exist');
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await store.deleteFont('a.ttf');
    expect(store.customFonts).toHaveLength(1);
    expect(store.overlay.titleFontFamily).toBe('custom:a.ttf');
    expect(consoleError).toHaveBeenCalledWith('Failed to delete font:', 'Font file does not exist');
  });

  it('getFontBase64 resolves with the data URL, or nothing on failure', async () => {
    const store = useConfigStore();
    bridge.handle('get_font_base64', 'data:font/ttf;base64,AAEAAA==');
    await expect(store.getFontBase64('a.ttf')).resolves.toBe('data:font/ttf;base64,AAEAAA==');
    bridge.fail('get_font_base64', 'Invalid font filename');
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await expect(store.getFontBase64('../x')).resolves.toBeUndefined();
  });

  it("keeps each font's data until that font is imported again or deleted; a failed read is not kept", async () => {
    const store = useConfigStore();
    let version = 0;
    bridge.handle('get_font_base64', ({ filename }) => `data:font/ttf;base64,${filename}${version}`);
    bridge.handle('import_font', ({ sourcePath }) => {
      version += 1;
      return { name: 'a', filename: sourcePath.slice(sourcePath.lastIndexOf('/') + 1) };
    });
    bridge.handle('delete_font', null);
    const reads = () => bridge.callsOf('get_font_base64').map((a) => a.filename);

    // Two readers at once share one read.
    const [first, second] = await Promise.all([store.getFontBase64('a.ttf'), store.readFontData('a.ttf')]);
    expect([first, second, await store.getFontBase64('b.ttf'), await store.getFontBase64('a.ttf')]).toEqual([
      'data:font/ttf;base64,a.ttf0', 'data:font/ttf;base64,a.ttf0', 'data:font/ttf;base64,b.ttf0', 'data:font/ttf;base64,a.ttf0',
    ]);
    expect(reads()).toEqual(['a.ttf', 'b.ttf']);

    await store.importFont('/home/dj/a.ttf');
    expect(await store.getFontBase64('a.ttf')).toBe('data:font/ttf;base64,a.ttf1');
    expect(await store.getFontBase64('b.ttf')).toBe('data:font/ttf;base64,b.ttf0');
    expect(reads()).toEqual(['a.ttf', 'b.ttf', 'a.ttf']);

    // A copy that fails midway may have overwritten the file of that name.
    bridge.fail('import_font', 'Failed to copy font file: No space left on device');
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await store.importFont('/media/usb/b.ttf');
    await store.getFontBase64('b.ttf');
    await store.deleteFont('a.ttf');
    await store.getFontBase64('a.ttf');
    expect(reads()).toEqual(['a.ttf', 'b.ttf', 'a.ttf', 'b.ttf', 'a.ttf']);

    bridge.fail('get_font_base64', 'Failed to read font file: Input/output error');
    await expect(store.readFontData('c.ttf')).rejects.toBe('Failed to read font file: Input/output error');
    bridge.handle('get_font_base64', 'data:font/ttf;base64,Yw==');
    await expect(store.readFontData('c.ttf')).resolves.toBe('data:font/ttf;base64,Yw==');
  });
});
