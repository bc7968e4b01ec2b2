// Records exchanged with the native side, in their JSON form (camelCase keys).

export type Language = 'fr' | 'en' | 'es' | 'ja';
export type Theme = 'dark' | 'light' | 'system';
export type DeckType = 'vinyl' | 'cd' | 'controller' | 'software';
export type TextAlign = 'left' | 'right';
export type ElementsPosition = 'left' | 'right';
export type StackDirection = 'down' | 'up';
export type AnimationType = 'fade' | 'slide' | 'none';

export interface Deck {
  id: string;
  name: string;
  type: DeckType;
  order: number;
}

export interface OverlayConfig {
  backgroundColor: string;
  backgroundOpacity: number;
  textColor: string;
  fontFamily: string;
  fontSize: number;
  titleFontFamily: string;
  titleFontSize: number;
  titleColor: string;
  titleStrokeColor: string;
  titleItalic: boolean;
  artistFontFamily: string;
  artistFontSize: number;
  artistColor: string;
  artistStrokeColor: string;
  artistItalic: boolean;
  elementsPosition: ElementsPosition;
  textAlign: TextAlign;
  stackDirection: StackDirection;
  animation: AnimationType;
  animationDuration: number;
  elementSize: number;
  showDeckBadge: boolean;
  deckBadgeIconColor: string;
  deckBadgeTextColor: string;
  showQrCode: boolean;
  showImage: boolean;
  paddingTop: number;
  paddingBottom: number;
  paddingLeft: number;
  paddingRight: number;
  borderTopLeftRadius: number;
  borderTopRightRadius: number;
  borderBottomLeftRadius: number;
  borderBottomRightRadius: number;
}

export interface Config {
  language: Language;
  theme: Theme;
  decks: Deck[];
  overlay: OverlayConfig;
  websocketPort: number;
  recentPlaylists: string[];
  sidebarCollapsed: boolean;
  autoSaveInterval: number;
}

/** A configuration as `load_config` may answer it: keys that the store completes may be absent or empty. */
export type LoadedConfig = Omit<Config, 'overlay' | 'theme' | 'autoSaveInterval'> & {
  theme?: Theme | '' | null;
  autoSaveInterval?: number;
  overlay: { [K in keyof OverlayConfig]?: OverlayConfig[K] | null | '' };
};

export interface CustomFont {
  name: string;
  filename: string;
}

export interface PlayRecord {
  startedAt: string;
  endedAt?: string;
}

export interface Track {
  id: string;
  title: string;
  artist: string;
  imageUrl?: string;
  imageBase64?: string;
  trackUrl?: string;
  deckId: string;
  order: number;
  isPlaying: boolean;
  playHistory: PlayRecord[];
}

export interface Playlist {
  id: string;
  name: string;
  version?: string;
  createdAt: string;
  updatedAt: string;
  tracks: Track[];
  decks?: Deck[];
  recordingStartTime?: number | null;
  recordingEndTime?: number | null;
}

export interface PlayingTrack {
  id: string;
  title: string;
  artist: string;
  image: string | null;
  deckName: string;
  qrCodeUrl: string | null;
}

export interface AutosaveData {
  playlist: Playlist;
  originalPath: string | null;
  savedAt: string;
}
