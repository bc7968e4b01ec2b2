import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { mount } from '@vue/test-utils';
import { nextTick } from 'vue';
import OverlayTrack from './OverlayTrack.vue';
import { useConfigStore } from '../stores/config';
import { installFakeBridge, type FakeBridge } from '../../test-support/fake-bridge';
import { track } from '../../test-support/playlists';
import { entityBomb, rasterPictures } from '../../test-support/pictures';
import type { Deck, OverlayConfig, Track } from '../types';

const cd: Deck = { id: 'deck-cd', name: 'CD left', type: 'cd', order: 1 };
// A type no icon exists for, as a hand-edited configuration may hold.
const odd = { id: 'deck-odd', name: 'Sampler', type: 'toString', order: 2 } as unknown as Deck;

// The configuration store logs its deck changes through the bridge.
let bridge: FakeBridge;

beforeEach(() => {
  bridge = installFakeBridge();
  setActivePinia(createPinia());
  useConfigStore().setDecks([cd, odd]);
});

afterEach(() => bridge.uninstall());

function card(fields: Partial<Track> = {}, overlay: Partial<OverlayConfig> = {}) {
  useConfigStore().updateOverlay(overlay);
  return mount(OverlayTrack, {
    props: { track: track('t1', { title: 'Night drive', artist: 'Ben', deckId: 'deck-cd', imageUrl: '/pics/t1.jpg', trackUrl: 'https://example.com/t1', ...fields }) },
  });
}

const elements = (wrapper: ReturnType<typeof card>) =>
  wrapper.findAll('.track-elements > .element').map((e) => e.classes().find((c) => c !== 'element'));

describe('the overlay card', () => {
  it('shows title, artist, then picture, deck badge and QR code, each a square of the element size', () => {
    const wrapper = card({}, { elementSize: 72 });
    expect(wrapper.find('.track-title').text()).toBe('Night drive');
    expect(wrapper.find('.track-artist').text()).toBe('Ben');
    expect(elements(wrapper)).toEqual(['element-image', 'element-deck', 'element-qr']);
    for (const element of wrapper.findAll('.element')) expect(element.attributes('style')).toBe('width: 72px; height: 72px;');
    expect(wrapper.find('.element-image img').attributes()).toMatchObject({ src: '/pics/t1.jpg', alt: '' });
    expect(wrapper.find('.element-qr img').attributes('alt')).toBe('QR');
    expect(wrapper.find('.element-qr img').attributes('src')).toMatch(/\/v1\/create-qr-code\/\?size=200x200&data=https%3A%2F%2Fexample.com%2Ft1$/);
    expect(wrapper.find('.deck-name').text()).toBe('CD left');
    expect(wrapper.find('.deck-icon').attributes('style')).toContain('/images/cd.png');
  });

  it.each<[string, Partial<Track>, Partial<OverlayConfig>, string[]]>([
    ['no picture: the badge comes first', { imageUrl: '', imageBase64: '' }, {}, ['element-deck', 'element-qr']],
    ['the Base64 picture wins over the address', { imageBase64: rasterPictures.jpeg }, {}, ['element-image', 'element-deck', 'element-qr']],
    ['a stored drawing is not shown: the address is', { imageBase64: entityBomb }, {}, ['element-image', 'element-deck', 'element-qr']],
    ['drawings only: no picture', { imageBase64: entityBomb, imageUrl: entityBomb }, {}, ['element-deck', 'element-qr']],
    ['an unknown deck has no badge', { deckId: 'deck-gone' }, {}, ['element-image', 'element-qr']],
    ['no address, no QR code', { trackUrl: '' }, {}, ['element-image', 'element-deck']],
    ['switches off', {}, { showImage: false, showDeckBadge: false, showQrCode: false }, []],
  ])('%s', (_name, fields, overlay, expected) => {
    const wrapper = card(fields, overlay);
    expect(elements(wrapper)).toEqual(expected);
    const shown = wrapper.find('.element-image img');
    if (shown.exists()) expect(shown.attributes('src')).toBe(fields.imageBase64 === rasterPictures.jpeg ? rasterPictures.jpeg : '/pics/t1.jpg');
  });

  it('a deck whose type has no icon shows its name alone', () => {
    const wrapper = card({ deckId: 'deck-odd' });
    expect(wrapper.find('.deck-icon').exists()).toBe(false);
    expect(wrapper.find('.deck-name').text()).toBe('Sampler');
  });

  it('sets paddings, radii and badge colours inline, and mirrors with elements-left and text-right', async () => {
    const wrapper = card(
      {},
      {
        paddingTop: 1, paddingBottom: 2, paddingLeft: 3, paddingRight: 4,
        borderTopLeftRadius: 5, borderTopRightRadius: 6, borderBottomLeftRadius: 7, borderBottomRightRadius: 8,
        deckBadgeIconColor: '#ff0000', deckBadgeTextColor: '#00ff00',
      },
    );
    const root = wrapper.find('.overlay-track');
    const style = (root.element as HTMLElement).style;
    expect([style.paddingTop, style.paddingBottom, style.paddingLeft, style.paddingRight]).toEqual(['1px', '2px', '3px', '4px']);
    expect([style.borderTopLeftRadius, style.borderTopRightRadius, style.borderBottomLeftRadius, style.borderBottomRightRadius]).toEqual([
      '5px', '6px', '7px', '8px',
    ]);
    expect(wrapper.find('.deck-icon').attributes('style')).toContain('background-color: #ff0000');
    expect(wrapper.find('.deck-name').attributes('style')).toBe('color: #00ff00;');
    expect(root.classes()).toEqual(['overlay-track']);

    useConfigStore().updateOverlay({ elementsPosition: 'left', textAlign: 'right', paddingTop: 20 });
    await nextTick();
    expect(root.classes()).toEqual(['overlay-track', 'elements-left', 'text-right']);
    expect(style.paddingTop).toBe('20px');
  });

  it('writes titles and names as text, never as markup', () => {
    const wrapper = card({ title: '<img src=x onerror=alert(1)>', artist: '<b>Ben</b>' });
    expect(wrapper.find('.track-title').text()).toBe('<img src=x onerror=alert(1)>');
    expect(wrapper.find('.track-title img').exists()).toBe(false);
    expect(wrapper.find('.track-artist b').exists()).toBe(false);
  });

  it('keeps a loading picture square empty, drops it once it fails, and tries a new source afresh', async () => {
    const wrapper = card();
    const image = () => wrapper.find('.element-image');
    expect(image().classes()).toContain('loading');
    await image().find('img').trigger('error');
    await wrapper.find('.element-qr img').trigger('load');
    expect(elements(wrapper)).toEqual(['element-deck', 'element-qr']);
    expect(wrapper.find('.element-qr').classes()).not.toContain('loading');

    await wrapper.setProps({ track: { ...wrapper.props('track'), imageUrl: '/pics/other.jpg' } });
    expect(image().classes()).toContain('loading');
    await image().find('img').trigger('load');
    expect(elements(wrapper)).toEqual(['element-image', 'element-deck', 'element-qr']);
    expect(image().classes()).not.toContain('loading');
  });
});
