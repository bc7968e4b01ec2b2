import { afterEach, describe, expect, it, vi } from 'vitest';
import { hasPicture, isShowablePicture, pictureOf, shrunkPicture } from './picture';
import { entityBomb, entityBombSvg, rasterPictures } from '../../test-support/pictures';

afterEach(() => vi.unstubAllGlobals());

const svgAsPng = `data:image/png;base64,${btoa(entityBombSvg)}`;

describe('which picture data may be shown', () => {
  it.each<[string, string, boolean]>([
    ...Object.entries(rasterPictures).map(([format, text]): [string, string, boolean] => [`${format} data`, text, true]),
    ['JPEG data labelled image/jpg', rasterPictures.jpeg.replace('image/jpeg', 'image/jpg'), true],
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

describe('a picture chosen from a file', () => {
  it.each([
    ['an SVG drawing', new Blob([entityBombSvg], { type: 'image/svg+xml' })],
    ['an SVG drawing that calls itself a PNG', new Blob([entityBombSvg], { type: 'image/png' })],
    ['a text file', new Blob(['hello'], { type: 'text/plain' })],
  ])('%s is never decoded and gives nothing', async (_name, file) => {
    const decoded: string[] = [];
    vi.stubGlobal(
      'Image',
      class {
        set src(source: string) {
          decoded.push(source);
        }
      },
    );
    expect(await shrunkPicture(file)).toBe(null);
    expect(decoded).toEqual([]);
  });
});
