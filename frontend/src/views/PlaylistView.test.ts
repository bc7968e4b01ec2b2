import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { nextTick } from 'vue';
import { createMemoryHistory, createRouter, type Router } from 'vue-router';
import PlaylistView from './PlaylistView.vue';
import { routes } from '../router';
import { setCurrentLanguage } from '../lib/i18n';
import { useConfigStore } from '../stores/config';
import { usePlaylistStore } from '../stores/playlist';
import { installFakeBridge, type FakeBridge } from '../../test-support/fake-bridge';
import { playlistOf, plays, track } from '../../test-support/playlists';

const T0 = Date.UTC(2026, 2, 14, 21, 0, 0);
let bridge: FakeBridge;
let wrapper: VueWrapper | null = null;
let router: Router;

// Rows count as near the view until the test reports them far from it.
class ReportedObserver {
  static all: ReportedObserver[] = [];
  readonly targets = new Set<Element>();
  constructor(private readonly callback: (entries: object[]) => void) {
    ReportedObserver.all.push(this);
  }
  observe(target: Element) {
    this.targets.add(target);
  }
  unobserve(target: Element) {
    this.targets.delete(target);
  }
  disconnect() {
    this.targets.clear();
  }
  static reportAll(isIntersecting: boolean) {
    for (const observer of ReportedObserver.all)
      observer.callback([...observer.targets].map((target) => ({ target, isIntersecting, boundingClientRect: { height: 120 } })));
  }
}

beforeEach(async () => {
  setActivePinia(createPinia());
  // The view reads its route (where the list was left): it is shown at the playlist's.
  router = createRouter({ history: createMemoryHistory(), routes });
  await router.push('/');
  bridge = installFakeBridge();
  for (const cmd of ['save_config', 'save_playlist', 'delete_autosave'] as const) bridge.handle(cmd, null);
  setCurrentLanguage('en');
  ReportedObserver.all = [];
  vi.stubGlobal('IntersectionObserver', ReportedObserver);
  vi.stubGlobal('alert', vi.fn());
  for (const level of ['log', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  usePlaylistStore().stopReplay();
  bridge.uninstall();
  vi.unstubAllGlobals();
});

function mountView() {
  wrapper = mount(PlaylistView, { attachTo: document.body, global: { plugins: [router] } });
  return usePlaylistStore();
}
const inBody = (selector: string) => document.body.querySelector<HTMLElement>(selector);
const buttonIn = (selector: string, text: string) =>
  [...document.body.querySelectorAll<HTMLElement>(`${selector} button`)].find((b) => b.textContent?.trim() === text)!;
async function click(element: HTMLElement | null) {
  element!.click();
  await flushPromises();
}

describe('during a replay', () => {
  it('the playlist is read-only while New, Open and Save stay available', async () => {
    const store = usePlaylistStore();
    store.loadPlaylist(
      playlistOf([track('a', { playHistory: plays(['2026-03-14T21:00:01.000Z', '2026-03-14T21:00:05.000Z']) }), track('b', { order: 2 })], {
        recordingStartTime: T0,
        recordingEndTime: T0 + 60_000,
      }),
    );
    store.addTrack('deck-1');
    store.undo();
    mountView();
    store.startReplay();
    await nextTick();

    expect(wrapper!.find('.replay-locked-warning').text()).toBe('Replay in progress, editing disabled');
    const disabled = (selector: string) => wrapper!.findAll(selector).map((w) => (w.element as HTMLButtonElement).disabled);
    expect(disabled('#mix-name, .undo-btn, .redo-btn, .add-track-btn')).toEqual([true, true, true, true]);
    expect(disabled('.track-title, .track-artist, .btn-play')).toEqual([true, true, true, true, true, true]);
    expect(disabled('.new-btn, .open-btn, .save-btn')).toEqual([false, false, false]);
    expect(wrapper!.findAll('.btn-drag-handle, .btn-delete-track')).toEqual([]);
    for (const box of ['.track-link', '.track-image', '.track-deck']) {
      await wrapper!.find(box).trigger('click');
      expect(wrapper!.find(box).attributes('title')).toBe('');
    }
    expect(document.body.querySelectorAll('.modal-overlay')).toHaveLength(0);

    store.stopReplay();
    await nextTick();
    expect(disabled('#mix-name, .undo-btn, .redo-btn, .add-track-btn')).toEqual([false, true, false, false]);
    expect(wrapper!.findAll('.btn-drag-handle')).toHaveLength(2);
  });
});

describe('the track section', () => {
  it('adds to the first deck by order, and does nothing without decks', async () => {
    const config = useConfigStore();
    config.updateDeck('deck-1', { order: 5 });
    const store = mountView();
    expect(wrapper!.find('.empty-state').text()).toBe('No tracks in playlist');
    await wrapper!.find('.add-track-btn').trigger('click');
    expect(store.playlist.tracks.map((t) => t.deckId)).toEqual(['deck-2']);
    config.setDecks([]);
    await wrapper!.find('.add-track-btn').trigger('click');
    expect(store.playlist.tracks).toHaveLength(1);
    expect(wrapper!.findAll('.reorder-item')).toHaveLength(1);
  });
});

describe('rows far from the view', () => {
  const named = ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'];
  // The named rows drawn; the list is longer, as only a long list lets go of rows.
  const drawnRows = () =>
    wrapper!
      .findAll('.reorder-item')
      .filter((row) => row.find('.track-item').exists())
      .map((row) => row.attributes('data-track-id'))
      .filter((id) => named.includes(id!));

  it('keep their height and lose their content unless they play, have a dialog open, or hold or neighbour the focus', async () => {
    const store = usePlaylistStore();
    const filler = Array.from({ length: 200 }, (_, i) => `z${i}`);
    store.loadPlaylist(playlistOf([...named, ...filler].map((id, i) => track(id, { order: i + 1 }))));
    mountView();
    await nextTick();
    expect(drawnRows()).toEqual(['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h']);
    const row = (id: string) => wrapper!.find(`.reorder-item[data-track-id="${id}"]`);
    store.startPlaying('b');
    await row('h').find('.btn-delete-track').trigger('click');
    (row('e').find('.track-title').element as HTMLInputElement).focus();
    await flushPromises();

    ReportedObserver.reportAll(false);
    await flushPromises();
    expect(drawnRows()).toEqual(['b', 'd', 'e', 'f', 'h']);
    expect(row('a').attributes('style')).toBe('height: 120px;');

    (document.activeElement as HTMLElement).blur();
    await click(buttonIn('.confirm-modal', 'Cancel'));
    store.stopPlaying('b');
    await vi.waitFor(() => expect(drawnRows()).toEqual([]));
    expect(wrapper!.findAll('.reorder-item')).toHaveLength(208);

    ReportedObserver.reportAll(true);
    await flushPromises();
    expect(drawnRows()).toEqual(['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h']);
  });
});

describe('what a change draws again', () => {
  // Each component drawn again while recording: its name, and the track a row shows.
  let recording: string[] | null = null;
  const redraws = {
    updated(this: { $options: { name?: string; __name?: string }; track?: { id: string } }) {
      recording?.push(`${this.$options.name ?? this.$options.__name ?? '?'}:${this.track?.id ?? ''}`);
    },
  };
  /** The components drawn again by `change`, each once, sorted. */
  async function drawn(change: () => unknown): Promise<string[]> {
    const redrawn: string[] = [];
    recording = redrawn;
    await change();
    await flushPromises();
    recording = null;
    return [...new Set(redrawn)].sort();
  }

  it('a start or a stop draws its own row alone, and a save, the unsaved mark or a mix name typed no row', async () => {
    const store = usePlaylistStore();
    store.loadPlaylist(playlistOf(Array.from({ length: 300 }, (_, i) => track(`t${i}`, { order: i + 1 }))), '/sets/a.json');
    wrapper = mount(PlaylistView, { attachTo: document.body, global: { plugins: [router], mixins: [redraws] } });
    await flushPromises();
    const row = (id: string) => ['NearViewItem:', `TrackItem:${id}`, `TrackRow:${id}`];

    expect(await drawn(() => store.setMixName('Friday'))).toEqual(['PlaylistView:']);
    expect(await drawn(() => store.startPlaying('t3'))).toEqual(row('t3'));
    expect(await drawn(() => store.stopPlaying('t3'))).toEqual(row('t3'));
    expect(await drawn(() => store.save({ askForPath: false }))).toEqual(['PlaylistView:']);
    expect(store.isDirty).toBe(false);
    // The unsaved mark comes back with the start: the header and the started row.
    expect(await drawn(() => store.startPlaying('t4'))).toEqual([...row('t4'), 'PlaylistView:'].sort());
  });
});

type Open = 'new' | 'computer' | 'recent' | 'recent list' | 'address';

async function startAction(action: Open) {
  if (action === 'new') return click(inBody('.new-btn'));
  await click(inBody('.open-btn'));
  if (action === 'computer') return click(inBody('.computer-option'));
  if (action === 'recent') return click(inBody('.recent-option'));
  if (action === 'recent list') {
    await click(inBody('.btn-more'));
    return click(inBody('.recent-item button'));
  }
  const field = inBody('.url-option input') as HTMLInputElement;
  field.value = ' http://127.0.0.1:9/set.json ';
  field.dispatchEvent(new Event('input'));
  await nextTick();
  return click(buttonIn('.url-option', 'Open'));
}

describe('unsaved work is asked about before it is replaced', () => {
  const other = playlistOf([track('o')], { id: 'other', name: 'Other' });
  beforeEach(() => {
    useConfigStore().addRecentPlaylist('/sets/two.json');
    useConfigStore().addRecentPlaylist('/sets/one.json');
    bridge.handle('plugin:dialog|open', '/sets/other.json');
    bridge.handle('load_playlist', other);
    vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify(other), { status: 200 })));
  });

  const actions: Open[] = ['new', 'computer', 'recent', 'recent list', 'address'];
  describe.each(actions)('%s', (action) => {
    const title = action === 'new' ? 'New playlist' : 'Open';
    it.each([
      ['confirmed', true],
      ['cancelled', false],
    ])('%s', async (_answer, confirm) => {
      const store = mountView();
      store.setMixName('unsaved');
      const before = store.playlist.id;
      await startAction(action);
      expect(inBody('.confirm-modal h3')?.textContent).toBe(title);
      expect(inBody('.confirm-modal p')?.textContent).toBe('This action cannot be undone.');
      await click(buttonIn('.confirm-modal', confirm ? title : 'Cancel'));
      expect(inBody('.confirm-modal')).toBe(null);
      if (confirm) {
        expect(store.playlist.id).not.toBe(before);
        expect(store.isDirty).toBe(false);
      } else {
        expect([store.playlist.id, store.mixName, store.isDirty]).toEqual([before, 'unsaved', true]);
      }
    });
  });

  it('nothing is asked without unsaved work, and a failed read never asks', async () => {
    const store = mountView();
    await startAction('recent');
    expect([inBody('.confirm-modal'), store.mixName]).toEqual([null, 'Other']);

    store.setMixName('unsaved');
    bridge.fail('load_playlist', 'No such file or directory');
    await startAction('recent');
    expect([inBody('.confirm-modal'), store.mixName]).toEqual([null, 'unsaved']);
    expect(window.alert).toHaveBeenCalledWith('Erreur lors du chargement');
  });

  it('a running recording is asked about too', async () => {
    const store = mountView();
    store.startRecording();
    await startAction('new');
    expect(inBody('.confirm-modal h3')?.textContent).toBe('New playlist');
  });
});

describe('the open dialog', () => {
  it('recent option without entries is muted and ignores clicks; one entry has no list button', async () => {
    const store = mountView();
    await click(inBody('.open-btn'));
    expect(inBody('.recent-option')!.classList.contains('disabled')).toBe(true);
    expect(inBody('.recent-option .option-detail.muted')!.textContent).toBe('No recent playlists');
    await click(inBody('.recent-option'));
    expect(bridge.callsOf('load_playlist')).toEqual([]);
    await click(buttonIn('.open-modal', 'Close'));

    useConfigStore().addRecentPlaylist('/home/dj/sets/friday.json');
    await click(inBody('.open-btn'));
    expect([inBody('.recent-option .option-detail')!.textContent, inBody('.btn-more')]).toEqual(['friday.json', null]);
    expect(store.currentFilePath).toBe(null);
  });

  it.each([
    ['  ', true, '', 0],
    ['example.com/set.json', false, 'Invalid URL', 0],
    ['ftp://127.0.0.1/set.json', false, 'The URL does not point to a valid playlist', 0],
  ])('address %j: open button disabled %s, error %j', async (text, buttonDisabled, error, requests) => {
    const fetchSpy = vi.fn();
    vi.stubGlobal('fetch', fetchSpy);
    mountView();
    await click(inBody('.open-btn'));
    const field = inBody('.url-option input') as HTMLInputElement;
    field.value = text;
    field.dispatchEvent(new Event('input'));
    await nextTick();
    expect((buttonIn('.url-option', 'Open') as HTMLButtonElement).disabled).toBe(buttonDisabled);
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    await flushPromises();
    expect(inBody('.url-error')?.textContent ?? '').toBe(text.trim() ? error : 'Invalid URL');
    expect(fetchSpy).toHaveBeenCalledTimes(requests);
    expect(inBody('.open-modal')).not.toBe(null);
  });

  it('an earlier address error goes as the load starts, and the new outcome shows when it ends', async () => {
    let answer: (response: Response) => void = () => undefined;
    vi.stubGlobal('fetch', vi.fn(() => new Promise<Response>((resolve) => (answer = resolve))));
    mountView();
    await click(inBody('.open-btn'));
    const field = inBody('.url-option input') as HTMLInputElement;
    async function submit(text: string) {
      field.value = text;
      field.dispatchEvent(new Event('input'));
      field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
      await flushPromises();
    }
    await submit('example.com/set.json');
    expect(inBody('.url-error')?.textContent).toBe('Invalid URL');

    await submit('http://127.0.0.1/set.json');
    expect([inBody('.url-error'), (buttonIn('.url-option', 'Open') as HTMLButtonElement).disabled]).toEqual([null, true]);

    answer(new Response('{"not": "a playlist"}', { status: 200 }));
    await flushPromises();
    expect(inBody('.url-error')?.textContent).toBe('The URL does not point to a valid playlist');
  });
});
