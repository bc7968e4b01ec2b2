import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import type { Config, CustomFont, Deck, DeckType, Language, LoadedConfig, OverlayConfig, Theme } from '../types';
import { defaultConfig, version } from '../contract';
import { invoke } from '../lib/bridge';
import { setCurrentLanguage } from '../lib/i18n';
import { uuidV4 } from '../lib/ids';
import { cloneJson } from '../lib/json-copy';
import { customFontFamily } from '../lib/custom-font';
import { uiLogger } from '../lib/logger';

export const APP_VERSION = version;

export const MAX_RECENT_PLAYLISTS = 10;

export const deckTypeIcons: Readonly<Record<DeckType, string>> = Object.freeze({
  vinyl: '/images/vinyl.png',
  cd: '/images/cd.png',
  controller: '/images/controller.png',
  software: '/images/computer.png',
});

export const DEFAULT_CONFIG: Readonly<Config> = deepFreeze(defaultConfig);

function deepFreeze<T>(value: T): T {
  if (value && typeof value === 'object') {
    for (const child of Object.values(value)) deepFreeze(child);
    Object.freeze(value);
  }
  return value;
}

function isNonEmptyText(value: unknown): value is string {
  return typeof value === 'string' && value !== '';
}

function isMissingOrEmpty(value: unknown): boolean {
  return value === undefined || value === null || value === '';
}

function isNonZeroNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value) && value !== 0;
}

/** Fills the keys that older configuration files lack; every other key is taken as it is. */
export function completeConfig(loaded: LoadedConfig): Config {
  const defaults = DEFAULT_CONFIG.overlay;
  const config = cloneJson(loaded) as LoadedConfig;
  const overlay = config.overlay ?? {};
  config.overlay = overlay;
  const baseFamily = isNonEmptyText(overlay.fontFamily) ? overlay.fontFamily : defaults.fontFamily;
  const baseSize = isNonZeroNumber(overlay.fontSize) ? overlay.fontSize : defaults.fontSize;

  if (isMissingOrEmpty(overlay.titleFontFamily)) overlay.titleFontFamily = baseFamily;
  if (isMissingOrEmpty(overlay.artistFontFamily)) overlay.artistFontFamily = baseFamily;
  if (overlay.titleFontSize === undefined) overlay.titleFontSize = baseSize;
  if (isMissingOrEmpty(overlay.titleColor)) {
    overlay.titleColor = isNonEmptyText(overlay.textColor) ? overlay.textColor : defaults.titleColor;
  }
  if (overlay.artistFontSize === undefined) overlay.artistFontSize = Math.floor(baseSize * 0.85 + 0.5);
  if (isMissingOrEmpty(overlay.artistColor)) overlay.artistColor = defaults.artistColor;
  if (overlay.backgroundOpacity === undefined) {
    if (overlay.backgroundColor === 'transparent') {
      overlay.backgroundOpacity = 0;
      overlay.backgroundColor = defaults.backgroundColor;
    } else {
      overlay.backgroundOpacity = defaults.backgroundOpacity;
    }
  }
  if (isMissingOrEmpty(overlay.elementsPosition)) overlay.elementsPosition = defaults.elementsPosition;
  if (isMissingOrEmpty(overlay.textAlign)) overlay.textAlign = defaults.textAlign;
  if (isMissingOrEmpty(overlay.titleStrokeColor)) overlay.titleStrokeColor = defaults.titleStrokeColor;
  if (isMissingOrEmpty(overlay.artistStrokeColor)) overlay.artistStrokeColor = defaults.artistStrokeColor;
  if (overlay.titleItalic === undefined) overlay.titleItalic = defaults.titleItalic;
  if (overlay.artistItalic === undefined) overlay.artistItalic = defaults.artistItalic;
  if (isMissingOrEmpty(overlay.stackDirection)) overlay.stackDirection = defaults.stackDirection;
  if (config.autoSaveInterval === undefined) config.autoSaveInterval = DEFAULT_CONFIG.autoSaveInterval;
  if (isMissingOrEmpty(config.theme)) config.theme = DEFAULT_CONFIG.theme;
  for (const key of [
    'paddingTop',
    'paddingBottom',
    'paddingLeft',
    'paddingRight',
    'borderTopLeftRadius',
    'borderTopRightRadius',
    'borderBottomLeftRadius',
    'borderBottomRightRadius',
    'deckBadgeIconColor',
    'deckBadgeTextColor',
  ] as const) {
    if (overlay[key] === undefined) Object.assign(overlay, { [key]: defaults[key] });
  }
  return config as Config;
}

/** Decks in display order; equal orders keep their list positions. */
export function sortByOrder<T extends { order: number }>(items: readonly T[]): T[] {
  return items
    .map((item, index) => ({ item, index }))
    .sort((a, b) => a.item.order - b.item.order || a.index - b.index)
    .map(({ item }) => item);
}

export const useConfigStore = defineStore('config', () => {
  const config = ref<Config>(cloneJson(DEFAULT_CONFIG) as Config);
  const customFonts = ref<CustomFont[]>([]);
  // Each font's data address, read once and kept until the file is imported again or
  // deleted: every overlay payload and font face needs it, and a font can weigh megabytes.
  // A pending read is shared; a failed one is not kept.
  const fontData = new Map<string, Promise<string>>();

  const language = computed(() => config.value.language);
  const theme = computed(() => config.value.theme);
  const decks = computed(() => config.value.decks);
  const overlay = computed(() => config.value.overlay);
  const websocketPort = computed(() => config.value.websocketPort);
  const recentPlaylists = computed(() => config.value.recentPlaylists);
  const sidebarCollapsed = computed(() => config.value.sidebarCollapsed);
  const autoSaveInterval = computed(() => config.value.autoSaveInterval);
  const sortedDecks = computed(() => sortByOrder(config.value.decks));

  function setLanguage(code: Language): void {
    config.value.language = code;
    setCurrentLanguage(code);
    void uiLogger.action('CONFIG', 'Set language', code);
  }

  function setTheme(value: Theme): void {
    config.value.theme = value;
    void uiLogger.action('CONFIG', 'Set theme', value);
  }

  function addDeck(name: string, type: DeckType): Deck {
    const deck: Deck = { id: uuidV4(), name, type, order: config.value.decks.length + 1 };
    config.value.decks.push(deck);
    void uiLogger.action('CONFIG', 'Add deck', `${name} (${type})`);
    return config.value.decks[config.value.decks.length - 1];
  }

  function updateDeck(id: string, changes: Partial<Deck>): void {
    const deck = config.value.decks.find((d) => d.id === id);
    if (deck) Object.assign(deck, changes);
  }

  function removeDeck(id: string): void {
    const index = config.value.decks.findIndex((d) => d.id === id);
    if (index < 0) return;
    const [removed] = config.value.decks.splice(index, 1);
    sortByOrder(config.value.decks).forEach((deck, position) => {
      deck.order = position + 1;
    });
    void uiLogger.action('CONFIG', 'Remove deck', removed.name);
  }

  function setDecks(list: Deck[]): void {
    // A copy: later deck edits must not reach into the playlist that carried the list.
    config.value.decks = cloneJson(list);
    void uiLogger.action('CONFIG', 'Set decks from playlist', `${list.length} decks`);
  }

  function updateOverlay(changes: Partial<OverlayConfig>): void {
    Object.assign(config.value.overlay, changes);
  }

  function setWebsocketPort(port: number): void {
    config.value.websocketPort = port;
  }

  function toggleSidebar(): void {
    config.value.sidebarCollapsed = !config.value.sidebarCollapsed;
  }

  function addRecentPlaylist(path: string): void {
    const list = config.value.recentPlaylists.filter((p) => p !== path);
    list.unshift(path);
    if (list.length > MAX_RECENT_PLAYLISTS) list.pop();
    config.value.recentPlaylists = list;
  }

  function loadConfig(loaded: LoadedConfig | Config): void {
    const completed = completeConfig(loaded as LoadedConfig);
    config.value = completed;
    setCurrentLanguage(completed.language);
    void uiLogger.action('CONFIG', 'Load config', `${completed.decks.length} decks`);
  }

  async function loadCustomFonts(): Promise<void> {
    try {
      customFonts.value = await invoke('list_fonts');
    } catch (error) {
      console.error('Failed to load custom fonts:', error);
    }
  }

  async function importFont(sourcePath: string): Promise<CustomFont | undefined> {
    let font: CustomFont;
    try {
      font = await invoke('import_font', { sourcePath });
    } catch (error) {
      // A copy that failed midway may have replaced part of a file of that name.
      fontData.delete(sourcePath.slice(sourcePath.lastIndexOf('/') + 1));
      console.error('Failed to import font:', error);
      return undefined;
    }
    fontData.delete(font.filename);
    const collator = new Intl.Collator();
    customFonts.value = [...customFonts.value, font].sort((a, b) => collator.compare(a.name, b.name));
    void uiLogger.action('CONFIG', 'Import font', font.name);
    return font;
  }

  async function deleteFont(filename: string): Promise<void> {
    try {
      await invoke('delete_font', { filename });
    } catch (error) {
      console.error('Failed to delete font:', error);
      return;
    }
    fontData.delete(filename);
    const index = customFonts.value.findIndex((f) => f.filename === filename);
    if (index < 0) return;
    const [removed] = customFonts.value.splice(index, 1);
    void uiLogger.action('CONFIG', 'Delete font', removed.name);
    const family = customFontFamily(filename);
    const current = config.value.overlay;
    if (current.titleFontFamily === family) current.titleFontFamily = DEFAULT_CONFIG.overlay.titleFontFamily;
    if (current.artistFontFamily === family) current.artistFontFamily = DEFAULT_CONFIG.overlay.artistFontFamily;
  }

  /** A font's data address; rejects with the command's error text. */
  function readFontData(filename: string): Promise<string> {
    const known = fontData.get(filename);
    if (known) return known;
    const reading = invoke('get_font_base64', { filename });
    fontData.set(filename, reading);
    reading.catch(() => {
      if (fontData.get(filename) === reading) fontData.delete(filename);
    });
    return reading;
  }

  async function getFontBase64(filename: string): Promise<string | undefined> {
    try {
      return await readFontData(filename);
    } catch (error) {
      console.error('Failed to get font base64:', error);
      return undefined;
    }
  }

  return {
    config,
    customFonts,
    language,
    theme,
    decks,
    overlay,
    websocketPort,
    recentPlaylists,
    sidebarCollapsed,
    autoSaveInterval,
    sortedDecks,
    setLanguage,
    setTheme,
    addDeck,
    updateDeck,
    removeDeck,
    setDecks,
    updateOverlay,
    setWebsocketPort,
    toggleSidebar,
    addRecentPlaylist,
    loadConfig,
    loadCustomFonts,
    importFont,
    deleteFont,
    readFontData,
    getFontBase64,
  };
});
