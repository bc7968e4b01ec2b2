import { defineStore } from 'pinia';
import { markRaw, onMounted, onUnmounted, reactive, readonly, toRefs, watch } from 'vue';
import { DEFAULT_CONFIG, deckTypeIcons, useConfigStore } from '../stores/config';
import { usePlaylistStore } from '../stores/playlist';
import { useAutosave } from './autosave';
import type { Events } from '../contract';
import type { Deck, DeckCandidates, DeckInfo, Track, TrackCandidate } from '../types';
import { errorText, invoke, listen, type EventName } from '../lib/bridge';
import { coalesced, type CoalescedTask } from '../lib/coalesce';
import { customFontFile } from '../lib/custom-font';
import { cloneJson } from '../lib/json-copy';
import { pictureOf } from '../lib/picture';

// The interface's side of the overlay: handles the "ws:" events of the overlay
// server, answers through the broadcast commands, pushes deck and overlay-setting
// changes to the clients and keeps the server status shown in the sidebar.

export type OverlayPayload = Record<string, unknown> & { customFonts: Record<string, string> };

const FONT_KEYS = ['fontFamily', 'titleFontFamily', 'artistFontFamily'] as const;

// ---- the link's state, one per page, in the page's Pinia: a fresh Pinia starts
// offline, without the listeners, watches, icons or payload builds of an earlier one

const useOverlayLinkState = defineStore('overlayLink', () => {
  const status = reactive({ clientCount: 0, port: DEFAULT_CONFIG.websocketPort, serverReady: false });
  // Not state: what the link keeps for itself.
  const own = markRaw({
    deckIconCache: new Map<string, string>(),
    registrations: [] as (() => void)[],
    // Bumped by `cleanup`, so that a `setupListeners` still on its way undoes what it registers late.
    generation: 0,
    // Broadcasts that build a payload first: one build in flight, the latest change waiting.
    overlayBroadcasts: coalesced(async () => {
      const payload = await buildOverlayPayload(useConfigStore().overlay);
      await invoke('broadcast_overlay_config', { payload });
    }),
    deckBroadcasts: coalesced(async () => {
      const decks = await buildDeckList(useConfigStore().decks);
      await invoke('broadcast_decks_config', { decks });
      return decks.length;
    }),
    // Answers to remote requests, so that a flood from one client costs a few
    // broadcasts and writes, not one each: a request made while an answer of the same
    // kind is on its way shares the one that follows it, built from the state as it
    // then stands. Candidates per deck asked for, forgotten when no answer is due.
    candidateAnswers: new Map<string, CoalescedTask<unknown>>(),
    remoteSaves: coalesced(remoteSave),
  });
  return { status, own };
});

export function useWsStatus() {
  return toRefs(readonly(useOverlayLinkState().status));
}

// ---- payloads

function readAsDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
}

async function deckIcon(address: string | undefined): Promise<string | null> {
  if (!address) return null;
  const deckIconCache = useOverlayLinkState().own.deckIconCache;
  const cached = deckIconCache.get(address);
  if (cached !== undefined) return cached;
  try {
    const response = await fetch(address);
    if (!response.ok) return null;
    const dataUrl = await readAsDataUrl(await response.blob());
    deckIconCache.set(address, dataUrl);
    return dataUrl;
  } catch {
    return null;
  }
}

export async function buildDeckList(decks: readonly Deck[]): Promise<DeckInfo[]> {
  return Promise.all(
    decks.map(async (deck) => ({
      id: deck.id,
      name: deck.name,
      type: deck.type,
      image: await deckIcon(deckTypeIcons[deck.type]),
    })),
  );
}

export async function buildOverlayPayload(overlay: object): Promise<OverlayPayload> {
  const config = useConfigStore();
  const settings = cloneJson(overlay) as Record<string, unknown>;
  const customFonts: Record<string, string> = {};
  for (const key of FONT_KEYS) {
    const family = settings[key];
    const filename = customFontFile(family);
    if (filename === null) continue;
    if (Object.hasOwn(customFonts, filename)) continue;
    try {
      // Read once per font and kept by the store: a client connecting or a slider being
      // dragged must not read a large font file again for every payload.
      customFonts[filename] = await config.readFontData(filename);
    } catch (error) {
      console.warn(`[WS Events] Failed to load font base64 for ${filename}:`, error);
    }
  }
  return { ...settings, customFonts };
}

function candidateOf(track: Track | undefined): TrackCandidate | null {
  if (!track) return null;
  return {
    id: track.id,
    title: track.title,
    artist: track.artist,
    image: pictureOf(track),
  };
}

function lastEnd(track: Track): string {
  return track.playHistory[track.playHistory.length - 1]?.endedAt ?? '';
}

/** The candidates of one deck, from its tracks in display order. */
export function deckCandidates(deckId: string, sortedTracks: readonly Track[]): DeckCandidates {
  const currentlyPlaying = sortedTracks.find((t) => t.isPlaying);
  let lastPlayed: Track | undefined;
  for (const track of sortedTracks) {
    if (track.isPlaying || track.playHistory.length === 0) continue;
    if (!lastPlayed || lastEnd(track).localeCompare(lastEnd(lastPlayed)) > 0) lastPlayed = track;
  }
  const nextUnplayed = sortedTracks.find((t) => !t.isPlaying && t.playHistory.length === 0);
  return {
    deckId,
    lastPlayed: candidateOf(lastPlayed),
    nextUnplayed: candidateOf(nextUnplayed),
    currentlyPlaying: candidateOf(currentlyPlaying),
  };
}

// ---- event handlers

async function remoteSave(): Promise<void> {
  let path: string | null;
  try {
    // A set already in its file as it stands is not written again: a client asking every
    // 200 ms costs nothing until something changes. A close waits for the write.
    path = await useAutosave().awaitedByClose(usePlaylistStore().save({ askForPath: false, skipIfUnchanged: true }));
  } catch (error) {
    console.error('[WS Event] Failed to save playlist:', errorText(error));
    invoke('broadcast_save_result', { success: false, message: errorText(error) }).catch(() => undefined);
    return;
  }
  if (!path) {
    console.warn('[WS Event] No file path, cannot save from Stream Deck');
    try {
      await invoke('broadcast_save_result', { success: false, message: 'No file path' });
    } catch (error) {
      console.warn('[WS Event] Failed to broadcast save result:', error);
    }
    return;
  }
  try {
    await invoke('broadcast_save_result', { success: true, message: null });
    console.log('[WS Event] Playlist saved to', path);
  } catch (error) {
    console.error('[WS Event] Failed to save playlist:', error);
    invoke('broadcast_save_result', { success: false, message: String(error) }).catch(() => undefined);
  }
}

function answerCandidates(deckId: string): Promise<unknown> {
  const answers = useOverlayLinkState().own.candidateAnswers;
  let task = answers.get(deckId);
  if (task === undefined) {
    task = coalesced(() =>
      invoke('broadcast_deck_candidates', { candidates: deckCandidates(deckId, usePlaylistStore().getTracksByDeck(deckId)) }),
    );
    answers.set(deckId, task);
  }
  const thisTask = task;
  const answered = task.request();
  const forget = () => {
    if (!thisTask.busy() && answers.get(deckId) === thisTask) answers.delete(deckId);
  };
  answered.then(forget, forget);
  return answered;
}

// Each event's handler, typed by its payload; registered in this order.
const handlers: { [E in EventName]: (payload: Events[E]) => void | Promise<void> } = {
  'ws:toggle-deck': ({ deck_id }) => {
    console.log('[WS Event] Toggle deck:', deck_id);
    usePlaylistStore().toggleDeck(deck_id);
  },
  'ws:get-deck-candidates': async ({ deck_id }) => {
    console.log('[WS Event] Get deck candidates:', deck_id);
    try {
      await answerCandidates(deck_id);
    } catch (error) {
      console.error('Failed to broadcast deck candidates:', error);
    }
  },
  'ws:play-track': ({ track_id }) => {
    console.log('[WS Event] Play track:', track_id);
    usePlaylistStore().startPlaying(track_id);
  },
  'ws:stop-deck': ({ deck_id }) => {
    console.log('[WS Event] Stop deck:', deck_id);
    const store = usePlaylistStore();
    const playing = store.getTracksByDeck(deck_id).find((t) => t.isPlaying);
    if (playing) store.stopPlaying(playing.id);
  },
  // The store tells the overlay what a start, stop or reset changed, as it does for the buttons.
  'ws:reset-session': async () => {
    console.log('[WS Event] Reset session');
    if (await usePlaylistStore().clearPlayHistory()) console.log('[WS Event] Broadcasted empty playing tracks after reset');
  },
  'ws:start-recording': async () => {
    console.log('[WS Event] Start recording');
    if (await usePlaylistStore().startRecording()) console.log('[WS Event] Recording started, broadcasted status');
  },
  'ws:stop-recording': async () => {
    console.log('[WS Event] Stop recording');
    const store = usePlaylistStore();
    store.requestStopRecording();
    if (await store.confirmStopRecording()) console.log('[WS Event] Recording stopped, broadcasted status');
  },
  'ws:save-playlist': async () => {
    console.log('[WS Event] Save playlist');
    // Its result follows the write that covers it.
    await useOverlayLinkState().own.remoteSaves.request();
  },
  'ws:get-decks-config': async () => {
    console.log('[WS Event] Get decks config');
    try {
      const count = await useOverlayLinkState().own.deckBroadcasts.request();
      console.log('[WS Event] Broadcasted decks config:', count, 'decks');
    } catch (error) {
      console.error('Failed to broadcast decks config:', error);
    }
  },
  'ws:server-status': ({ port, connected_clients }) => {
    console.log('[WS Event] Server ready on port:', port);
    const { status } = useOverlayLinkState();
    status.serverReady = true;
    status.port = port;
    status.clientCount = connected_clients;
  },
  // The server greets a new client by itself, with the newest settings, recording status and
  // playing list broadcast: nothing is sent to every client for one that connects.
  'ws:client-connected': ({ client_count }) => {
    console.log('[WS Event] Client connected, total:', client_count);
    useOverlayLinkState().status.clientCount = client_count;
  },
  'ws:client-disconnected': ({ client_count }) => {
    console.log('[WS Event] Client disconnected, remaining:', client_count);
    useOverlayLinkState().status.clientCount = client_count;
  },
};

// ---- set-up and clean-up

/**
 * Sends what the server greets each new client with (the settings, the recording status, then
 * the playing list), and the decks: the clients that connected before the interface listened
 * (an overlay retrying while the program starts) had none of it, and their requests for the
 * decks went unheard. Each call is tried whatever became of the others.
 */
async function greetClientsAlreadyConnected(since: number): Promise<void> {
  const { own } = useOverlayLinkState();
  const steps: [string, () => Promise<unknown>][] = [
    ['overlay config', () => own.overlayBroadcasts.request()],
    ['recording status', () => invoke('broadcast_recording_status', { isRecording: usePlaylistStore().isRecording })],
    // Last of the greeting, so that a client shows what plays now with its settings.
    ['playing tracks', () => usePlaylistStore().sendPlayingTracks()],
    ['decks config', () => own.deckBroadcasts.request()],
  ];
  for (const [what, send] of steps) {
    if (since !== own.generation) return;
    try {
      await send();
    } catch (error) {
      console.warn(`[WS Events] Failed to broadcast ${what}:`, error);
    }
  }
  console.log('[WS Events] Greeted the clients already connected');
}

function keep(undo: () => void, since: number): void {
  const { own } = useOverlayLinkState();
  if (since === own.generation) own.registrations.push(undo);
  else undo();
}

function unlistenLater(unlisten: () => Promise<void>): () => void {
  return () => {
    unlisten().catch((error: unknown) => console.warn('[WS Events] Failed to remove listener:', error));
  };
}

function listenWith<E extends EventName>(event: E): Promise<() => Promise<void>> {
  const handler: (payload: Events[E]) => void | Promise<void> = handlers[event];
  return listen(event, (e) => void handler(e.payload));
}

async function setupListeners(): Promise<void> {
  const { status, own } = useOverlayLinkState();
  const since = own.generation;
  for (const event of Object.keys(handlers) as EventName[]) {
    try {
      const unlisten = await listenWith(event);
      keep(unlistenLater(unlisten), since);
    } catch (error) {
      console.error(`[WS Events] Failed to listen to ${event}:`, error);
      return;
    }
  }
  if (since !== own.generation) return;

  try {
    const current = await invoke('get_ws_status');
    if (current.ready && since === own.generation) {
      status.serverReady = true;
      status.port = current.port;
      status.clientCount = current.connected_clients;
      console.log('[WS Events] Server already running on port:', current.port);
    }
  } catch (error) {
    console.warn('[WS Events] Could not query ws status:', error);
  }
  if (since !== own.generation) return;

  const config = useConfigStore();
  const stopDecks = watch(
    () => config.decks,
    () => {
      own.deckBroadcasts.request().then(
        (count) => console.log('[WS Event] Broadcasted updated decks config:', count, 'decks'),
        (error: unknown) => console.warn('[WS Events] Failed to broadcast decks config change:', error),
      );
    },
    { deep: true },
  );
  const stopOverlay = watch(
    () => config.overlay,
    () => {
      own.overlayBroadcasts.request().catch((error: unknown) => {
        console.warn('[WS Events] Failed to broadcast config change:', error);
      });
    },
    { deep: true },
  );
  own.registrations.push(stopDecks, stopOverlay);
  console.log('[WS Events] Listeners setup complete');
  await greetClientsAlreadyConnected(since);
}

function cleanup(): void {
  const { own } = useOverlayLinkState();
  own.generation += 1;
  const undo = own.registrations;
  own.registrations = [];
  for (const remove of undo) remove();
  console.log('[WS Events] Listeners cleaned up');
}

export function useOverlayLinkEvents() {
  return { setupListeners, cleanup };
}

/** The application frame's hook: the link runs from the frame's mount to its unmount. */
export function useOverlayLinkFrameHook(): void {
  onMounted(() => void setupListeners());
  onUnmounted(cleanup);
}
