import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { mount, type VueWrapper } from '@vue/test-utils';
import { nextTick } from 'vue';
import RecordingControls from './RecordingControls.vue';
import { setCurrentLanguage } from '../lib/i18n';
import { usePlaylistStore } from '../stores/playlist';
import { installFakeBridge, type FakeBridge } from '../../test-support/fake-bridge';
import { playlistOf, plays, track } from '../../test-support/playlists';

const T0 = Date.UTC(2026, 2, 14, 21, 0, 0);
let bridge: FakeBridge;
let wrapper: VueWrapper | null = null;

beforeEach(() => {
  setActivePinia(createPinia());
  vi.useFakeTimers();
  vi.setSystemTime(T0);
  bridge = installFakeBridge();
  setCurrentLanguage('en');
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  bridge.uninstall();
  vi.useRealTimers();
});

function mountBar() {
  wrapper = mount(RecordingControls, { attachTo: document.body });
  return usePlaylistStore();
}
const clock = () => wrapper!.find('.timer-value').text();
const dialog = () => document.body.querySelector<HTMLElement>('.confirm-modal');
const dialogButton = (text: string) =>
  [...(dialog()?.querySelectorAll('button') ?? [])].find((b) => b.textContent === text) as HTMLButtonElement;
async function click(element: Element | null) {
  (element as HTMLElement).click();
  await nextTick();
}

describe('the clock', () => {
  it.each([
    [0, '00:00:00.000'],
    [3_723_045, '01:02:03.045'],
    [100 * 3_600_000, '100:00:00.000'],
    [-2_500, '00:00:00.000'],
  ])('a recording of %d ms reads %s', async (length, text) => {
    const store = usePlaylistStore();
    store.loadPlaylist(playlistOf([], { recordingStartTime: T0, recordingEndTime: T0 + length }));
    mountBar();
    expect(wrapper!.find('.timer-label').text()).toBe('Duration');
    expect(clock()).toBe(text);
  });

  it('ticks while recording, and only then', async () => {
    const store = mountBar();
    expect(wrapper!.find('.timer-display').exists()).toBe(false);
    await click(wrapper!.find('.btn-record.start').element);
    expect(store.isRecording).toBe(true);
    vi.advanceTimersByTime(1_234);
    await nextTick();
    expect([wrapper!.find('.timer-label').text(), clock()]).toEqual(['Recording', '00:00:01.200']);
    expect(vi.getTimerCount()).toBe(1);
    wrapper!.unmount();
    wrapper = null;
    expect(vi.getTimerCount()).toBe(0);
  });

  it('the digits are written 25 times a second, and only when they change', async () => {
    mountBar();
    await click(wrapper!.find('.btn-record.start').element);
    const digits = wrapper!.find('.timer-value').element.firstChild;
    const changes: MutationRecord[] = [];
    const watcher = new MutationObserver((records) => changes.push(...records));
    watcher.observe(wrapper!.element, { subtree: true, childList: true, characterData: true, attributes: true });
    vi.advanceTimersByTime(1_000);
    await Promise.resolve();
    const inOneSecond = changes.length;
    // A draw that finds the same time shows the same text: nothing is written.
    const frozen = Date.now();
    vi.spyOn(Date, 'now').mockReturnValue(frozen);
    vi.advanceTimersByTime(200);
    await nextTick();
    await Promise.resolve();
    watcher.disconnect();
    expect(inOneSecond).toBe(25);
    expect(changes.map((c) => [c.type, c.target === digits])).toEqual(Array(25).fill(['characterData', true]));
    expect(clock()).toBe('00:00:01.000');
  });

  it('a start without an end, loaded while not recording, shows neither clock nor summary button', () => {
    const store = usePlaylistStore();
    store.loadPlaylist(playlistOf([track('a', { playHistory: plays(['2026-03-14T21:00:01.000Z']) })], { recordingStartTime: T0 }));
    mountBar();
    expect([wrapper!.find('.timer-display').exists(), wrapper!.find('.btn-summary').exists()]).toEqual([false, false]);
    expect(store.isRecording).toBe(false);
  });
});

describe('start and stop', () => {
  it('starts at once without play history, and asks first with some', async () => {
    let store = mountBar();
    await click(wrapper!.find('.btn-record.start').element);
    expect([store.isRecording, dialog()]).toEqual([true, null]);
    wrapper!.unmount();

    setActivePinia(createPinia());
    store = usePlaylistStore();
    store.loadPlaylist(playlistOf([track('a', { playHistory: plays(['2026-03-14T20:00:00.000Z', '2026-03-14T20:01:00.000Z']) })]));
    mountBar();
    await click(wrapper!.find('.btn-record.start').element);
    expect(dialog()?.querySelector('h3')?.textContent).toBe('Start a new recording?');
    await click(dialogButton('Cancel'));
    expect([store.isRecording, store.hasPlayHistory, dialog()]).toEqual([false, true, null]);
    await click(wrapper!.find('.btn-record.start').element);
    await click(dialogButton('Start anyway'));
    expect([store.isRecording, store.hasPlayHistory, dialog()]).toEqual([true, false, null]);
  });

  it('a stop confirmed 10 s after the press ends the recording at the press', async () => {
    const store = mountBar();
    await click(wrapper!.find('.btn-record.start').element);
    vi.advanceTimersByTime(60_000);
    await click(wrapper!.find('.btn-record.stop').element);
    expect(dialog()?.querySelector('h3')?.textContent).toBe('Stop recording?');
    vi.advanceTimersByTime(10_000);
    await nextTick();
    expect(clock()).toBe('00:01:10.000');
    await click(dialogButton('Stop'));
    expect([store.isRecording, store.recordingEndTime! - store.recordingStartTime!]).toEqual([false, 60_000]);
    expect([wrapper!.find('.timer-label').text(), clock()]).toEqual(['Duration', '00:01:00.000']);
    // No track was ever played: a duration, but no summary button.
    expect(wrapper!.find('.btn-summary').exists()).toBe(false);
  });

  it('a click beside the stop question cancels it and the recording goes on', async () => {
    const store = mountBar();
    await click(wrapper!.find('.btn-record.start').element);
    await click(wrapper!.find('.btn-record.stop').element);
    await click(document.body.querySelector('.modal-overlay'));
    expect([dialog(), store.isRecording, store.recordingPausedAt]).toEqual([null, true, null]);
  });

  it('a start or a confirmed stop tells the overlay the recording status and the playing tracks, once, as the remote commands do', async () => {
    const store = usePlaylistStore();
    store.loadPlaylist(playlistOf([track('a'), track('b')]));
    mountBar();
    const told = async () => {
      await vi.advanceTimersByTimeAsync(0);
      const calls = bridge.calls.filter((c) => c.cmd.startsWith('broadcast_')).map((c) => [c.cmd, c.args]);
      bridge.calls.length = 0;
      return calls;
    };
    const startOrStop = (isRecording: boolean) => [
      ['broadcast_recording_status', { isRecording }],
      ['broadcast_playing_update', { tracks: [] }],
    ];

    await click(wrapper!.find('.btn-record.start').element);
    expect(await told()).toEqual(startOrStop(true));
    store.startPlaying('a');
    await told();
    await click(wrapper!.find('.btn-record.stop').element);
    expect(await told()).toEqual([]);
    await click(dialogButton('Stop'));
    expect(await told()).toEqual(startOrStop(false));

    store.startPlaying('b');
    await told();
    await click(wrapper!.find('.btn-record.start').element);
    await click(dialogButton('Start anyway'));
    expect([store.isRecording, await told()]).toEqual([true, startOrStop(true)]);

    // A cancelled stop tells nothing.
    await click(wrapper!.find('.btn-record.stop').element);
    await click(dialogButton('Cancel'));
    expect(await told()).toEqual([]);
  });

  it.each([
    ['a remote stop', (s: ReturnType<typeof usePlaylistStore>) => (s.requestStopRecording(), s.confirmStopRecording())],
    ['a remote restart', (s: ReturnType<typeof usePlaylistStore>) => s.startRecording()],
  ])('the stop question closes after %s', async (_name, remote) => {
    const store = mountBar();
    await click(wrapper!.find('.btn-record.start').element);
    await click(wrapper!.find('.btn-record.stop').element);
    remote(store);
    await nextTick();
    expect(dialog()).toBe(null);
  });
});

describe('summary and replay buttons', () => {
  it('the summary button toggles its text; stop replay shows only beside the track list', async () => {
    const store = usePlaylistStore();
    store.loadPlaylist(
      playlistOf([track('a', { playHistory: plays(['2026-03-14T21:00:01.000Z', '2026-03-14T21:00:05.000Z']) })], {
        recordingStartTime: T0,
        recordingEndTime: T0 + 10_000,
      }),
    );
    mountBar();
    const summary = () => wrapper!.find('.btn-summary');
    expect([summary().text(), summary().attributes('title')]).toEqual(['Summary', 'Summary']);
    store.startReplay();
    await nextTick();
    expect(wrapper!.find('.btn-stop-replay').exists()).toBe(true);
    expect(wrapper!.find('.btn-record.start').exists()).toBe(true);
    await summary().trigger('click');
    expect([store.showSummary, summary().text(), summary().classes()]).toEqual([true, 'Playlist', ['btn-summary', 'active']]);
    expect(wrapper!.find('.btn-stop-replay').exists()).toBe(false);
    store.stopReplay();
  });
});
