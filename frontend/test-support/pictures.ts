// Picture texts for tests: the first bytes of each raster format (enough for the check
// of what may be shown, not a whole picture), and drawings that must never be shown.

const dataUrl = (type: string, bytes: string) => `data:${type};base64,${btoa(bytes)}`;

export const rasterPictures = {
  jpeg: dataUrl('image/jpeg', '\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00'),
  png: dataUrl('image/png', '\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR'),
  gif: dataUrl('image/gif', 'GIF89a\x01\x00\x01\x00\x80\x00'),
  webp: dataUrl('image/webp', 'RIFF\x24\x00\x00\x00WEBPVP8 '),
  bmp: dataUrl('image/bmp', 'BM\x9a\x0e\x00\x00\x00\x00\x00\x00\x8a\x00'),
  ico: dataUrl('image/x-icon', '\x00\x00\x01\x00\x01\x00\x28\x1e\x00\x00'),
  avif: dataUrl('image/avif', '\x00\x00\x00\x1cftypavif\x00\x00\x00\x00avifmif1miaf'),
};

/** An SVG of about a kilobyte whose nested entities expand to billions of characters. */
export const entityBombSvg = [
  '<?xml version="1.0"?>',
  '<!DOCTYPE svg [',
  '<!ENTITY a "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa">',
  ...'bcdefghij'.split('').map((name, i) => `<!ENTITY ${name} "${`&${'abcdefghij'[i]};`.repeat(10)}">`),
  ']>',
  '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><text>&j;</text></svg>',
].join('\n');

export const entityBomb = dataUrl('image/svg+xml', entityBombSvg);

// Picture headers with chosen sizes, for the check of the size before decoding: each is
// only what the header reader reads (no picture data follows).

const be16 = (n: number) => [n >>> 8, n & 0xff];
const be32 = (n: number) => [n >>> 24, (n >>> 16) & 0xff, (n >>> 8) & 0xff, n & 0xff];
const le16 = (n: number) => [n & 0xff, n >>> 8];
const le32 = (n: number) => [n & 0xff, (n >>> 8) & 0xff, (n >>> 16) & 0xff, n >>> 24];
const text = (s: string) => [...s].map((c) => c.charCodeAt(0));
/** An ISO media box; `full` puts the version and flags of a full box first. */
const box = (type: string, body: number[], full = false) => [...be32(8 + body.length + (full ? 4 : 0)), ...text(type), ...(full ? [0, 0, 0, 0] : []), ...body];

export const pictureHeaders = {
  png: (width: number, height: number) => [...text('\x89PNG\r\n\x1a\n'), ...be32(13), ...text('IHDR'), ...be32(width), ...be32(height), 8, 0, 0, 0, 0, 0, 0, 0, 0],
  /** A JFIF segment of `padding` bytes, fill bytes, then a progressive frame header. */
  jpeg: (width: number, height: number, padding = 14) => [
    0xff, 0xd8, 0xff, 0xe0, ...be16(padding + 2), ...new Array<number>(padding).fill(0x20),
    0xff, 0xff, 0xc2, ...be16(17), 8, ...be16(height), ...be16(width), 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1,
  ],
  /** A logical screen with a two-colour table, a graphic control extension, then the first frame. */
  gif: (screen: [number, number], frame: [number, number, number, number]) => [
    ...text('GIF89a'), ...le16(screen[0]), ...le16(screen[1]), 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
    0x21, 0xf9, 4, 0, 0, 0, 0, 0, 0x2c, ...frame.flatMap(le16), 0,
  ],
  webp: (chunk: 'VP8 ' | 'VP8L' | 'VP8X', width: number, height: number) => {
    const data = {
      'VP8 ': [0x10, 0, 0, 0x9d, 0x01, 0x2a, ...le16(width), ...le16(height)],
      VP8L: [0x2f, ...le32(((width - 1) | ((height - 1) << 14)) >>> 0)],
      VP8X: [0, 0, 0, 0, ...le32(width - 1).slice(0, 3), ...le32(height - 1).slice(0, 3)],
    }[chunk];
    return [...text('RIFF'), ...le32(4 + 8 + data.length), ...text('WEBP'), ...text(chunk), ...le32(data.length), ...data];
  },
  /** An old core header (16-bit sizes) or an information header (signed 32-bit sizes). */
  bmp: (width: number, height: number, core = false) => [
    ...text('BM'), ...le32(0), 0, 0, 0, 0, ...le32(14 + (core ? 12 : 40)),
    ...(core ? [...le32(12), ...le16(width), ...le16(height), 1, 0, 24, 0] : [...le32(40), ...le32(width), ...le32(height), 1, 0, 24, 0, ...new Array<number>(24).fill(0)]),
  ],
  /** An icon whose pictures are a small bitmap, then the given picture (PNG or bitmap data). */
  ico: (picture: number[]) => {
    const bitmap = [...le32(40), ...le32(16), ...le32(32), 1, 0, 32, 0, ...new Array<number>(24).fill(0)];
    const first = 6 + 2 * 16;
    return [
      0, 0, 1, 0, ...le16(2),
      16, 16, 0, 0, 1, 0, 32, 0, ...le32(bitmap.length), ...le32(first),
      0, 0, 0, 0, 1, 0, 32, 0, ...le32(picture.length), ...le32(first + bitmap.length),
      ...bitmap, ...picture,
    ];
  },
  /** An AVIF still picture whose item properties hold these sizes. */
  avif: (...sizes: [number, number][]) => [
    ...box('ftyp', text('avif\0\0\0\0avifmif1miaf')),
    ...box('meta', [...box('iprp', box('ipco', sizes.flatMap(([w, h]) => box('ispe', [...be32(w), ...be32(h)], true))))], true),
    ...box('mdat', [0, 0, 0, 0]),
  ],
  /** An AVIF picture sequence whose track header holds this size (16.16 fixed point). */
  avifSequence: (width: number, height: number) => [
    ...box('ftyp', text('avis\0\0\0\0avismsf1miaf')),
    ...box('moov', box('trak', box('tkhd', [...new Array<number>(72).fill(0), ...be32(width * 65536), ...be32(height * 65536)], true))),
  ],
  dib: (width: number, height: number) => [...le32(40), ...le32(width), ...le32(height), 1, 0, 32, 0, ...new Array<number>(24).fill(0)],
};
