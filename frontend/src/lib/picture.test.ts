import { afterEach, describe, expect, it, vi } from 'vitest';
import { MAX_PICTURE_FILE_BYTES, hasPicture, isShowablePicture, pictureOf, shrunkPicture } from './picture';
import { entityBomb, entityBombSvg, pictureHeaders as headers, rasterPictures } from '../../test-support/pictures';

afterEach(() => vi.unstubAllGlobals());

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

// Records what reaches the decoder, which decodes nothing; the web view's own decoding is
// tried in the browser tests.
function decoder() {
  const decoded: Blob[] = [];
  vi.stubGlobal('createImageBitmap', async (blob: Blob) => {
    decoded.push(blob);
    throw new DOMException('The source image could not be decoded.', 'InvalidStateError');
  });
  return decoded;
}

describe('a picture chosen from a file', () => {
  const utf16 = (text: string, bom: number[], littleEndian: boolean) =>
    new Uint8Array([...bom, ...[...text].flatMap((c) => (littleEndian ? [c.charCodeAt(0), 0] : [0, c.charCodeAt(0)]))]);

  it.each([
    ['an SVG drawing', new Blob([entityBombSvg], { type: 'image/svg+xml' })],
    ['an SVG drawing that calls itself a PNG', new Blob([entityBombSvg], { type: 'image/png' })],
    ['an SVG drawing after a byte order mark and blanks', new Blob(['\ufeff \n\t<svg xmlns="http://www.w3.org/2000/svg"/>'], { type: '' })],
    ['an SVG drawing in UTF-16, little-endian', new Blob([utf16('<svg/>', [0xff, 0xfe], true)])],
    ['an SVG drawing in UTF-16, big-endian', new Blob([utf16('  <svg/>', [0xfe, 0xff], false)])],
    ['an HTML page', new Blob(['<!doctype html><img src=x>'], { type: 'image/jpeg' })],
  ])('%s is never decoded and gives nothing', async (_name, file) => {
    const decoded = decoder();
    expect(await shrunkPicture(file)).toBe(null);
    expect(decoded).toEqual([]);
  });

  it('a file over the bound is refused before any of it is read', async () => {
    const decoded = decoder();
    const file = new Blob([new Uint8Array(MAX_PICTURE_FILE_BYTES + 1)]);
    const read = vi.spyOn(file, 'slice');
    const whole = vi.spyOn(file, 'arrayBuffer');
    expect(await shrunkPicture(file)).toBe(null);
    expect([read.mock.calls.length, whole.mock.calls.length, decoded.length]).toEqual([0, 0, 0]);
  });

  it('anything else goes to the decoder, and what it cannot decode gives nothing', async () => {
    const decoded = decoder();
    const file = new Blob(['hello'], { type: 'text/plain' });
    expect(await shrunkPicture(file)).toBe(null);
    expect(decoded).toEqual([file]);
  });
});

describe('a picture chosen from a file, by the size its header declares', () => {
  const file = (bytes: number[]) => new Blob([new Uint8Array(bytes)]);

  // Each over 50 megapixels, in a file of a few dozen bytes.
  it.each([
    ['a PNG', headers.png(23_000, 23_000), [23_000, 23_000]],
    ['a JPEG', headers.jpeg(65_535, 1_000), [65_535, 1_000]],
    ['a JPEG whose frame header comes after 128 KiB of other segments', [...headers.jpeg(1, 1, 65_533).slice(0, -20), ...headers.jpeg(10_000, 6_000, 65_533).slice(2)], [10_000, 6_000]],
    ['a GIF by its screen', headers.gif([10_000, 6_000], [0, 0, 1, 1]), [10_000, 6_000]],
    ['a GIF by a first frame larger than its screen', headers.gif([10, 10], [0, 0, 8_000, 8_000]), [8_000, 8_000]],
    ['a lossy WebP', headers.webp('VP8 ', 16_383, 16_383), [16_383, 16_383]],
    ['a lossless WebP', headers.webp('VP8L', 16_384, 4_000), [16_384, 4_000]],
    ['an extended WebP', headers.webp('VP8X', 10_000, 10_000), [10_000, 10_000]],
    ['a bitmap with a core header', headers.bmp(65_535, 1_000, true), [65_535, 1_000]],
    ['a bitmap drawn top down', headers.bmp(10_000, -6_000), [10_000, 6_000]],
    ['an icon holding a PNG', headers.ico(headers.png(9_000, 9_000)), [9_000, 9_000]],
    ['an icon holding a bitmap (its height counts the mask)', headers.ico(headers.dib(10_000, 12_002)), [10_000, 6_001]],
    ['an AVIF picture by its largest item', headers.avif([64, 64], [12_000, 5_000]), [12_000, 5_000]],
    ['an AVIF sequence', headers.avifSequence(12_000, 5_000), [12_000, 5_000]],
  ])('%s over the bound is refused with its size, never decoded', async (_name, bytes, [width, height]) => {
    const decoded = decoder();
    expect(await shrunkPicture(file(bytes))).toEqual({ tooLarge: { width, height } });
    expect(decoded).toEqual([]);
  });

  it.each([
    ['a PNG of 50 megapixels', headers.png(10_000, 5_000)],
    ['a JPEG just under', headers.jpeg(7_071, 7_071)],
    ['a GIF', headers.gif([300, 150], [0, 0, 300, 150])],
    ['an extended WebP', headers.webp('VP8X', 4_000, 3_000)],
    ['a bitmap', headers.bmp(300, 150)],
    ['an icon', headers.ico(headers.png(256, 256))],
    ['an AVIF picture', headers.avif([400, 300])],
  ])('%s within the bound goes to the decoder', async (_name, bytes) => {
    const decoded = decoder();
    const picked = file(bytes);
    expect(await shrunkPicture(picked)).toBe(null);
    expect(decoded).toEqual([picked]);
  });

  it.each([
    ['a PNG cut inside its header', headers.png(300, 150).slice(0, 20)],
    ['a PNG of no width', headers.png(0, 150)],
    ['a JPEG whose data starts before any frame header', [0xff, 0xd8, 0xff, 0xda, 0, 2, 0xff, 0xd9]],
    ['a WebP of an unknown first chunk', headers.webp('VP8X', 1, 1).map((b, i) => (i === 15 ? 0x59 : b))],
    ['an icon whose picture lies past its end', headers.ico(headers.png(16, 16)).slice(0, 60)],
    ['an AVIF picture without item sizes', headers.avif()],
  ])('%s, a header that gives no size, is refused undecoded', async (_name, bytes) => {
    const decoded = decoder();
    expect(await shrunkPicture(file(bytes))).toBe(null);
    expect(decoded).toEqual([]);
  });
});
