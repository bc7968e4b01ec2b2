// Records exchanged with the native side, in their JSON form. Their shapes come from the C++
// declarations through the generated contract; the types below exist only in the interface.

export type {
  AnimationType,
  AutosaveData,
  Config,
  CustomFont,
  Deck,
  DeckCandidates,
  DeckInfo,
  DeckType,
  ElementsPosition,
  Language,
  LoadPlaylistResult,
  OverlayConfig,
  PlayingTrack,
  PlayRecord,
  Playlist,
  StackDirection,
  TextAlign,
  Theme,
  Track,
  TrackCandidate,
  ValidationError,
  ValidationErrorType,
  ValidationResult,
  WsServerStatus,
} from './contract';

import type { Config, OverlayConfig, Theme } from './contract';

/** A configuration as `load_config` may answer it: keys that the store completes may be absent or empty. */
export type LoadedConfig = Omit<Config, 'overlay' | 'theme' | 'autoSaveInterval'> & {
  theme?: Theme | '' | null;
  autoSaveInterval?: number;
  overlay: { [K in keyof OverlayConfig]?: OverlayConfig[K] | null | '' };
};
