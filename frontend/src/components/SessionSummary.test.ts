import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import SessionSummary from './SessionSummary.vue';
import { setCurrentLanguage } from '../lib/i18n';
import { isoFromEpochMs } from '../lib/time';
import { usePlaylistStore } from '../stores/playlist';
import { installFakeBridge, type FakeBridge } from '../../test-support/fake-bridge';
import { playlistOf, plays, track } from '../../test-support/playlists';
import { entityBomb, rasterPictures } from '../../test-support/pictures';
import type { Track } from '../types';

const T0 = Date.UTC(2026, 2, 14, 21, 0, 0);
const iso = (ms: number) => isoFromEpochMs(T0 + ms);

let bridge: FakeBridge;
let wrapper: VueWrapper | null = null;

beforeEach(() => {
  setActivePinia(createPinia());
  vi.useFakeTimers();
  vi.setSystemTime(T0 + 3_600_000);
  bridge = installFakeBridge();
  setCurrentLanguage('en');
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  usePlaylistStore().stopReplay();
  bridge.uninstall();
  vi.useRealTimers();
  setCurrentLanguage('fr');
});

type Ranges = [number, number?][];
const played = (id: string, deckId: string, order: number, ranges: Ranges, fields: Partial<Track> = {}) =>
  track(id, { deckId, order, ...fields, playHistory: plays(...ranges.map(([s, e]) => [iso(s), e === undefined ? undefined : iso(e)] as [string, string?])) });

/** The default decks (Vinyl 1, Vinyl 2) and a 120 s window: A on deck 1 at 65.4-80 s, B on deck 2 at 70-100 s. */
function session(tracks: Track[] = [played('A', 'deck-1', 1, [[65_400, 80_000]]), played('B', 'deck-2', 2, [[70_000, 100_000]])], end = 120_000) {
  const store = usePlaylistStore();
  store.loadPlaylist(playlistOf(tracks, { recordingStartTime: T0, recordingEndTime: T0 + end }));
  store.toggleSummary();
  wrapper = mount(SessionSummary, { attachTo: document.body });
  return store;
}

const history = (store: ReturnType<typeof usePlaylistStore>, id: string) => store.playlist.tracks.find((t) => t.id === id)!.playHistory;
const dialog = () => wrapper!.find('.edit-dialog-overlay');
const fieldValues = () => dialog().findAll('input').map((i) => (i.element as HTMLInputElement).value);
async function fill(values: Record<string, string>) {
  for (const [name, value] of Object.entries(values)) await dialog().find(`.${name}`).setValue(value);
}
async function save() {
  await dialog().findAll('.edit-dialog-actions button')[1].trigger('click');
}
const labelRows = () => wrapper!.findAll('.label-row:not(.axis-label)');
const timelineRows = () => wrapper!.findAll('.track-timeline');

describe('intro and outro', () => {
  it('an intro of 65.4 s opens as 1 and 5; saving it unchanged shifts every record by -400 ms', async () => {
    const store = session();
    await labelRows()[0].trigger('click');
    expect(dialog().find('h3').text()).toBe('Edit intro');
    expect(fieldValues()).toEqual(['1', '5']);
    await save();
    expect(dialog().exists()).toBe(false);
    expect([history(store, 'A'), history(store, 'B')]).toEqual([
      [{ startedAt: iso(65_000), endedAt: iso(79_600) }],
      [{ startedAt: iso(69_600), endedAt: iso(99_600) }],
    ]);
    expect([store.recordingStartTime, store.recordingEndTime]).toEqual([T0, T0 + 120_000]);
  });

  it('the outro opens from its row and saves end = start + L + D', async () => {
    const store = session();
    await timelineRows().at(-1)!.trigger('click');
    expect(dialog().find('h3').text()).toBe('Edit outro');
    expect(fieldValues()).toEqual(['0', '20']);
    await fill({ 'edge-minutes': '2', 'edge-seconds': '' });
    await save();
    expect(store.recordingEndTime).toBe(T0 + 100_000 + 120_000);
    expect(dialog().exists()).toBe(false);
  });

  it.each([
    ['a negative intro', 0, { 'edge-seconds': '-5' }],
    ['a non-finite intro', 0, { 'edge-minutes': '1e999' }],
    ['a negative outro', -1, { 'edge-minutes': '-1' }],
    // B ends at 100 s of 120 s: an intro 20.1 s longer would push it past the end.
    ['an intro that pushes the last play past the end', 0, { 'edge-minutes': '1', 'edge-seconds': '26' }],
  ])('%s saves nothing and the dialog stays open', async (_name, row, values) => {
    const store = session();
    const before = JSON.stringify([store.playlist, store.recordingEndTime]);
    await labelRows().at(row)!.trigger('click');
    await fill(values);
    await save();
    expect(dialog().exists()).toBe(true);
    expect(JSON.stringify([store.playlist, store.recordingEndTime])).toBe(before);
    expect(store.isDirty).toBe(false);
  });

  it('an intro that brings the last play exactly to the end is saved', async () => {
    const store = session();
    await labelRows()[0].trigger('click');
    await fill({ 'edge-minutes': '1', 'edge-seconds': '25.4' });
    await save();
    expect([dialog().exists(), history(store, 'B')]).toEqual([false, [{ startedAt: iso(90_000), endedAt: iso(120_000) }]]);
  });

  it('plays past the end: the outro reads 0, and saving it unchanged keeps the end', async () => {
    const store = session([played('A', 'deck-1', 1, [[10_000, 200_000]]), played('B', 'deck-2', 2, [[130_000, 140_000]])]);
    await timelineRows().at(-1)!.trigger('click');
    expect(fieldValues()).toEqual(['0', '0']);
    await save();
    expect([dialog().exists(), store.recordingEndTime]).toEqual([false, T0 + 120_000]);
  });

  it('a click beside the card cancels; a click inside it does not', async () => {
    const store = session();
    await labelRows()[0].trigger('click');
    await fill({ 'edge-minutes': '9' });
    await dialog().find('.edit-dialog').trigger('click');
    expect(dialog().exists()).toBe(true);
    await dialog().trigger('click');
    expect(dialog().exists()).toBe(false);
    expect(store.isDirty).toBe(false);
  });
});

describe('a play record', () => {
  it.each<[string, Ranges, Record<string, string>, boolean, object]>([
    ['start = end stays open', [[10_000, 20_000]], { 'end-minutes': '0', 'end-seconds': '10', 'end-millis': '0' }, true, { startedAt: iso(10_000), endedAt: iso(20_000) }],
    ['an emptied milliseconds field counts 0', [[10_250, 20_000]], { 'start-millis': '' }, false, { startedAt: iso(10_000), endedAt: iso(20_000) }],
    ['75 in the seconds field counts 75 s', [[10_000, 20_000]], { 'end-seconds': '75' }, false, { startedAt: iso(10_000), endedAt: iso(75_000) }],
    ['a negative field saves nothing', [[10_000, 20_000]], { 'start-seconds': '-1' }, true, { startedAt: iso(10_000), endedAt: iso(20_000) }],
    ['an open record is closed by a save', [[10_000]], { 'end-minutes': '1' }, false, { startedAt: iso(10_000), endedAt: iso(60_000) }],
  ])('%s', async (_name, ranges, values, staysOpen, record) => {
    const store = session([played('A', 'deck-1', 1, ranges)]);
    await wrapper!.find('.track-segment-clickable').trigger('click');
    await fill(values);
    await save();
    expect(dialog().exists()).toBe(staysOpen);
    expect(history(store, 'A')[0]).toEqual(record);
  });

  it('a track label edits its first record; a segment its own; the dialog shows the track', async () => {
    session([played('A', 'deck-1', 1, [[1000, 2500], [61_000, 62_345]], { title: '', artist: 'Kraak', imageUrl: 'https://img.example/a.jpg' })]);
    expect(wrapper!.findAll('.track-segment-clickable').map((s) => s.attributes('title'))).toEqual(['0:01 → 0:02', '1:01 → 1:02']);
    await wrapper!.find('.track-label').trigger('click');
    expect(fieldValues()).toEqual(['0', '1', '0', '0', '2', '500']);
    expect([dialog().find('.edit-track-title').text(), dialog().find('.edit-track-artist').text()]).toEqual(['Track title', 'Kraak']);
    expect(dialog().find('.edit-track-image').attributes('src')).toBe('https://img.example/a.jpg');
    await dialog().findAll('.edit-dialog-actions button')[0].trigger('click');
    await wrapper!.findAll('.track-segment-clickable')[1].trigger('click');
    expect(fieldValues()).toEqual(['1', '1', '0', '1', '2', '345']);
  });
});

describe('zoom and size', () => {
  const zoomButtons = () => wrapper!.findAll('.zoom-group')[0].findAll('button');
  const sizeButtons = () => wrapper!.findAll('.zoom-group')[1].findAll('button');
  const state = () => [
    zoomButtons()[1].text(),
    sizeButtons()[1].text(),
    (wrapper!.find('.timeline-grid').element as HTMLElement).style.getPropertyValue('--zoom'),
    (labelRows()[0].element as HTMLElement).style.height,
  ];
  function wheel(init: WheelEventInit): boolean {
    const event = new WheelEvent('wheel', { cancelable: true, ...init });
    // happy-dom's WheelEvent carries no modifier keys; the browser test covers the real engine.
    for (const key of ['ctrlKey', 'metaKey', 'shiftKey'] as const) Object.defineProperty(event, key, { value: init[key] ?? false });
    wrapper!.find('.timeline-container').element.dispatchEvent(event);
    return event.defaultPrevented;
  }

  it('buttons step by 0.25 from 1 to 8 and through XS..XL, disabled at the bounds; the middle buttons reset', async () => {
    session();
    expect(state()).toEqual(['100%', 'M', '1', '48px']);
    expect(zoomButtons()[0].attributes('disabled')).toBeDefined();
    await zoomButtons()[2].trigger('click');
    expect(state()[0]).toBe('125%');
    for (let i = 0; i < 40; i++) await zoomButtons()[2].trigger('click');
    expect(state()[0]).toBe('800%');
    expect(zoomButtons()[2].attributes('disabled')).toBeDefined();
    for (let i = 0; i < 4; i++) await sizeButtons()[0].trigger('click');
    expect(state().slice(1)).toEqual(['XS', '8', '24px']);
    expect(sizeButtons()[0].attributes('disabled')).toBeDefined();
    expect(wrapper!.find('.track-artist').exists()).toBe(false);
    for (let i = 0; i < 4; i++) await sizeButtons()[2].trigger('click');
    expect([state()[1], sizeButtons()[2].attributes('disabled')]).toEqual(['XL', '']);
    await zoomButtons()[1].trigger('click');
    await sizeButtons()[1].trigger('click');
    expect(state()).toEqual(['100%', 'M', '1', '48px']);
  });

  it.each<[string, WheelEventInit, boolean, string, string]>([
    ['a plain wheel scrolls as usual', { deltaY: -100 }, false, '100%', 'M'],
    ['Ctrl and an upward turn zooms in', { deltaY: -100, ctrlKey: true }, true, '125%', 'M'],
    ['Meta and an upward turn zooms in', { deltaY: -3, metaKey: true }, true, '125%', 'M'],
    ['Ctrl and a downward turn stays at 1', { deltaY: 100, ctrlKey: true }, true, '100%', 'M'],
    ['Ctrl, Shift and an upward turn grows the rows', { deltaY: -100, ctrlKey: true, shiftKey: true }, true, '100%', 'L'],
    ['Meta, Shift and a downward turn shrinks them', { deltaY: 100, metaKey: true, shiftKey: true }, true, '100%', 'S'],
    ['Shift alone scrolls as usual', { deltaY: -100, shiftKey: true }, false, '100%', 'M'],
  ])('%s', async (_name, init, prevented, zoom, size) => {
    session();
    expect(wheel(init)).toBe(prevented);
    await flushPromises();
    expect(state().slice(0, 2)).toEqual([zoom, size]);
  });

  it('wheel steps stop at the bounds', async () => {
    session();
    for (let i = 0; i < 40; i++) wheel({ deltaY: -1, ctrlKey: true });
    for (let i = 0; i < 9; i++) wheel({ deltaY: -1, ctrlKey: true, shiftKey: true });
    await flushPromises();
    expect(state().slice(0, 2)).toEqual(['800%', 'XL']);
  });
});

describe('what is shown', () => {
  it('rows by deck with the intro and outro, legend in row order, and Replay', () => {
    session([
      played('late', 'deck-2', 1, [[5000, 8000]], { title: 'Late', artist: '' }),
      played('early', 'deck-1', 2, [[1000, 4000]], { title: 'Early', artist: 'X' }),
      played('ghost', 'nowhere', 3, [[500, 9000]]),
    ], 10_000);
    expect(labelRows().map((r) => r.text())).toEqual(['Intro', 'EarlyX', 'LateArtist name', 'Outro']);
    expect(wrapper!.findAll('.intro-outro-segment').map((s) => s.attributes('title'))).toEqual(['0:00 → 0:00', '0:09 → 0:10']);
    expect(wrapper!.findAll('.legend-item').map((i) => i.text())).toEqual(['Intro / Outro', 'Vinyl 1', 'Vinyl 2']);
    expect(wrapper!.findAll('.time-marker').map((m) => m.text())).toEqual(['0:00', '0:10']);
    // One grid line per marker under every row: the rows' background repeats every 10 s of 10 s.
    expect((wrapper!.find('.track-rows').element as HTMLElement).style.getPropertyValue('--grid-step')).toBe('100%');
    expect(wrapper!.find('.btn-replay').text()).toBe('Replay');
  });

  it('only what lies inside the recording is drawn: a play across the end stops at the axis end, one after it is not drawn', () => {
    session([
      played('A', 'deck-1', 1, [[60_000, 180_000]]),
      played('B', 'deck-1', 2, [[20_000, 30_000], [600_000, 1_080_000]]),
      played('C', 'deck-2', 3, [[900_000, 950_000]]),
    ]);
    expect(labelRows().map((r) => (r.find('.track-title').exists() ? r.find('.track-title').text() : r.text()))).toEqual(['Intro', 'A', 'B', 'Outro']);
    const drawn = wrapper!.findAll('.track-segment').map((s) => [(s.element as HTMLElement).style.left, (s.element as HTMLElement).style.width]);
    expect(drawn).toEqual([
      ['0%', `${(20_000 / 120_000) * 100}%`],
      ['50%', '50%'],
      [`${(20_000 / 120_000) * 100}%`, `${(10_000 / 120_000) * 100}%`],
      ['100%', '0%'],
    ]);
    expect(wrapper!.findAll('.legend-item').map((i) => i.text())).toEqual(['Intro / Outro', 'Vinyl 1']);
  });

  it('pictures: raster data is shown in the label and the dialog, a drawing nowhere', async () => {
    session([
      played('A', 'deck-1', 1, [[1000, 4000]], { imageBase64: rasterPictures.png }),
      played('B', 'deck-1', 2, [[5000, 8000]], { imageBase64: entityBomb }),
    ], 10_000);
    expect(wrapper!.findAll('.track-thumb').map((i) => i.attributes('src'))).toEqual([rasterPictures.png]);
    await labelRows()[2].trigger('click');
    expect(dialog().find('.edit-track-title').text()).toBe('B');
    expect(dialog().find('.edit-track-image').exists()).toBe(false);
  });

  it.each([
    ['no play record', [track('A', { deckId: 'deck-1' })]],
    ['plays only on unknown decks', [played('A', 'gone', 1, [[0, 1000]])]],
  ])('%s: only the empty state and the actions row, no Replay', (_name, tracks) => {
    session(tracks);
    expect(wrapper!.find('.empty-state').text()).toBe('No tracks played during this session');
    expect(wrapper!.findAll('.timeline-wrapper, .legend, .summary-actions button')).toHaveLength(0);
    expect(wrapper!.find('.summary-actions').exists()).toBe(true);
  });

  it('during a replay: playheads and replay time, Stop instead of Replay, and nothing opens', async () => {
    const store = session();
    await wrapper!.find('.btn-replay').trigger('click');
    vi.advanceTimersByTime(60_000);
    await flushPromises();
    expect(wrapper!.find('.replay-time').text()).toBe('1:00');
    expect((wrapper!.find('.global-playhead').element as HTMLElement).style.left).toBe('50%');
    expect((wrapper!.find('.axis-playhead').element as HTMLElement).style.left).toBe('50%');
    expect(wrapper!.find('.btn-replay').exists()).toBe(false);
    for (const target of [labelRows()[0], labelRows()[1], wrapper!.find('.track-segment-clickable'), timelineRows().at(-1)!]) {
      await target.trigger('click');
    }
    expect(dialog().exists()).toBe(false);
    await wrapper!.find('.btn-stop-replay').trigger('click');
    expect([store.isReplaying, wrapper!.find('.global-playhead').exists(), wrapper!.find('.btn-replay').exists()]).toEqual([false, false, true]);
  });
});
