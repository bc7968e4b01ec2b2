// The raster formats the web view decodes (JPEG, PNG, WebP, GIF, BMP, ICO, AVIF): which one a
// file's first bytes name, and the size in pixels its header declares. The size is read
// before anything is decoded: a file of a few hundred kilobytes may declare a picture of
// hundreds of megapixels, which the decoder would hold whole in memory.

export type RasterFormat = 'jpeg' | 'png' | 'gif' | 'webp' | 'bmp' | 'ico' | 'avif';

export interface PictureSize {
  width: number;
  height: number;
}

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

// Reading a header: the bytes at hand are the file's first ones, or all of it. A read past
// them throws MORE while the file goes on (the whole file is then read and the header read
// again), or UNREADABLE when the file ends there.
const MORE = Symbol('more');
const UNREADABLE = Symbol('unreadable');

class Header {
  private readonly view: DataView;

  constructor(
    readonly bytes: Uint8Array,
    /** The file's size; the bytes at hand may be fewer. */
    readonly size: number,
  ) {
    this.view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  }

  private need(at: number, count: number): void {
    if (at < 0 || at + count > this.size) throw UNREADABLE;
    if (at + count > this.bytes.length) throw MORE;
  }

  u8(at: number): number {
    this.need(at, 1);
    return this.bytes[at];
  }
  u16be(at: number): number {
    this.need(at, 2);
    return this.view.getUint16(at);
  }
  u16le(at: number): number {
    this.need(at, 2);
    return this.view.getUint16(at, true);
  }
  u24le(at: number): number {
    return this.u16le(at) + this.u8(at + 2) * 0x10000;
  }
  u32be(at: number): number {
    this.need(at, 4);
    return this.view.getUint32(at);
  }
  u32le(at: number): number {
    this.need(at, 4);
    return this.view.getUint32(at, true);
  }
  i32le(at: number): number {
    this.need(at, 4);
    return this.view.getInt32(at, true);
  }
  text(at: number, count: number): string {
    this.need(at, count);
    return ascii(this.bytes, at, at + count);
  }
}

// The PNG header chunk comes first: its length, "IHDR", the width and the height.
function pngSize(header: Header, at: number): PictureSize {
  if (header.text(at, 8) !== PNG_SIGNATURE || header.text(at + 12, 4) !== 'IHDR') throw UNREADABLE;
  return { width: header.u32be(at + 16), height: header.u32be(at + 20) };
}

/** Start-of-frame markers: every one but DHT (C4), JPG (C8) and DAC (CC). */
const JPEG_FRAME_MARKERS = new Set([0xc0, 0xc1, 0xc2, 0xc3, 0xc5, 0xc6, 0xc7, 0xc9, 0xca, 0xcb, 0xcd, 0xce, 0xcf]);

// The frame header, found by walking the segments that come before it.
function jpegSize(header: Header): PictureSize {
  let at = 2;
  for (;;) {
    if (header.u8(at) !== 0xff) throw UNREADABLE;
    let marker = header.u8(at + 1);
    while (marker === 0xff) marker = header.u8(++at + 1); // fill bytes
    // Markers without a segment: a restart, TEM, a repeated start of image.
    if ((marker >= 0xd0 && marker <= 0xd8) || marker === 0x01) {
      at += 2;
      continue;
    }
    // The picture's data or its end before any frame: no size to read.
    if (marker === 0xda || marker === 0xd9) throw UNREADABLE;
    if (JPEG_FRAME_MARKERS.has(marker)) return { width: header.u16be(at + 7), height: header.u16be(at + 5) };
    const length = header.u16be(at + 2);
    if (length < 2) throw UNREADABLE;
    at += 2 + length;
  }
}

// The logical screen, enlarged by the first frame where that frame overflows it, as the
// web view's decoder does.
function gifSize(header: Header): PictureSize {
  const screen = { width: header.u16le(6), height: header.u16le(8) };
  const flags = header.u8(10);
  let at = 13 + (flags & 0x80 ? 3 << ((flags & 7) + 1) : 0);
  for (;;) {
    const block = header.u8(at);
    if (block === 0x2c) {
      return {
        width: Math.max(screen.width, header.u16le(at + 1) + header.u16le(at + 5)),
        height: Math.max(screen.height, header.u16le(at + 3) + header.u16le(at + 7)),
      };
    }
    if (block !== 0x21) return screen; // the trailer, or no frame at all
    at += 2; // the extension's label
    for (let length = header.u8(at); length > 0; length = header.u8(at)) at += 1 + length;
    at += 1;
  }
}

// The first chunk: a lossy frame, a lossless one, or the extended header's canvas.
function webpSize(header: Header): PictureSize {
  const chunk = header.text(12, 4);
  const data = 20;
  if (chunk === 'VP8 ') {
    if (header.u8(data + 3) !== 0x9d || header.u8(data + 4) !== 0x01 || header.u8(data + 5) !== 0x2a) throw UNREADABLE;
    return { width: header.u16le(data + 6) & 0x3fff, height: header.u16le(data + 8) & 0x3fff };
  }
  if (chunk === 'VP8L') {
    if (header.u8(data) !== 0x2f) throw UNREADABLE;
    const bits = header.u32le(data + 1);
    return { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
  }
  if (chunk === 'VP8X') return { width: header.u24le(data + 4) + 1, height: header.u24le(data + 7) + 1 };
  throw UNREADABLE;
}

// A device-independent bitmap's header: the old core one with 16-bit sizes, or a later one
// with signed 32-bit sizes (a negative height runs top down).
function dibSize(header: Header, at: number): PictureSize {
  const headerSize = header.u32le(at);
  if (headerSize === 12) return { width: header.u16le(at + 4), height: header.u16le(at + 6) };
  if (headerSize < 16) throw UNREADABLE;
  return { width: Math.abs(header.i32le(at + 4)), height: Math.abs(header.i32le(at + 8)) };
}

// Every picture of the icon, PNG or bitmap (whose height counts its mask too): the largest.
function icoSize(header: Header): PictureSize {
  let largest: PictureSize = { width: 0, height: 0 };
  for (let entry = 0, count = header.u16le(4); entry < count; entry += 1) {
    const at = header.u32le(6 + 16 * entry + 12);
    let size: PictureSize;
    if (header.text(at, 4) === PNG_SIGNATURE.slice(0, 4)) size = pngSize(header, at);
    else {
      const bitmap = dibSize(header, at);
      size = { width: bitmap.width, height: Math.ceil(bitmap.height / 2) };
    }
    if (size.width * size.height > largest.width * largest.height) largest = size;
  }
  return largest;
}

// ISO media boxes: each a 32-bit size (1: a 64-bit one follows the type; 0: to the end of
// its parent) and a four-letter type.
interface Box {
  type: string;
  body: number;
  end: number;
}

function* boxes(header: Header, from: number, to: number): Generator<Box> {
  for (let at = from; at < to; ) {
    const size32 = header.u32be(at);
    const type = header.text(at + 4, 4);
    let body = at + 8;
    let end = size32 === 0 ? to : at + size32;
    if (size32 === 1) {
      end = at + header.u32be(at + 8) * 2 ** 32 + header.u32be(at + 12);
      body = at + 16;
    }
    if (end < body || end > to) throw UNREADABLE;
    yield { type, body, end };
    at = end;
  }
}

const child = (header: Header, parent: Box, type: string, skip = 0) =>
  [...boxes(header, parent.body + skip, parent.end)].filter((box) => box.type === type);

// The size of every item ("ispe" properties) and every track ("tkhd" boxes): the largest.
function avifSize(header: Header): PictureSize {
  const sizes: PictureSize[] = [];
  for (const top of boxes(header, 0, header.size)) {
    if (top.type === 'meta') {
      // A full box: version and flags come before its children.
      for (const properties of child(header, top, 'iprp', 4)) {
        for (const container of child(header, properties, 'ipco')) {
          for (const extent of child(header, container, 'ispe')) {
            sizes.push({ width: header.u32be(extent.body + 4), height: header.u32be(extent.body + 8) });
          }
        }
      }
    } else if (top.type === 'moov') {
      for (const track of child(header, top, 'trak')) {
        for (const trackHeader of child(header, track, 'tkhd')) {
          // Version 1 has 64-bit times and duration; both end with 16.16 fixed-point sizes.
          const at = trackHeader.body + (header.u8(trackHeader.body) === 1 ? 88 : 76);
          sizes.push({ width: header.u32be(at) >>> 16, height: header.u32be(at + 4) >>> 16 });
        }
      }
    }
  }
  if (sizes.length === 0) throw UNREADABLE;
  return sizes.reduce((a, b) => (b.width * b.height > a.width * a.height ? b : a));
}

const SIZE_READERS: Readonly<Record<RasterFormat, (header: Header) => PictureSize>> = {
  jpeg: jpegSize,
  png: (header) => pngSize(header, 0),
  gif: gifSize,
  webp: webpSize,
  bmp: (header) => dibSize(header, 14),
  ico: icoSize,
  avif: avifSize,
};

/** The first bytes read; most headers end well inside them. */
const HEAD_BYTES = 64 * 1024;

/**
 * The size a raster file declares, read from its header without decoding anything:
 * null when the file starts like none of the raster formats, "unreadable" when it starts
 * like one but its header gives no size (cut short, or a size of zero).
 */
export async function pictureSize(file: Blob): Promise<PictureSize | 'unreadable' | null> {
  const head = new Uint8Array(await file.slice(0, HEAD_BYTES).arrayBuffer());
  const format = rasterFormat(head.subarray(0, SIGNATURE_BYTES));
  if (format === null) return null;
  const read = (bytes: Uint8Array) => {
    const size = SIZE_READERS[format](new Header(bytes, file.size));
    return size.width > 0 && size.height > 0 ? size : 'unreadable';
  };
  try {
    try {
      return read(head);
    } catch (thrown) {
      if (thrown !== MORE) throw thrown;
    }
    // Segments or boxes that come before the size reach past the first bytes.
    return read(new Uint8Array(await file.arrayBuffer()));
  } catch (thrown) {
    if (thrown === UNREADABLE || thrown === MORE) return 'unreadable';
    throw thrown;
  }
}
