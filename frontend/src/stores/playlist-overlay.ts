import { toRaw, watch, type Ref } from 'vue';
import type { Playlist, PlayingTrack } from '../types';
import { invoke } from '../lib/bridge';
import { useConfigStore } from './config';
import { samePlayingTracks, toPlayingTracks } from './playlist-model';

// What the overlay hears of the playlist: the playing tracks, as the overlay's cards
// show them, sent with `broadcast_playing_update`. A start or a stop is sent at once;
// a change to what a playing card shows (an edit, an undo, a redo) is sent at most
// a few times a second, the last one always, while the DJ types.

/** The shortest time between two sends of the playing tracks for card changes. */
export const CARD_UPDATE_INTERVAL_MS = 250;

export function usePlayingOverlay(playlist: Ref<Playlist>) {
  const config = useConfigStore();
  let lastSent = Number.NEGATIVE_INFINITY;
  let waiting: ReturnType<typeof setTimeout> | null = null;
  // What the overlay was last sent.
  let lastCards: PlayingTrack[] = [];

  function playingCards(): PlayingTrack[] {
    // Read past the reactive layer: every edit reads the list twice, and tracks nothing.
    return toPlayingTracks(toRaw(playlist.value).tracks, toRaw(config.decks));
  }

  /** Tells the overlay which tracks play now, as the list stands; rejects with the call's error. */
  function sendPlayingTracks(): Promise<unknown> {
    // Whatever send was waiting would repeat this one.
    if (waiting !== null) clearTimeout(waiting);
    waiting = null;
    lastSent = Date.now();
    lastCards = playingCards();
    return invoke('broadcast_playing_update', { tracks: lastCards });
  }

  /** Sends the playing tracks now, without waiting for the call. */
  function broadcastPlayingTracks(): void {
    sendPlayingTracks().catch((error: unknown) => {
      console.error('Failed to broadcast playing tracks:', error);
    });
  }

  /** Sends now when nothing was sent lately, else once the interval since the last send has passed. */
  function broadcastSoon(): void {
    if (waiting !== null) return;
    const wait = lastSent + CARD_UPDATE_INTERVAL_MS - Date.now();
    if (wait <= 0) {
      broadcastPlayingTracks();
      return;
    }
    waiting = setTimeout(() => {
      waiting = null;
      broadcastPlayingTracks();
    }, wait);
  }

  /**
   * The rule for edits, undo and redo: runs the change, and when it changed what the
   * overlay shows (a track that plays or stops, a playing track's title, artist,
   * picture, link or deck), the overlay hears of it, coalesced while the DJ types.
   */
  function tellingOverlayOfChanges<T>(change: () => T): T {
    const before = playingCards();
    const result = change();
    if (!samePlayingTracks(before, playingCards())) broadcastSoon();
    return result;
  }

  /**
   * Runs a change that replaces the document, then tells the overlay at once if a
   * track it was shown playing no longer plays, so that it never keeps showing a
   * track that is gone or stopped. Once the overlay has been sent anything, the tracks
   * that play in the new document (a recovered session) are sent too: the server greets
   * every client that connects later with the list last sent. Before that, the overlay
   * link's first greeting sends the list as it then stands.
   */
  function keepingOverlayTrue(change: () => void): void {
    const playingIds = () => playlist.value.tracks.filter((t) => t.isPlaying).map((t) => t.id);
    const before = playingIds();
    change();
    const now = new Set(playingIds());
    const stopped = before.some((id) => !now.has(id));
    const sentBefore = lastSent !== Number.NEGATIVE_INFINITY;
    if (stopped || (sentBefore && !samePlayingTracks(lastCards, playingCards()))) broadcastPlayingTracks();
  }

  // A deck renamed in the setup renames the cards the overlay shows of its playing tracks.
  watch(
    () => config.decks.map((deck) => deck.name),
    () => {
      const now = new Map(playingCards().map((card) => [card.id, card.deckName]));
      if (lastCards.some((shown) => now.has(shown.id) && now.get(shown.id) !== shown.deckName)) broadcastSoon();
    },
  );

  return { sendPlayingTracks, broadcastPlayingTracks, tellingOverlayOfChanges, keepingOverlayTrue };
}

export type PlayingOverlay = ReturnType<typeof usePlayingOverlay>;
