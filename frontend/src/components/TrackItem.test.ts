import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { nextTick } from 'vue';
import TrackItem from './TrackItem.vue';
import { setCurrentLanguage } from '../lib/i18n';
import { PICTURE_CHECK_TIMEOUT_MS } from '../lib/picture';
import { usePlaylistStore } from '../stores/playlist';
import { installFakeBridge, type FakeBridge } from '../../test-support/fake-bridge';
import { playlistOf, track } from '../../test-support/playlists';
import { entityBomb } from '../../test-support/pictures';
import type { Track } from '../types';
import type { ChosenPicture } from '../contract';

// QR codes and picture checks finish on their own schedule; a loaded machine can take
// longer than vi.waitFor's one-second default, so wait for the outcome, not for a time.
const settled = { timeout: 15_000 };

let bridge: FakeBridge;
let wrapper: VueWrapper | null = null;

// Every row counts as on screen at once.
class VisibleObserver {
  constructor(private readonly callback: (entries: { isIntersecting: boolean; target: Element }[]) => void) {}
  observe(target: Element) {
    this.callback([{ isIntersecting: true, target }]);
  }
  unobserve() {}
  disconnect() {}
}

// Pictures by address: "ok" in the address loads, "slow" never answers, anything else fails.
class AddressImage {
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  removeAttribute() {}
  set src(address: string) {
    if (address.includes('slow')) return;
    setTimeout(() => (address.includes('ok') ? this.onload?.() : this.onerror?.()), 5);
  }
}

beforeEach(() => {
  setActivePinia(createPinia());
  bridge = installFakeBridge();
  setCurrentLanguage('en');
  vi.stubGlobal('IntersectionObserver', VisibleObserver);
  vi.stubGlobal('Image', AddressImage);
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  bridge.uninstall();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

function mountRow(fields: Partial<Track> = {}, readonly = false) {
  const store = usePlaylistStore();
  store.loadPlaylist(playlistOf([track('t', { title: 'Song', ...fields })]));
  wrapper = mount(TrackItem, { props: { track: store.playlist.tracks[0], readonly }, attachTo: document.body });
  return { store, row: () => store.playlist.tracks[0] };
}
const inBody = (selector: string) => document.body.querySelector<HTMLElement>(selector);
async function typeInto(selector: string, text: string) {
  const input = inBody(selector) as HTMLInputElement;
  input.value = text;
  input.dispatchEvent(new Event('input'));
  await nextTick();
}
async function press(selector: string, key = 'Enter') {
  inBody(selector)!.dispatchEvent(new KeyboardEvent('keydown', { key }));
  await nextTick();
}

describe('the link', () => {
  it.each([
    ['', 'removed', ''],
    ['  ', 'removed', ''],
    ['example.com/x', 'refused', 'Invalid URL'],
    ['mailto:dj@example.com', 'mailto:dj@example.com', ''],
    ['  https://a.b/c ', 'https://a.b/c', ''],
  ])('%j is %s', async (text, outcome, error) => {
    const { row } = mountRow({ trackUrl: 'https://old.example/t' });
    await wrapper!.find('.track-link').trigger('click');
    expect((inBody('.link-dialog input') as HTMLInputElement).value).toBe('https://old.example/t');
    await typeInto('.link-dialog input', text);
    await press('.link-dialog input');
    expect(inBody('.link-dialog .error-text')?.textContent ?? '').toBe(error);
    if (outcome === 'refused') {
      expect(row().trackUrl).toBe('https://old.example/t');
      expect(inBody('.link-dialog')).not.toBe(null);
    } else {
      expect(inBody('.link-dialog')).toBe(null);
      expect(row().trackUrl).toBe(outcome === 'removed' ? undefined : outcome);
      expect(Object.keys(row()).includes('trackUrl')).toBe(outcome !== 'removed');
    }
  });

  it('is shown as a QR picture; emptied, the link icon returns', async () => {
    const { store } = mountRow({ trackUrl: 'https://music.example/t/1' });
    await vi.waitFor(() => expect(wrapper!.find('img.qr-code').attributes('src')).toMatch(/^data:image\/png;base64,/), settled);
    store.updateTrack('t', { trackUrl: undefined });
    await flushPromises();
    expect([wrapper!.find('img.qr-code').exists(), wrapper!.find('.link-icon').exists()]).toEqual([false, true]);
  });

  it('a link too long for a QR code keeps the link and shows the link icon', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const long = `https://music.example/${'x'.repeat(3_000)}`;
    const { row } = mountRow({ trackUrl: long });
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith('QR code generation failed:', expect.anything()), settled);
    expect([wrapper!.find('img.qr-code').exists(), wrapper!.find('.link-icon').exists(), row().trackUrl]).toEqual([false, true, long]);
  });
});

describe('the picture by address', () => {
  it.each([
    ['', 'Invalid URL', undefined],
    ['  ', 'Invalid URL', undefined],
    ['example.com/x', 'Invalid URL', undefined],
    ['mailto:dj@example.com', 'The URL does not point to a valid image', undefined],
    [' https://pictures.example/ok.png ', '', 'https://pictures.example/ok.png'],
  ])('%j: %j', async (text, error, stored) => {
    const { row } = mountRow({ imageBase64: 'data:image/jpeg;base64,AAAA' });
    await wrapper!.find('.track-image').trigger('click');
    await typeInto('.image-dialog input[type=url]', text);
    await press('.image-dialog input[type=url]');
    await vi.waitFor(() => expect(inBody('.image-dialog .error-text')?.textContent ?? '').toBe(error), settled);
    if (stored) {
      await vi.waitFor(() => expect(inBody('.image-dialog')).toBe(null), settled);
      expect([row().imageUrl, Object.keys(row()).includes('imageBase64')]).toEqual([stored, false]);
    } else {
      expect([row().imageUrl, row().imageBase64]).toEqual([undefined, 'data:image/jpeg;base64,AAAA']);
    }
  });

  it('gives up after the time limit, and a closed dialog abandons the check', async () => {
    vi.useFakeTimers();
    const { row } = mountRow();
    await wrapper!.find('.track-image').trigger('click');
    await typeInto('.image-dialog input[type=url]', 'https://slow.example/p.png');
    await press('.image-dialog input[type=url]');
    expect((inBody('.image-dialog .url-input-group button') as HTMLButtonElement).disabled).toBe(true);
    await vi.advanceTimersByTimeAsync(PICTURE_CHECK_TIMEOUT_MS - 1);
    expect(inBody('.image-dialog .error-text')).toBe(null);
    await vi.advanceTimersByTimeAsync(1);
    expect(inBody('.image-dialog .error-text')?.textContent).toBe('The URL does not point to a valid image');

    await typeInto('.image-dialog input[type=url]', 'https://slow.example/ok.png');
    await press('.image-dialog input[type=url]');
    await (inBody('.image-dialog .modal-actions button') as HTMLElement).click();
    await vi.advanceTimersByTimeAsync(PICTURE_CHECK_TIMEOUT_MS);
    expect([inBody('.image-dialog'), row().imageUrl]).toEqual([null, undefined]);
  });

  it('removal asks first, then drops both kinds of picture', async () => {
    const { row } = mountRow({ imageBase64: 'data:image/jpeg;base64,AAAA', imageUrl: 'https://p.example/a.png' });
    await wrapper!.find('.track-image').trigger('click');
    inBody('.image-dialog button.danger')!.click();
    await nextTick();
    expect(inBody('.confirm-modal h3')?.textContent).toBe('Delete image?');
    [...document.body.querySelectorAll<HTMLElement>('.confirm-modal button')].find((b) => b.textContent === 'Delete')!.click();
    await nextTick();
    expect([inBody('.confirm-modal'), inBody('.image-dialog')]).toEqual([null, null]);
    expect(Object.keys(row()).filter((k) => k.startsWith('image'))).toEqual([]);
  });
});

describe('picture data that may not be shown', () => {
  it('a stored drawing is shown neither in the row nor in the dialog, and can still be removed', async () => {
    const { row } = mountRow({ imageBase64: entityBomb });
    expect([wrapper!.find('.track-image img').exists(), wrapper!.find('.image-placeholder').exists()]).toEqual([false, true]);
    await wrapper!.find('.track-image').trigger('click');
    expect([inBody('.current-image-preview'), inBody('.image-dialog button.danger') !== null]).toEqual([null, true]);
    expect(row().imageBase64).toBe(entityBomb);
  });

  it('an address that names a drawing is refused without being loaded', async () => {
    const loaded: string[] = [];
    vi.stubGlobal(
      'Image',
      class extends AddressImage {
        override set src(address: string) {
          loaded.push(address);
          super.src = address;
        }
      },
    );
    const { row } = mountRow();
    await wrapper!.find('.track-image').trigger('click');
    await typeInto('.image-dialog input[type=url]', 'https://pictures.example/ok.svg');
    await press('.image-dialog input[type=url]');
    expect([inBody('.image-dialog .error-text')?.textContent, loaded, row().imageUrl]).toEqual(['The URL does not point to a valid image', [], undefined]);
  });
});

describe('the picture from a file', () => {
  async function choose(file: File) {
    await wrapper!.find('.track-image').trigger('click');
    const input = inBody('.image-dialog input[type=file]') as HTMLInputElement;
    Object.defineProperty(input, 'files', { value: [file], configurable: true });
    input.dispatchEvent(new Event('change'));
  }

  it('goes to the native side as it is: taken, it replaces the address; too large or undecodable, the dialog says so and stays', async () => {
    const answers: ChosenPicture[] = [
      { picture: 'data:image/jpeg;base64,/9j/', tooLarge: false },
      { refusal: 'Image too large: 23000x23000 is 529000000 pixels (max: 50000000)', tooLarge: true },
      { refusal: 'Failed to load image: PNG: unexpected end of data', tooLarge: false },
    ];
    bridge.handle('picture_from_file', () => answers.shift()!);
    const { row } = mountRow({ imageUrl: 'https://pictures.example/old.png' });
    const cover = new File([new Uint8Array([0xff, 0xd8, 0xff, 0xe0])], 'cover.jpg', { type: 'image/jpeg' });
    await choose(cover);
    await vi.waitFor(() => expect(inBody('.image-dialog')).toBe(null), settled);
    expect([row().imageBase64, row().imageUrl, bridge.callsOf('picture_from_file')]).toEqual(['data:image/jpeg;base64,/9j/', undefined, [{ file: cover }]]);

    await choose(new File([new Uint8Array(8)], 'huge.png', { type: 'image/png' }));
    await vi.waitFor(() => expect(inBody('.image-dialog .error-text')?.textContent).toBe('This picture is too large: over 50 megapixels'), settled);
    await choose(new File([new Uint8Array(8)], 'cut.png', { type: 'image/png' }));
    await vi.waitFor(() => expect(inBody('.image-dialog .error-text')?.textContent).toBe('The URL does not point to a valid image'), settled);
    expect([row().imageBase64, inBody('.image-dialog') !== null]).toEqual(['data:image/jpeg;base64,/9j/', true]);
  });
});

describe('the row', () => {
  it('edits title and artist untrimmed, picks a deck, plays and stops, deletes after the question', async () => {
    const { store, row } = mountRow();
    await wrapper!.find('.track-title').setValue(' Intro ');
    await wrapper!.find('.track-artist').setValue('Band');
    expect([row().title, row().artist]).toEqual([' Intro ', 'Band']);
    await wrapper!.find('.track-deck').trigger('click');
    const options = [...document.body.querySelectorAll<HTMLElement>('.deck-option')];
    expect(options.map((o) => [o.textContent, o.classList.contains('selected')])).toEqual([
      ['Vinyl 1', true],
      ['Vinyl 2', false],
    ]);
    options[1].click();
    await nextTick();
    expect([row().deckId, inBody('.deck-dialog')]).toEqual(['deck-2', null]);

    await wrapper!.setProps({ track: row() });
    await wrapper!.find('.btn-play').trigger('click');
    expect(row().isPlaying).toBe(true);
    await wrapper!.find('.btn-stop').trigger('click');
    expect(row().isPlaying).toBe(false);

    await wrapper!.find('.btn-delete-track').trigger('click');
    expect(inBody('.confirm-modal h3')?.textContent).toBe('Delete this track?');
    [...document.body.querySelectorAll<HTMLElement>('.confirm-modal button')].find((b) => b.textContent === 'Delete')!.click();
    await nextTick();
    expect(store.playlist.tracks).toEqual([]);
  });

  it('a track on a deck that is no longer configured shows no deck icon and an empty badge', () => {
    mountRow({ deckId: 'gone' });
    expect([wrapper!.find('.deck-display-icon').exists(), wrapper!.find('.deck-name-badge').text()]).toEqual([false, '']);
  });
});
