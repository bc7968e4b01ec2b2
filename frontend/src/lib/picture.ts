import type { Track } from '../types';
import { pictureSize, rasterFormat, SIGNATURE_BYTES, type PictureSize } from './picture-header';

// Track pictures: which of a track's pictures is shown, which picture data may reach
// an image element at all, and a picture chosen from a file made small enough to live
// inside the playlist.
//
// Only raster formats the web view decodes (JPEG, PNG, WebP, GIF, BMP, ICO, AVIF) are
// ever handed to an image element, here or on the overlay. Anything else, an SVG
// drawing above all, is parsed as a document by the web view: a kilobyte of nested
// entities is enough to hang it for good. Such data stays in the record and is saved
// back as it was; it is just never shown.

const RASTER_DATA_URL = /^data:image\/(?:jpeg|jpg|png|webp|gif|bmp|x-ms-bmp|x-icon|vnd\.microsoft\.icon|avif);base64,/i;
const DRAWING_PATH = /\.svgz?$/i;

/** A Base64 data URL of a raster type whose content starts like one of the raster formats. */
function isRasterDataUrl(text: string): boolean {
  const prefix = RASTER_DATA_URL.exec(text);
  if (!prefix) return false;
  const base64Chars = Math.ceil(SIGNATURE_BYTES / 3) * 4;
  let head: string;
  try {
    // A short picture ends inside the first characters; its padding may come early.
    head = atob(text.slice(prefix[0].length, prefix[0].length + base64Chars));
  } catch {
    return false;
  }
  return rasterFormat(Uint8Array.from(head, (c) => c.charCodeAt(0))) !== null;
}

// Relative addresses name the program's own files; they are read against a stand-in.
const RELATIVE_BASE = 'https://relative.invalid/';

/**
 * Whether a picture text may be given to an image element: raster data (checked to
 * its first bytes), or an http(s) address or one of the program's own files, unless its
 * path names a drawing (.svg, .svgz). What a remote server sends under another name
 * cannot be known before it is loaded.
 */
export function isShowablePicture(text: string): boolean {
  if (text.startsWith('data:')) return isRasterDataUrl(text);
  if (!URL.canParse(text, RELATIVE_BASE)) return false;
  const address = new URL(text, RELATIVE_BASE);
  return (address.protocol === 'https:' || address.protocol === 'http:') && !namesDrawing(address.pathname);
}

function namesDrawing(path: string): boolean {
  let decoded = path;
  try {
    decoded = decodeURIComponent(path);
  } catch {
    // A stray "%" leaves the path as written.
  }
  return DRAWING_PATH.test(decoded);
}

type PictureFields = Pick<Track, 'imageBase64' | 'imageUrl'>;

/** The track holds picture data, shown or not: what a removal would take away. */
export function hasPicture(track: PictureFields): boolean {
  return !!track.imageBase64 || !!track.imageUrl;
}

/**
 * The picture a track shows, wherever it is drawn or sent: the stored picture when
 * there is one that may be shown, else the picture address when it may be, else none.
 */
export function pictureOf(track: PictureFields): string | null {
  for (const text of [track.imageBase64, track.imageUrl]) if (text && isShowablePicture(text)) return text;
  return null;
}

// A picture chosen from a file: whatever raster picture the web view decodes, as the
// largest square of at most 200 pixels that the picture fills without being enlarged,
// the whole picture squeezed onto it, as a JPEG data URL.

export const MAX_PICTURE_SIDE = 200;
/** Larger files are refused before they are read: no cover picture comes near it. */
export const MAX_PICTURE_FILE_BYTES = 64 * 1024 * 1024;
/**
 * Pictures of more megapixels are refused from their header, before any decoding: the
 * decoder holds a picture whole, four bytes a pixel, and a small file may declare a huge one.
 */
export const MAX_PICTURE_MEGAPIXELS = 50;
const JPEG_QUALITY = 0.8;
const JPEG_PREFIX = 'data:image/jpeg;base64,';
const MARKUP_SNIFF_BYTES = 512;

/** The first characters of a file read as text, in the encoding its byte order mark names. */
function textHead(bytes: Uint8Array): string {
  if (bytes[0] === 0xff && bytes[1] === 0xfe) return new TextDecoder('utf-16le').decode(bytes.subarray(2));
  if (bytes[0] === 0xfe && bytes[1] === 0xff) return new TextDecoder('utf-16be').decode(bytes.subarray(2));
  return new TextDecoder().decode(bytes);
}

/**
 * Whether a file holds markup (an SVG drawing, any XML or HTML) rather than a picture,
 * from its content whatever its name or type: no raster format starts with "<".
 */
async function isMarkup(file: Blob): Promise<boolean> {
  const head = new Uint8Array(await file.slice(0, MARKUP_SNIFF_BYTES).arrayBuffer());
  return textHead(head).trimStart().startsWith('<');
}

/** The shrunk picture, the declared size of a picture over the bound, or nothing to draw. */
export type PictureFromFile = { shrunk: string } | { tooLarge: PictureSize } | null;

/**
 * What a file chosen as a picture gives: the JPEG data URL of the shrunk picture; the
 * size its header declares when that is over the bound; or null when it gives nothing to
 * draw (too large a file, markup, a raster header that gives no size, or nothing the web
 * view decodes). The file is decoded as a bitmap, never loaded as a document, so no
 * drawing is ever parsed here.
 */
export async function shrunkPicture(file: Blob): Promise<PictureFromFile> {
  if (file.size > MAX_PICTURE_FILE_BYTES) return null;
  let bitmap: ImageBitmap | null = null;
  try {
    if (await isMarkup(file)) return null;
    // A file that starts like no raster format goes to the decoder, which decides.
    const declared = await pictureSize(file);
    if (declared === 'unreadable') return null;
    if (declared !== null && declared.width * declared.height > MAX_PICTURE_MEGAPIXELS * 1_000_000) {
      return { tooLarge: declared };
    }
    bitmap = await createImageBitmap(file);
    const side = Math.min(bitmap.width, bitmap.height, MAX_PICTURE_SIDE);
    if (!(side > 0)) return null;
    const canvas = document.createElement('canvas');
    canvas.width = side;
    canvas.height = side;
    const context = canvas.getContext('2d');
    if (!context) return null;
    context.drawImage(bitmap, 0, 0, side, side);
    const result = canvas.toDataURL('image/jpeg', JPEG_QUALITY);
    return result.startsWith(JPEG_PREFIX) ? { shrunk: result } : null;
  } catch {
    return null;
  } finally {
    bitmap?.close();
  }
}

export const PICTURE_CHECK_TIMEOUT_MS = 15_000;

/**
 * Whether the web view shows a picture from the address: false when it fails, when
 * the security policy refuses it, or when nothing came after the time limit. An
 * aborted check also gives false at once and stops the download.
 */
export function pictureLoads(address: string, signal: AbortSignal): Promise<boolean> {
  return new Promise((resolve) => {
    const image = new Image();
    const finish = (loaded: boolean) => {
      clearTimeout(timer);
      signal.removeEventListener('abort', abandon);
      image.onload = null;
      image.onerror = null;
      if (!loaded) image.removeAttribute('src');
      resolve(loaded);
    };
    const abandon = () => finish(false);
    const timer = setTimeout(abandon, PICTURE_CHECK_TIMEOUT_MS);
    if (signal.aborted) return finish(false);
    signal.addEventListener('abort', abandon);
    image.onload = () => finish(true);
    image.onerror = () => finish(false);
    image.src = address;
  });
}
