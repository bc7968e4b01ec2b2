import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { flushPromises } from '@vue/test-utils';
import { deckCandidates, useOverlayLinkEvents, useWsStatus } from './overlay-link';
import { DEFAULT_CONFIG, useConfigStore } from '../stores/config';
import { UNANSWERED_SAVE_MS, UnfinishedSave, usePlaylistStore } from '../stores/playlist';
import { usePlaylistFiles } from './playlist-files';
import { version } from '../contract';
import { installFakeBridge, type CallName, type FakeBridge } from '../../test-support/fake-bridge';
import { playlistOf, plays, track } from '../../test-support/playlists';
import { entityBomb, rasterPictures } from '../../test-support/pictures';

const T0 = Date.UTC(2026, 2, 14, 21, 0, 0);
const ICON_BYTES = new Uint8Array([0x89, 0x50, 0x4e, 0x47]);
const ICON_DATA_URL = 'data:image/png;base64,iVBORw==';

let bridge: FakeBridge;
let iconFetches: string[];
let failingIcons: Set<string>;

const EVENT_NAMES = [
  'ws:toggle-deck',
  'ws:get-deck-candidates',
  'ws:play-track',
  'ws:stop-deck',
  'ws:reset-session',
  'ws:start-recording',
  'ws:stop-recording',
  'ws:save-playlist',
  'ws:get-decks-config',
  'ws:server-status',
  'ws:client-connected',
  'ws:client-disconnected',
];

// Deck 1: A played (ended 21:10), B played (ended 21:15), C playing, D never played.
// Deck 2: E never played. D holds a drawing, which is never sent as a picture.
function session() {
  return playlistOf([
    track('A', { order: 1, playHistory: plays(['2026-03-14T21:05:00.000Z', '2026-03-14T21:10:00.000Z']) }),
    track('B', { order: 2, imageUrl: 'https://img.example/b.jpg', playHistory: plays(['2026-03-14T21:10:00.000Z', '2026-03-14T21:15:00.000Z']) }),
    track('C', { order: 3, isPlaying: true, imageBase64: rasterPictures.jpeg, playHistory: plays(['2026-03-14T21:15:00.000Z']) }),
    track('D', { order: 4, imageBase64: entityBomb }),
    track('E', { order: 1, deckId: 'deck-2' }),
  ]);
}

async function settle(): Promise<void> {
  for (let i = 0; i < 6; i += 1) {
    await flushPromises();
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
}

beforeEach(() => {
  setActivePinia(createPinia());
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(T0);
  bridge = installFakeBridge();
  bridge.handle('get_ws_status', { ready: false, port: 9876, connected_clients: 0 });
  bridge.handle('save_playlist', 'v1');
  iconFetches = [];
  failingIcons = new Set();
  vi.stubGlobal(
    'fetch',
    vi.fn(async (address: string) => {
      iconFetches.push(address);
      if (failingIcons.has(address)) throw new TypeError('Failed to fetch');
      return new Response(new Blob([ICON_BYTES], { type: 'image/png' }));
    }),
  );
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
});

afterEach(() => {
  useOverlayLinkEvents().cleanup();
  bridge.uninstall();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

/** The command calls (log entries aside) made while `action` runs and settles. */
async function callsDuring(action: () => void): Promise<[string, Record<string, unknown>][]> {
  const from = bridge.calls.length;
  action();
  await settle();
  return bridge.calls.slice(from).filter((c) => !c.cmd.startsWith('log_')).map((c) => [c.cmd, c.args]);
}

/** The session loaded, `prepare` run, then the link set up; answers the calls the set-up made, and forgets them. */
async function linked(prepare: () => void = () => undefined): Promise<[string, Record<string, unknown>][]> {
  usePlaylistStore().loadPlaylist(session(), null);
  prepare();
  await settle();
  const from = bridge.calls.length;
  await useOverlayLinkEvents().setupListeners();
  await settle();
  const made = bridge.calls.splice(0).slice(from);
  return made.filter((c) => !c.cmd.startsWith('log_')).map((c) => [c.cmd, c.args]);
}

const playing = (...ids: string[]) => ({
  tracks: ids.map((id) => expect.objectContaining({ id })),
});

describe('setupListeners', () => {
  it('registers the twelve listeners, queries the status, watches, then greets; cleanup removes them all', async () => {
    const calls = await linked();
    expect(calls.map(([cmd]) => cmd)).toEqual([
      'get_ws_status',
      'broadcast_overlay_config',
      'broadcast_recording_status',
      'broadcast_playing_update',
      'broadcast_decks_config',
    ]);
    for (const name of EVENT_NAMES) expect(bridge.listenerCount(name)).toBe(1);
    expect(console.log).toHaveBeenCalledWith('[WS Events] Listeners setup complete');

    useOverlayLinkEvents().cleanup();
    await settle();
    for (const name of EVENT_NAMES) expect(bridge.listenerCount(name)).toBe(0);
    expect(console.log).toHaveBeenCalledWith('[WS Events] Listeners cleaned up');
    expect(await callsDuring(() => useConfigStore().updateOverlay({ fontSize: 30 }))).toEqual([]);
  });

  it('stops at a listener that cannot be registered: no later listener, query or watch', async () => {
    const injected = window.__TRACKLUME__!;
    const listen = injected.listen;
    injected.listen = async (event, handler) => {
      if (event === 'ws:stop-deck') throw 'listen refused';
      return listen(event, handler);
    };
    await useOverlayLinkEvents().setupListeners();
    expect(bridge.listenerCount('ws:play-track')).toBe(1);
    expect(bridge.listenerCount('ws:stop-deck')).toBe(0);
    expect(bridge.listenerCount('ws:client-connected')).toBe(0);
    expect(bridge.callsOf('get_ws_status')).toHaveLength(0);
    expect(await callsDuring(() => useConfigStore().updateOverlay({ fontSize: 30 }))).toEqual([]);
  });

  it('a cleanup during set-up also undoes the registrations that come after it', async () => {
    const setup = useOverlayLinkEvents().setupListeners();
    useOverlayLinkEvents().cleanup();
    await setup;
    await settle();
    for (const name of EVENT_NAMES) expect(bridge.listenerCount(name)).toBe(0);
    expect(await callsDuring(() => useConfigStore().updateOverlay({ fontSize: 30 }))).toEqual([]);
  });
});

describe('each "ws:" event: store action, then the broadcast calls in order', () => {
  type Row = [string, unknown, (() => void) | null, [string, unknown][]];
  const rows: Row[] = [
    ['ws:toggle-deck', { deck_id: 'deck-2' }, null, [['broadcast_playing_update', playing('C', 'E')]]],
    ['ws:toggle-deck', { deck_id: 'deck-1' }, null, [['broadcast_playing_update', playing()]]],
    [
      'ws:get-deck-candidates',
      { deck_id: 'deck-1' },
      null,
      [
        [
          'broadcast_deck_candidates',
          {
            candidates: {
              deckId: 'deck-1',
              lastPlayed: { id: 'B', title: 'B', artist: '', image: 'https://img.example/b.jpg' },
              nextUnplayed: { id: 'D', title: 'D', artist: '', image: null },
              currentlyPlaying: { id: 'C', title: 'C', artist: '', image: rasterPictures.jpeg },
            },
          },
        ],
      ],
    ],
    [
      'ws:get-deck-candidates',
      { deck_id: 'deck-9' },
      null,
      [['broadcast_deck_candidates', { candidates: { deckId: 'deck-9', lastPlayed: null, nextUnplayed: null, currentlyPlaying: null } }]],
    ],
    ['ws:play-track', { track_id: 'E' }, null, [['broadcast_playing_update', playing('C', 'E')]]],
    ['ws:stop-deck', { deck_id: 'deck-1' }, null, [['broadcast_playing_update', playing()]]],
    ['ws:stop-deck', { deck_id: 'deck-2' }, null, []],
    [
      'ws:reset-session',
      {},
      null,
      [
        ['broadcast_playing_update', { tracks: [] }],
        ['broadcast_recording_status', { isRecording: false }],
      ],
    ],
    [
      'ws:start-recording',
      {},
      null,
      [
        ['broadcast_recording_status', { isRecording: true }],
        ['broadcast_playing_update', { tracks: [] }],
      ],
    ],
    [
      'ws:stop-recording',
      {},
      () => usePlaylistStore().startRecording(),
      [
        ['broadcast_recording_status', { isRecording: false }],
        ['broadcast_playing_update', { tracks: [] }],
      ],
    ],
    ['ws:save-playlist', {}, null, [['broadcast_save_result', { success: false, message: 'No file path' }]]],
    [
      'ws:save-playlist',
      {},
      () => usePlaylistStore().loadPlaylist(session(), '/sets/friday.json'),
      [
        ['save_playlist', { playlist: expect.objectContaining({ id: 'pl-1', version }), path: '/sets/friday.json' }],
        ['broadcast_save_result', { success: true, message: null }],
      ],
    ],
    [
      'ws:get-decks-config',
      {},
      null,
      [
        [
          'broadcast_decks_config',
          {
            decks: [
              { id: 'deck-1', name: 'Vinyl 1', type: 'vinyl', image: ICON_DATA_URL },
              { id: 'deck-2', name: 'Vinyl 2', type: 'vinyl', image: ICON_DATA_URL },
            ],
          },
        ],
      ],
    ],
    ['ws:server-status', { port: 9877, connected_clients: 0 }, null, []],
    // The server greets the client by itself: nothing is sent to every client.
    ['ws:client-connected', { client_count: 1 }, null, []],
    ['ws:client-disconnected', { client_count: 0 }, null, []],
  ];

  it.each(rows)('%s %j', async (event, payload, prepare, expected) => {
    bridge.handle('get_font_base64', (args: Record<string, unknown>) =>
      args.filename === 'Bold.ttf' ? 'data:font/ttf;base64,Qm9sZA==' : 'data:font/otf;base64,VGhpbg==',
    );
    await linked();
    if (prepare) prepare();
    await settle();
    expect(await callsDuring(() => bridge.emit(event, payload))).toEqual(expected);
  });
});

// What the clients that connected before the interface listened are sent, once it listens: the
// greeting the server gives each later client by itself, then the decks they asked for.
describe('the greeting at set-up', () => {
  type Row = [string, () => void, [string, unknown][]];
  const decks = {
    decks: [
      { id: 'deck-1', name: 'Vinyl 1', type: 'vinyl', image: ICON_DATA_URL },
      { id: 'deck-2', name: 'Vinyl 2', type: 'vinyl', image: ICON_DATA_URL },
    ],
  };
  const rows: Row[] = [
    [
      'C plays: a client that connected mid-track shows it',
      () => undefined,
      [
        ['broadcast_overlay_config', { payload: { ...JSON.parse(JSON.stringify(DEFAULT_CONFIG.overlay)), customFonts: {} } }],
        ['broadcast_recording_status', { isRecording: false }],
        ['broadcast_playing_update', playing('C')],
        ['broadcast_decks_config', decks],
      ],
    ],
    [
      'custom fonts and a recording',
      () => {
        useConfigStore().updateOverlay({ fontFamily: 'custom:Bold.ttf', titleFontFamily: 'custom:Bold.ttf', artistFontFamily: 'custom:Thin.otf' });
        usePlaylistStore().startRecording();
      },
      [
        [
          'broadcast_overlay_config',
          {
            payload: expect.objectContaining({
              fontFamily: 'custom:Bold.ttf',
              customFonts: { 'Bold.ttf': 'data:font/ttf;base64,Qm9sZA==', 'Thin.otf': 'data:font/otf;base64,VGhpbg==' },
            }),
          },
        ],
        ['broadcast_recording_status', { isRecording: true }],
        ['broadcast_playing_update', { tracks: [] }],
        ['broadcast_decks_config', decks],
      ],
    ],
    [
      'D started in a recording',
      () => {
        const store = usePlaylistStore();
        store.startRecording();
        store.startPlaying('D');
      },
      [
        ['broadcast_overlay_config', expect.anything()],
        ['broadcast_recording_status', { isRecording: true }],
        ['broadcast_playing_update', playing('D')],
        ['broadcast_decks_config', decks],
      ],
    ],
  ];

  it.each(rows)('%s', async (_name, prepare, expected) => {
    bridge.handle('get_font_base64', (args: Record<string, unknown>) =>
      args.filename === 'Bold.ttf' ? 'data:font/ttf;base64,Qm9sZA==' : 'data:font/otf;base64,VGhpbg==',
    );
    expect((await linked(prepare)).filter(([cmd]) => cmd.startsWith('broadcast_'))).toEqual(expected);
    expect(console.log).toHaveBeenCalledWith('[WS Events] Greeted the clients already connected');
  });

  it('each call is tried whatever became of the others', async () => {
    bridge.fail('broadcast_overlay_config', 'channel closed');
    bridge.fail('broadcast_recording_status', 'channel closed');
    const calls = await linked();
    expect(calls.map(([cmd]) => cmd).slice(1)).toEqual([
      'broadcast_overlay_config',
      'broadcast_recording_status',
      'broadcast_playing_update',
      'broadcast_decks_config',
    ]);
    expect(console.warn).toHaveBeenCalledWith('[WS Events] Failed to broadcast overlay config:', 'channel closed');
    expect(console.warn).toHaveBeenCalledWith('[WS Events] Failed to broadcast recording status:', 'channel closed');
  });

  it('a cleanup while greeting sends nothing more', async () => {
    let answer: () => void = () => undefined;
    bridge.handle('broadcast_overlay_config', () => new Promise<null>((resolve) => (answer = () => resolve(null))));
    usePlaylistStore().loadPlaylist(session(), null);
    const setup = useOverlayLinkEvents().setupListeners();
    await settle();
    expect(bridge.callsOf('broadcast_overlay_config')).toHaveLength(1);
    useOverlayLinkEvents().cleanup();
    answer();
    await setup;
    await settle();
    expect(bridge.callsOf('broadcast_recording_status')).toHaveLength(0);
    expect(bridge.callsOf('broadcast_decks_config')).toHaveLength(0);
  });
});

describe('what the events do to the stores and the status', () => {
  it('the status follows server-status, client-connected and client-disconnected', async () => {
    await linked();
    const { serverReady, port, clientCount } = useWsStatus();
    bridge.emit('ws:server-status', { port: 9878, connected_clients: 0 });
    await settle();
    expect([serverReady.value, port.value, clientCount.value]).toEqual([true, 9878, 0]);
    bridge.emit('ws:client-connected', { client_count: 2 });
    await settle();
    expect(clientCount.value).toBe(2);
    bridge.emit('ws:client-disconnected', { client_count: 1 });
    await settle();
    expect([serverReady.value, clientCount.value]).toEqual([true, 1]);
  });

  it('a server that was ready before the listeners existed shows as ready after set-up', async () => {
    bridge.handle('get_ws_status', { ready: true, port: 9877, connected_clients: 3 });
    await linked();
    const { serverReady, port, clientCount } = useWsStatus();
    expect([serverReady.value, port.value, clientCount.value]).toEqual([true, 9877, 3]);
    expect(console.log).toHaveBeenCalledWith('[WS Events] Server already running on port:', 9877);
  });

  it('a fresh Pinia starts offline, with icons read afresh', async () => {
    await linked();
    bridge.emit('ws:server-status', { port: 9878, connected_clients: 2 });
    bridge.emit('ws:get-decks-config', {});
    await settle();
    expect(iconFetches).toEqual(['/images/vinyl.png', '/images/vinyl.png']);
    useOverlayLinkEvents().cleanup();

    setActivePinia(createPinia());
    const { serverReady, port, clientCount } = useWsStatus();
    expect([serverReady.value, port.value, clientCount.value]).toEqual([false, 9876, 0]);
    await linked();
    bridge.emit('ws:get-decks-config', {});
    await settle();
    expect(iconFetches).toHaveLength(4);
  });

  it('a failed status query is only a warning', async () => {
    bridge.fail('get_ws_status', 'state missing');
    await linked();
    expect(console.warn).toHaveBeenCalledWith('[WS Events] Could not query ws status:', 'state missing');
    expect(bridge.listenerCount('ws:client-connected')).toBe(1);
  });

  it('start-recording while recording restarts it with the play history cleared', async () => {
    await linked();
    const store = usePlaylistStore();
    store.startRecording();
    store.startPlaying('D');
    vi.setSystemTime(T0 + 60_000);
    bridge.emit('ws:start-recording', {});
    await settle();
    expect(store.isRecording).toBe(true);
    expect(store.recordingStartTime).toBe(T0 + 60_000);
    expect(store.playlist.tracks.every((t) => t.playHistory.length === 0 && !t.isPlaying)).toBe(true);
  });

  it('stop-recording ends the recording at once, closing the open plays', async () => {
    await linked();
    const store = usePlaylistStore();
    store.startRecording();
    store.startPlaying('D');
    vi.setSystemTime(T0 + 90_000);
    bridge.emit('ws:stop-recording', {});
    await settle();
    expect([store.isRecording, store.recordingEndTime]).toEqual([false, T0 + 90_000]);
    expect(store.playlist.tracks.find((t) => t.id === 'D')!.playHistory).toEqual([
      { startedAt: '2026-03-14T21:00:00.000Z', endedAt: '2026-03-14T21:01:30.000Z' },
    ]);
  });

  it('a remote save marks the playlist saved and leaves the autosave file alone', async () => {
    await linked();
    const store = usePlaylistStore();
    store.loadPlaylist(session(), '/sets/friday.json');
    store.setMixName('changed');
    bridge.emit('ws:save-playlist', {});
    await settle();
    expect(store.isDirty).toBe(false);
    expect(bridge.callsOf('delete_autosave')).toHaveLength(0);
    expect(bridge.callsOf('save_config')).toHaveLength(0);
    expect(console.log).toHaveBeenCalledWith('[WS Event] Playlist saved to', '/sets/friday.json');
  });

  it('a remote save that fails answers the error and keeps the playlist changed', async () => {
    await linked();
    const store = usePlaylistStore();
    store.loadPlaylist(session(), '/sets/friday.json');
    store.setMixName('changed');
    bridge.fail('save_playlist', 'No such file or directory');
    expect(await callsDuring(() => bridge.emit('ws:save-playlist', {}))).toEqual([
      ['save_playlist', expect.anything()],
      ['broadcast_save_result', { success: false, message: 'No such file or directory' }],
    ]);
    expect(store.isDirty).toBe(true);
    expect(console.error).toHaveBeenCalledWith('[WS Event] Failed to save playlist:', 'No such file or directory');
  });
});

describe('a remote save of a set that its file already holds', () => {
  const FILE = '/sets/friday.json';

  it.each([
    ['left alone: nothing is written', () => 'v1', 1],
    ['deleted since: written again', () => null, 2],
    ['emptied, rewritten or replaced since (another version): written again', () => 'v1-touched', 2],
    ['that cannot be looked at: written again', () => {
      throw 'Permission denied (os error 13)';
    }, 2],
  ])('a file %s', async (_, fileNow, writes) => {
    await linked();
    const store = usePlaylistStore();
    store.loadPlaylist(session(), FILE);
    store.setMixName('changed');
    bridge.handle('save_playlist', 'v1');
    bridge.emit('ws:save-playlist', {});
    await settle();
    expect(store.isDirty).toBe(false);
    bridge.handle('playlist_file_version', fileNow);
    bridge.emit('ws:save-playlist', {});
    await settle();
    expect(bridge.callsOf('playlist_file_version')).toEqual([{ path: FILE }]);
    expect(bridge.callsOf('save_playlist').map((a) => a.path)).toEqual(Array(writes).fill(FILE));
    expect(bridge.callsOf('broadcast_save_result')).toEqual([
      { success: true, message: null },
      { success: true, message: null },
    ]);
  });

  it('a shell that answers no version of what it wrote gets every save written', async () => {
    await linked();
    bridge.answerOffContract('save_playlist', null);
    const store = usePlaylistStore();
    store.loadPlaylist(session(), FILE);
    store.setMixName('changed');
    for (let i = 0; i < 2; i++) {
      bridge.emit('ws:save-playlist', {});
      await settle();
    }
    expect(bridge.callsOf('playlist_file_version')).toEqual([]);
    expect(bridge.callsOf('save_playlist')).toHaveLength(2);
  });
});

describe('one save path for the Save button and the remote save', () => {
  it("a remote save while the button's save is writing waits for it, then writes the playlist as it then stands", async () => {
    await linked();
    const store = usePlaylistStore();
    store.loadPlaylist(session(), '/sets/friday.json');
    const writes: { name: string; finish: () => void }[] = [];
    bridge.handle(
      'save_playlist',
      (args) =>
        new Promise<string>((resolve) => writes.push({ name: args.playlist.name, finish: () => resolve('v1') })),
    );
    store.setMixName('first');
    const buttonSave = store.save({ askForPath: true });
    await settle();
    expect(store.isSaving).toBe(true);
    store.setMixName('second');
    bridge.emit('ws:save-playlist', {});
    await settle();
    expect(writes.map((w) => w.name)).toEqual(['first']);

    writes[0].finish();
    await expect(buttonSave).resolves.toBe('/sets/friday.json');
    await settle();
    expect(writes.map((w) => w.name)).toEqual(['first', 'second']);
    expect([store.isSaving, store.isDirty]).toEqual([true, true]);
    // The overlay hears the result only once the write has answered: saves and broadcasts do
    // not share a lane, so this wait is what orders them.
    expect(bridge.callsOf('broadcast_save_result')).toEqual([]);
    writes[1].finish();
    await settle();
    expect([store.isSaving, store.isDirty]).toEqual([false, false]);
    expect(bridge.callsOf('broadcast_save_result')).toEqual([{ success: true, message: null }]);
  });
});

describe('a flood of remote requests from one client', () => {
  /** Makes every call of the command wait; each call adds the function that lets it finish. */
  function hold(cmd: CallName): (() => void)[] {
    const pending: (() => void)[] = [];
    bridge.handle(cmd, () => new Promise<null>((resolve) => pending.push(() => resolve(null))));
    return pending;
  }

  it('candidates asked for a thousand times while an answer is on its way cost one more answer, with the deck as it then stands', async () => {
    await linked();
    const answers = hold('broadcast_deck_candidates');
    for (let i = 0; i < 1000; i++) bridge.emit('ws:get-deck-candidates', { deck_id: 'deck-1' });
    bridge.emit('ws:get-deck-candidates', { deck_id: 'deck-2' });
    await settle();
    usePlaylistStore().stopPlaying('C');
    for (let i = 0; i < 1000; i++) bridge.emit('ws:get-deck-candidates', { deck_id: 'deck-1' });
    await settle();
    expect(bridge.callsOf('broadcast_deck_candidates').map((a) => (a.candidates as { deckId: string }).deckId)).toEqual(['deck-1', 'deck-2']);
    while (answers.length > 0) {
      answers.shift()!();
      await settle();
    }
    const sent = bridge.callsOf('broadcast_deck_candidates').map((a) => a.candidates as { deckId: string; currentlyPlaying: { id: string } | null });
    expect(sent.map((c) => [c.deckId, c.currentlyPlaying?.id ?? null])).toEqual([
      ['deck-1', 'C'],
      ['deck-2', null],
      ['deck-1', null],
    ]);
    // Answered later, a request is answered afresh.
    bridge.emit('ws:get-deck-candidates', { deck_id: 'deck-1' });
    await settle();
    answers.shift()?.();
    expect(bridge.callsOf('broadcast_deck_candidates')).toHaveLength(4);
  });

  it("remote saves waiting in line become one, each write followed by its result, and the DJ's Save goes before them", async () => {
    await linked();
    const store = usePlaylistStore();
    store.loadPlaylist(session(), '/sets/friday.json');
    // The file as the writes leave it: each gives it a version of its own.
    let fileVersion: string | null = null;
    let written = 0;
    const writes: (() => void)[] = [];
    bridge.handle(
      'save_playlist',
      () => new Promise<string>((resolve) => writes.push(() => resolve((fileVersion = `v${++written}`)))),
    );
    bridge.handle('playlist_file_version', () => fileVersion);
    store.setMixName('first');
    for (let i = 0; i < 100; i++) bridge.emit('ws:save-playlist', {});
    await settle();
    store.setMixName('second');
    const buttonSave = store.save({ askForPath: true });
    for (let i = 0; i < 100; i++) bridge.emit('ws:save-playlist', {});
    await settle();
    while (writes.length > 0) {
      writes.shift()!();
      await settle();
    }
    await expect(buttonSave).resolves.toBe('/sets/friday.json');
    const order = bridge.calls
      .filter((c) => c.cmd === 'save_playlist' || c.cmd === 'broadcast_save_result')
      .map((c) => (c.cmd === 'save_playlist' ? `write ${(c.args.playlist as { name: string }).name}` : `result ${c.args.success}`));
    // The first remote write, then the button's (queued while it ran) and the first write's
    // result, in either order, then one result for all the remote saves that waited: the file
    // already holds the set as it stands, so nothing is written again.
    expect([order[0], [...order.slice(1, 3)].sort(), ...order.slice(3)]).toEqual([
      'write first',
      ['result true', 'write second'],
      'result true',
    ]);
    expect(store.isDirty).toBe(false);
  });
});

describe('a save whose folder stopped answering', () => {
  const HUNG = '/hung/friday.json';
  let alert: ReturnType<typeof vi.fn>;
  let answers: (() => void)[];

  /** Linked, the set in HUNG, changed, and every write held until answered. */
  async function hungSet(): Promise<ReturnType<typeof usePlaylistStore>> {
    await linked();
    vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
    alert = vi.fn();
    vi.stubGlobal('alert', alert);
    answers = [];
    bridge.handle('save_playlist', () => new Promise<string>((resolve) => answers.push(() => resolve('v1'))));
    for (const cmd of ['save_config', 'delete_autosave', 'save_autosave'] as const) bridge.handle(cmd, null);
    const store = usePlaylistStore();
    store.loadPlaylist(session(), HUNG);
    store.setMixName('Friday, edited');
    return store;
  }

  it('after its time the DJ is told, waiting remote saves fail with that text, and Save chooses another place', async () => {
    const store = await hungSet();
    const pressed = usePlaylistFiles().save();
    await vi.advanceTimersByTimeAsync(0);
    for (let i = 0; i < 3; i++) bridge.emit('ws:save-playlist', {});
    await vi.advanceTimersByTimeAsync(UNANSWERED_SAVE_MS - 1);
    expect([store.isSaving, store.unfinishedSave]).toEqual([true, null]);
    expect(bridge.callsOf('broadcast_save_result')).toEqual([]);

    await vi.advanceTimersByTimeAsync(1);
    await pressed;
    const told = new UnfinishedSave(HUNG).message;
    expect(told).toContain(HUNG);
    expect([store.isSaving, store.unfinishedSave, store.isDirty]).toEqual([false, { path: HUNG, reason: 'unanswered' }, true]);
    const results = bridge.callsOf('broadcast_save_result');
    expect(results.length).toBeGreaterThan(0);
    expect(results.every((r) => r.success === false && r.message === told)).toBe(true);
    // No second write waits behind the hung one; the notice is the DJ's message, not an alert.
    expect(bridge.callsOf('save_playlist')).toHaveLength(1);
    expect(alert).not.toHaveBeenCalled();

    bridge.handle('plugin:dialog|save', '/local/friday.json');
    const elsewhere = usePlaylistFiles().save();
    await vi.advanceTimersByTimeAsync(0);
    answers[1]();
    await elsewhere;
    expect(bridge.callsOf('save_playlist').map((a) => a.path)).toEqual([HUNG, '/local/friday.json']);
    expect([store.currentFilePath, store.isDirty]).toEqual(['/local/friday.json', false]);

    // The hung write answers at last: taken, but the set stays where the DJ saved it.
    answers[0]();
    await vi.advanceTimersByTimeAsync(0);
    expect([store.currentFilePath, store.isDirty]).toEqual(['/local/friday.json', false]);
  });

  it('the same hung file chosen again in the dialog is refused at once and told, and nothing more is sent there', async () => {
    const store = await hungSet();
    const first = usePlaylistFiles().save();
    await vi.advanceTimersByTimeAsync(UNANSWERED_SAVE_MS);
    await first;
    store.dismissUnfinishedSave();

    bridge.handle('plugin:dialog|save', HUNG);
    await usePlaylistFiles().save();
    const told = new UnfinishedSave(HUNG, 'busy').message;
    expect(told).toContain(HUNG);
    expect(told).not.toBe(new UnfinishedSave(HUNG).message);
    expect([store.isSaving, store.unfinishedSave, store.isDirty]).toEqual([false, { path: HUNG, reason: 'busy' }, true]);
    expect(bridge.callsOf('plugin:dialog|save')).toHaveLength(1);
    expect(bridge.callsOf('save_playlist')).toHaveLength(1);
    expect(alert).not.toHaveBeenCalled();

    // Once the hung write has answered, the file takes writes again.
    answers[0]();
    await vi.advanceTimersByTimeAsync(0);
    const again = usePlaylistFiles().save();
    await vi.advanceTimersByTimeAsync(0);
    answers[1]();
    await again;
    expect(bridge.callsOf('save_playlist').map((a) => a.path)).toEqual([HUNG, HUNG]);
  });

  it.each([
    ['nothing changed since', () => undefined, false],
    ['the set renamed since', () => usePlaylistStore().setMixName('Renamed after'), true],
  ])('a late success with %s marks the set saved only then', async (_, change, dirtyAfter) => {
    const store = await hungSet();
    const saved = store.save({ askForPath: true }).catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(UNANSWERED_SAVE_MS);
    expect(await saved).toBeInstanceOf(UnfinishedSave);
    change();
    answers[0]();
    await vi.advanceTimersByTimeAsync(0);
    expect([store.currentFilePath, store.isDirty]).toEqual([HUNG, dirtyAfter]);
  });
});

describe('failed broadcasts', () => {
  it('reset-session: a failed first call skips the second; the store change stands', async () => {
    await linked();
    const store = usePlaylistStore();
    bridge.fail('broadcast_playing_update', 'channel closed');
    const calls = await callsDuring(() => bridge.emit('ws:reset-session', {}));
    expect(calls.map(([cmd]) => cmd)).toEqual(['broadcast_playing_update']);
    expect(store.hasPlayHistory).toBe(false);
    expect(console.warn).toHaveBeenCalledWith('Failed to broadcast after reset:', 'channel closed');
    expect(console.log).not.toHaveBeenCalledWith('[WS Event] Broadcasted empty playing tracks after reset');
  });

  it('a font that cannot be read is left out of the payload with a warning', async () => {
    await linked();
    bridge.fail('get_font_base64', 'Font file does not exist');
    useConfigStore().updateOverlay({ titleFontFamily: 'custom:Gone.ttf' });
    await settle();
    const [payload] = bridge.callsOf('broadcast_overlay_config').map((a) => a.payload as Record<string, unknown>);
    expect(payload.customFonts).toEqual({});
    expect(payload.titleFontFamily).toBe('custom:Gone.ttf');
    expect(console.warn).toHaveBeenCalledWith('[WS Events] Failed to load font base64 for Gone.ttf:', 'Font file does not exist');
  });
});

describe('the watches on decks and overlay settings', () => {
  it('do not fire when registered, then broadcast every later change', async () => {
    await linked();
    expect(bridge.callsOf('broadcast_decks_config')).toHaveLength(0);
    expect(bridge.callsOf('broadcast_overlay_config')).toHaveLength(0);

    const config = useConfigStore();
    const calls = await callsDuring(() => config.updateDeck('deck-2', { name: 'Booth' }));
    expect(calls).toEqual([
      [
        'broadcast_decks_config',
        {
          decks: [
            { id: 'deck-1', name: 'Vinyl 1', type: 'vinyl', image: ICON_DATA_URL },
            { id: 'deck-2', name: 'Booth', type: 'vinyl', image: ICON_DATA_URL },
          ],
        },
      ],
    ]);
    // Stored order, not display order.
    config.updateDeck('deck-1', { order: 2 });
    config.updateDeck('deck-2', { order: 1 });
    await settle();
    const decks = bridge.callsOf('broadcast_decks_config').at(-1)!.decks as { id: string }[];
    expect(decks.map((d) => d.id)).toEqual(['deck-1', 'deck-2']);

    await callsDuring(() => config.updateOverlay({ fontSize: 24 }));
    expect(bridge.callsOf('broadcast_overlay_config').at(-1)!.payload).toEqual(
      expect.objectContaining({ fontSize: 24, customFonts: {} }),
    );
  });

  it('download each deck icon once per address; a failed download gives null and is tried again', async () => {
    await linked();
    const config = useConfigStore();
    failingIcons.add('/images/cd.png');
    config.updateDeck('deck-1', { type: 'cd' });
    await settle();
    expect((bridge.callsOf('broadcast_decks_config').at(-1)!.decks as { image: unknown }[])[0].image).toBeNull();

    failingIcons.clear();
    config.updateDeck('deck-1', { name: 'CD 1' });
    await settle();
    config.updateDeck('deck-1', { name: 'CD one' });
    await settle();
    expect((bridge.callsOf('broadcast_decks_config').at(-1)!.decks as { image: unknown }[])[0].image).toBe(ICON_DATA_URL);
    expect(iconFetches.filter((a) => a === '/images/cd.png')).toHaveLength(2);
  });

  it('coalesce overlapping overlay builds: one in flight, the latest change sent last', async () => {
    await linked();
    const config = useConfigStore();
    config.updateOverlay({ fontFamily: 'custom:Slow.ttf' });
    const fontReads: (() => void)[] = [];
    bridge.handle('get_font_base64', () => new Promise((resolve) => fontReads.push(() => resolve('data:font/ttf;base64,AA=='))));
    await flushPromises();
    expect(fontReads).toHaveLength(1);

    for (const size of [20, 21, 22, 23, 24]) {
      config.updateOverlay({ fontSize: size });
      await flushPromises();
    }
    expect(fontReads).toHaveLength(1);
    fontReads[0]();
    await settle();
    // The follow-up build takes the font's kept data.
    expect(fontReads).toHaveLength(1);

    const sent = bridge.callsOf('broadcast_overlay_config').map((a) => (a.payload as { fontSize: number }).fontSize);
    expect(sent).toHaveLength(2);
    expect(sent.at(-1)).toBe(24);
  });
});

describe("the fonts' data in overlay payloads", () => {
  it('is read once per font for every payload, until the font is imported again or deleted', async () => {
    await linked();
    const config = useConfigStore();
    let version = 0;
    bridge.handle('get_font_base64', (args: Record<string, unknown>) => `data:font/ttf;base64,${String(args.filename)}${version}`);
    bridge.handle('import_font', () => {
      version += 1;
      return { name: 'Neon', filename: 'Neon.ttf' };
    });
    bridge.handle('delete_font', null);
    const reads = () => bridge.callsOf('get_font_base64').length;
    const lastFonts = () => (bridge.callsOf('broadcast_overlay_config').at(-1)!.payload as { customFonts: unknown }).customFonts;

    config.updateOverlay({ titleFontFamily: 'custom:Neon.ttf', artistFontFamily: 'custom:Neon.ttf' });
    await settle();
    // A page's link set up again greets the clients without reading the font again.
    for (let setup = 1; setup <= 3; setup += 1) {
      useOverlayLinkEvents().cleanup();
      await useOverlayLinkEvents().setupListeners();
      await settle();
    }
    config.updateOverlay({ backgroundOpacity: 40 });
    await settle();
    expect(reads()).toBe(1);
    expect(lastFonts()).toEqual({ 'Neon.ttf': 'data:font/ttf;base64,Neon.ttf0' });

    await config.importFont('/home/dj/Neon.ttf');
    config.updateOverlay({ backgroundOpacity: 41 });
    await settle();
    expect(reads()).toBe(2);
    expect(lastFonts()).toEqual({ 'Neon.ttf': 'data:font/ttf;base64,Neon.ttf1' });

    await config.deleteFont('Neon.ttf');
    config.updateOverlay({ titleFontFamily: 'custom:Neon.ttf' });
    await settle();
    expect(reads()).toBe(3);
  });
});

describe('the candidates of a deck', () => {
  it('prefers the latest end, the earlier track among equal ends, and counts a missing end as the empty text', () => {
    const tracks = [
      track('P', { order: 1, playHistory: plays(['2026-03-14T21:00:00.000Z', '2026-03-14T21:05:00.000Z']) }),
      track('Q', { order: 2, playHistory: plays(['2026-03-14T21:01:00.000Z', '2026-03-14T21:05:00.000Z']) }),
      track('R', { order: 3, playHistory: plays(['2026-03-14T21:06:00.000Z']) }),
    ];
    const candidates = deckCandidates('deck-1', tracks);
    expect(candidates.lastPlayed?.id).toBe('P');
    expect(candidates.currentlyPlaying).toBeNull();
    expect(candidates.nextUnplayed).toBeNull();
  });
});
