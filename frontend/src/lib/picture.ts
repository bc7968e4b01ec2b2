import type { ChosenPicture } from '../contract';
import type { Track } from '../types';
import { errorText, invokeWithFile } from './bridge';
import { uiLogger } from './logger';
import { rasterFormat, SIGNATURE_BYTES } from './picture-header';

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

// A picture chosen from a file: decoded and squared off by the native side (the command
// picture_from_file), never in the page, so that neither a large photo nor a file whose header
// lies about its size holds the page's thread or its memory. The whole picture is squeezed
// onto the largest square of at most 200 pixels it fills without being enlarged, as a JPEG.

/** Larger files are refused before they are read: no cover picture comes near it. */
export const MAX_PICTURE_FILE_BYTES = 64 * 1024 * 1024;
/**
 * Pictures of more megapixels are refused by the native side, by the size it really decodes;
 * the error names the bound (kMaxChosenPicturePixels in src/image/chosen_picture.hpp).
 */
export const MAX_PICTURE_MEGAPIXELS = 50;

/** The squared picture, a picture over the bound, or nothing to draw. */
export type PictureFromFile = { squared: string } | { tooLarge: true } | null;

/**
 * What a file chosen as a picture gives: the JPEG data URL of the squared picture; tooLarge
 * when it has more pixels than the bound; or null when it gives nothing to draw (too large a
 * file, or anything that does not decode whole as one of the raster kinds: JPEG, PNG, WebP,
 * GIF, BMP, ICO and CUR, AVIF). The file's bytes go to the native side as they are.
 */
export async function squaredPicture(file: Blob): Promise<PictureFromFile> {
  if (file.size > MAX_PICTURE_FILE_BYTES) return null;
  let answer: ChosenPicture;
  try {
    answer = await invokeWithFile('picture_from_file', file);
  } catch (error) {
    uiLogger.warning('Pictures', 'A picture file could not be handed over', errorText(error));
    return null;
  }
  if (answer.picture) return { squared: answer.picture };
  if (answer.refusal) uiLogger.info('Pictures', 'A picture file was refused', answer.refusal);
  return answer.tooLarge ? { tooLarge: true } : null;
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
