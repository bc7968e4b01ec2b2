import type { Track } from '../types';

// Track pictures: which of a track's pictures is shown, which picture data may reach
// an image element at all, and a picture chosen from a file made small enough to live
// inside the playlist.
//
// Only the raster formats this program makes or reads (JPEG, PNG, WebP, GIF) are ever
// handed to an image element, here or on the overlay. Anything else, an SVG drawing
// above all, is parsed as a document by the web view: a kilobyte of nested entities
// is enough to hang it for good. Such data stays in the record and is saved back as
// it was; it is just never shown.

/** First bytes of each raster format; WebP is a RIFF container whose form type follows the size. */
const RASTER_SIGNATURES: readonly ((head: string) => boolean)[] = [
  (head) => head.startsWith('\xff\xd8\xff'),
  (head) => head.startsWith('\x89PNG\r\n\x1a\n'),
  (head) => head.startsWith('GIF87a') || head.startsWith('GIF89a'),
  (head) => head.startsWith('RIFF') && head.slice(8, 12) === 'WEBP',
];
const SIGNATURE_BYTES = 12;
const RASTER_DATA_URL = /^data:image\/(?:jpeg|jpg|png|webp|gif);base64,/i;
const DRAWING_PATH = /\.svgz?$/i;

function hasRasterSignature(head: string): boolean {
  return RASTER_SIGNATURES.some((matches) => matches(head));
}

/** A Base64 data URL of a raster type whose content starts like one of the raster formats. */
function isRasterDataUrl(text: string): boolean {
  const prefix = RASTER_DATA_URL.exec(text);
  if (!prefix) return false;
  const base64Chars = (SIGNATURE_BYTES / 3) * 4;
  try {
    return hasRasterSignature(atob(text.slice(prefix[0].length, prefix[0].length + base64Chars)));
  } catch {
    return false;
  }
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

/** Whether a chosen file starts like one of the raster formats; nothing else is decoded. */
async function isRasterFile(file: Blob): Promise<boolean> {
  const head = new Uint8Array(await file.slice(0, SIGNATURE_BYTES).arrayBuffer());
  return hasRasterSignature(String.fromCharCode(...head));
}

// A picture chosen from a file: the largest square of at most 200 pixels that the
// picture fills without being enlarged, the whole picture squeezed onto it, as a
// JPEG data URL.

export const MAX_PICTURE_SIDE = 200;
const JPEG_QUALITY = 0.8;
const JPEG_PREFIX = 'data:image/jpeg;base64,';

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error('not readable')));
    reader.onerror = () => reject(reader.error ?? new Error('not readable'));
    reader.readAsDataURL(file);
  });
}

function decode(source: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error('not a picture'));
    image.src = source;
  });
}

/** The JPEG data URL of the shrunk picture, or null when the file gives no picture to draw. */
export async function shrunkPicture(file: Blob): Promise<string | null> {
  try {
    if (!(await isRasterFile(file))) return null;
    const image = await decode(await readAsDataUrl(file));
    const side = Math.min(image.naturalWidth, image.naturalHeight, MAX_PICTURE_SIDE);
    if (!(side > 0)) return null;
    const canvas = document.createElement('canvas');
    canvas.width = side;
    canvas.height = side;
    const context = canvas.getContext('2d');
    if (!context) return null;
    context.drawImage(image, 0, 0, side, side);
    const result = canvas.toDataURL('image/jpeg', JPEG_QUALITY);
    return result.startsWith(JPEG_PREFIX) ? result : null;
  } catch {
    return null;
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
