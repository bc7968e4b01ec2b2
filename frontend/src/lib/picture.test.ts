import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MAX_PICTURE_FILE_BYTES, hasPicture, isShowablePicture, pictureOf, squaredPicture } from './picture';
import { installFakeBridge, type FakeBridge } from '../../test-support/fake-bridge';
import { entityBomb, entityBombSvg, rasterPictures } from '../../test-support/pictures';
import type { ChosenPicture } from '../contract';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => {
  bridge.uninstall();
  vi.unstubAllGlobals();
});

const dataUrl = (type: string, bytes: string) => `data:${type};base64,${btoa(bytes)}`;
const svgAsPng = dataUrl('image/png', entityBombSvg);

describe('which picture data may be shown', () => {
  it.each<[string, string, boolean]>([
    ...Object.entries(rasterPictures).map(([format, text]): [string, string, boolean] => [`${format} data`, text, true]),
    ['JPEG data labelled image/jpg', rasterPictures.jpeg.replace('image/jpeg', 'image/jpg'), true],
    ['an icon labelled image/vnd.microsoft.icon', rasterPictures.ico.replace('image/x-icon', 'image/vnd.microsoft.icon'), true],
    ['AVIF as a compatible brand after another major one', dataUrl('image/avif', '\x00\x00\x00\x20ftypmif1\x00\x00\x00\x00mif1miafMA1Bavif'), true],
    ['an ISO media file of another kind (HEIC)', dataUrl('image/avif', '\x00\x00\x00\x18ftypheic\x00\x00\x00\x00mif1heic'), false],
    ['a brand past the end of the ftyp box', dataUrl('image/avif', '\x00\x00\x00\x10ftypmif1\x00\x00\x00\x00avif'), false],
    ['an icon directory of no pictures', dataUrl('image/x-icon', '\x00\x00\x01\x00\x00\x00'), false],
    ['an SVG entity bomb', entityBomb, false],
    ['an SVG labelled as PNG', svgAsPng, false],
    ['raster data labelled as SVG', rasterPictures.png.replace('image/png', 'image/svg+xml'), false],
    ['a raster type with other content', 'data:image/jpeg;base64,AAAA', false],
    ['raster data not in Base64', 'data:image/png,%89PNG', false],
    ['data that is not Base64', 'data:image/png;base64,@@@@@@@@@@@@@@@@', false],
    ['an https address', 'https://pictures.example/cover.jpg?size=200', true],
    ['an http address', 'http://127.0.0.1:8000/cover.png', true],
    ["one of the program's own files", '/images/Morvane.jpg', true],
    ['a drawing by address', 'https://pictures.example/cover.SVG', false],
    ['a compressed drawing by address', 'https://pictures.example/a.svgz', false],
    ['a drawing named with an escape', 'https://pictures.example/cover.sv%67', false],
    ['a drawing among the own files', '/images/flag-fr.svg', false],
    ['a file address', 'file:///home/dj/cover.png', false],
    ['a script address', 'javascript:alert(1)', false],
    ['a blob address', 'blob:https://pictures.example/1234', false],
  ])('%s: %s', (_name, text, showable) => {
    expect(isShowablePicture(text)).toBe(showable);
  });
});

describe('the picture a track shows', () => {
  it.each([
    ['the stored picture before the address', { imageBase64: rasterPictures.jpeg, imageUrl: 'https://p.example/a.png' }, rasterPictures.jpeg],
    ['the address when nothing is stored', { imageUrl: 'https://p.example/a.png' }, 'https://p.example/a.png'],
    ['the address when the stored picture may not be shown', { imageBase64: entityBomb, imageUrl: 'https://p.example/a.png' }, 'https://p.example/a.png'],
    ['none when neither may be shown', { imageBase64: entityBomb, imageUrl: entityBomb }, null],
    ['none for empty texts', { imageBase64: '', imageUrl: '' }, null],
    ['none without picture fields', {}, null],
  ])('%s', (_name, track, shown) => {
    expect(pictureOf(track)).toBe(shown);
  });

  it('a track holding only data that may not be shown still has a picture to remove', () => {
    expect([hasPicture({ imageBase64: entityBomb }), hasPicture({ imageUrl: '' }), hasPicture({})]).toEqual([true, false, false]);
  });
});

// The native side decodes and squares the file; here, what reaches it and what its answer gives.
describe('a picture chosen from a file', () => {
  it('goes to the native side as its bytes, whatever it holds; the answer gives the squared picture or the refusal', async () => {
    const answers: ChosenPicture[] = [
      { picture: 'data:image/jpeg;base64,/9j/', tooLarge: false },
      { refusal: 'Image too large: 10000x6000 is 60000000 pixels (max: 50000000)', tooLarge: true },
      { refusal: 'Failed to load image: The image format could not be determined', tooLarge: false },
    ];
    bridge.handle('picture_from_file', () => answers.shift()!);
    const files = [new Blob(['\xff\xd8\xff']), new Blob(['\x89PNG']), new Blob([entityBombSvg], { type: 'image/svg+xml' })];
    const outcomes = [];
    for (const file of files) outcomes.push(await squaredPicture(file));
    expect(outcomes).toEqual([{ squared: 'data:image/jpeg;base64,/9j/' }, { tooLarge: true }, null]);
    expect(bridge.callsOf('picture_from_file')).toEqual(files.map((file) => ({ file })));
    // Each refusal's reason goes to the session log.
    expect(bridge.callsOf('log_info').map((call) => call.details)).toEqual([
      'Image too large: 10000x6000 is 60000000 pixels (max: 50000000)',
      'Failed to load image: The image format could not be determined',
    ]);
  });

  it('a file over the bound is refused before any of it is read or sent', async () => {
    const file = new Blob([new Uint8Array(MAX_PICTURE_FILE_BYTES + 1)]);
    const read = vi.spyOn(file, 'slice');
    const whole = vi.spyOn(file, 'arrayBuffer');
    expect(await squaredPicture(file)).toBe(null);
    expect([read.mock.calls.length, whole.mock.calls.length, bridge.callsOf('picture_from_file')]).toEqual([0, 0, []]);
  });

  it('a call that fails on its way gives nothing to draw', async () => {
    bridge.fail('picture_from_file', 'Command picture_from_file was not run: its arguments could not be read');
    expect(await squaredPicture(new Blob(['\xff\xd8\xff']))).toBe(null);
  });
});
