// A picture chosen from a file, made small enough to live inside the playlist: the
// largest square of at most 200 pixels that the picture fills without being
// enlarged, the whole picture squeezed onto it, as a JPEG data URL.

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

// An SVG drawing has a size only through the width and height of its root; without
// them engines make one up (Chromium 300 x 150, others 0), so it counts as none.
async function isSvgWithoutSize(file: Blob): Promise<boolean> {
  if (file.type !== 'image/svg+xml') return false;
  const root = new DOMParser().parseFromString(await file.text(), 'image/svg+xml').documentElement;
  return !(root.hasAttribute('width') && root.hasAttribute('height'));
}

/** The JPEG data URL of the shrunk picture, or null when the file gives no picture to draw. */
export async function shrunkPicture(file: Blob): Promise<string | null> {
  try {
    if (await isSvgWithoutSize(file)) return null;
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
