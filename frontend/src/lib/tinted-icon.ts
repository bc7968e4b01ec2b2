import { shallowReactive } from 'vue';

// Monochrome icon pictures (dark shapes on a transparent ground) drawn once in one colour
// and at the size they are shown. An icon tinted by a CSS filter, or scaled down from its
// 128-pixel file, is filtered and scaled again on every paint, which in the window's
// software painter costs more than the rest of a track row.

const drawn = shallowReactive(new Map<string, string>());
const drawing = new Set<string>();

/** A transparent pixel: what an icon shows for the moment before it is drawn. */
export const NOT_YET_DRAWN = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';

/**
 * The icon at `src` in `colour`, `size` CSS pixels square, as a data URL. Until it has
 * been drawn this is a transparent pixel, and the caller is updated once it is, as the
 * map of drawn icons is reactive; an icon that cannot be drawn shows its file untinted.
 */
export function tintedIcon(src: string, colour: string, size: number): string {
  const key = `${src} ${colour} ${size}`;
  const known = drawn.get(key);
  if (known !== undefined) return known;
  if (!drawing.has(key)) {
    drawing.add(key);
    draw(src, colour, size)
      .catch(() => src)
      .then((url) => drawn.set(key, url))
      .finally(() => drawing.delete(key));
  }
  return NOT_YET_DRAWN;
}

async function draw(src: string, colour: string, size: number): Promise<string> {
  const image = new Image();
  image.src = src;
  await image.decode();
  const side = Math.round(size * (window.devicePixelRatio || 1));
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = side;
  const context = canvas.getContext('2d');
  if (!context) throw new Error('no 2D canvas');
  context.imageSmoothingQuality = 'high';
  context.drawImage(image, 0, 0, side, side);
  // Keeps the icon's coverage, replaces its colour.
  context.globalCompositeOperation = 'source-in';
  context.fillStyle = colour;
  context.fillRect(0, 0, side, side);
  return canvas.toDataURL('image/png');
}
