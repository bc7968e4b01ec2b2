// The raster formats the web view decodes (JPEG, PNG, WebP, GIF, BMP, ICO, AVIF): which one a
// picture's first bytes name. Only such data is ever handed to an image element.

export type RasterFormat = 'jpeg' | 'png' | 'gif' | 'webp' | 'bmp' | 'ico' | 'avif';

const ascii = (bytes: Uint8Array, from: number, to: number) => String.fromCharCode(...bytes.subarray(from, to));

/** Brands of an ISO media file that hold an AV1 still picture or picture sequence. */
const AVIF_BRANDS = new Set(['avif', 'avis']);

/** An AVIF file: an ISO media file whose leading "ftyp" box names an AVIF brand, major or compatible. */
function isAvif(head: Uint8Array): boolean {
  if (head.length < 16 || ascii(head, 4, 8) !== 'ftyp') return false;
  const boxEnd = Math.min(new DataView(head.buffer, head.byteOffset, head.byteLength).getUint32(0), head.length);
  if (AVIF_BRANDS.has(ascii(head, 8, 12))) return true;
  // After the major brand comes a minor version, then the compatible brands.
  for (let at = 16; at + 4 <= boxEnd; at += 4) if (AVIF_BRANDS.has(ascii(head, at, at + 4))) return true;
  return false;
}

const PNG_SIGNATURE = '\x89PNG\r\n\x1a\n';

/** First bytes of each raster format; WebP is a RIFF container whose form type follows the size. */
const SIGNATURES: readonly [RasterFormat, (head: Uint8Array) => boolean][] = [
  ['jpeg', (head) => ascii(head, 0, 3) === '\xff\xd8\xff'],
  ['png', (head) => ascii(head, 0, 8) === PNG_SIGNATURE],
  ['gif', (head) => ['GIF87a', 'GIF89a'].includes(ascii(head, 0, 6))],
  ['webp', (head) => ascii(head, 0, 4) === 'RIFF' && ascii(head, 8, 12) === 'WEBP'],
  ['bmp', (head) => ascii(head, 0, 2) === 'BM'],
  // An icon directory: reserved 0, type 1, then the number of pictures (at least one).
  ['ico', (head) => ascii(head, 0, 4) === '\0\0\x01\0' && head.length >= 6 && head[4] + head[5] > 0],
  ['avif', isAvif],
];

/** Enough for an AVIF file's major brand and its first compatible brands. */
export const SIGNATURE_BYTES = 48;

/** The raster format whose signature the first bytes carry, or null. */
export function rasterFormat(head: Uint8Array): RasterFormat | null {
  return SIGNATURES.find(([, matches]) => matches(head))?.[0] ?? null;
}
