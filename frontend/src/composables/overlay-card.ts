import { computed, ref, watch, type ComputedRef } from 'vue';
import { customFontFile } from '../lib/custom-font';
import { useConfigStore } from '../stores/config';
import type { OverlayConfig } from '../types';

// What the setup view's sample card and the overlay preview share around the overlay
// card: the style variables, the QR image address and the faces of imported fonts.

export const QR_SERVICE_ORIGIN: string = __QR_SERVICE_ORIGIN__;

/** The QR image of a track's address; none without an address. */
export function qrCodeAddress(trackUrl: string | null | undefined): string | null {
  if (!trackUrl) return null;
  // encodeURIComponent throws on a lone surrogate, which a hand-edited playlist can hold.
  const wellFormed = trackUrl.replace(/\p{Surrogate}/gu, '\uFFFD');
  return `${QR_SERVICE_ORIGIN}/v1/create-qr-code/?size=200x200&data=${encodeURIComponent(wellFormed)}`;
}

/** Where one picture of a card stands: none to show, on its way, drawn, or out of reach. */
export type PictureState = 'none' | 'loading' | 'loaded' | 'failed';

export interface PictureLoad {
  state: ComputedRef<PictureState>;
  onLoad: (event: Event) => void;
  onError: (event: Event) => void;
}

/**
 * Follows the load of one picture of a card (the track's picture, the QR image): its
 * square is kept but empty while it loads, and left out once it failed, so that a
 * service out of reach or a broken file never shows the web view's broken-image sign
 * and the card lays out as without it. A new source is tried afresh.
 */
export function usePictureLoad(source: () => string | null): PictureLoad {
  const settled = ref<{ source: string; loaded: boolean } | null>(null);
  const state = computed<PictureState>(() => {
    const current = source();
    if (current === null) return 'none';
    if (settled.value?.source !== current) return 'loading';
    return settled.value.loaded ? 'loaded' : 'failed';
  });
  // The event names the source it is about: a late answer for an older one changes nothing.
  const settle = (loaded: boolean) => (event: Event) => {
    settled.value = { source: (event.target as HTMLImageElement).getAttribute('src') ?? '', loaded };
  };
  return { state, onLoad: settle(true), onError: settle(false) };
}

const FONT_FORMATS: Readonly<Record<string, string>> = { ttf: 'truetype', otf: 'opentype', woff: 'woff', woff2: 'woff2' };

/** The @font-face format keyword of a font file, from its extension. */
export function fontFormatFor(filename: string): string {
  const dot = filename.lastIndexOf('.');
  const extension = dot < 0 ? '' : filename.slice(dot + 1).toLowerCase();
  return Object.hasOwn(FONT_FORMATS, extension) ? FONT_FORMATS[extension] : 'truetype';
}

/** The family name an imported font file is known by in the page's style sheets. */
export function fontFamilyNameOf(filename: string): string {
  // Quotes, semicolons, braces and backslashes would end the quoted name in a rule.
  return filename
    .replace(/\.[^/.]+$/, '')
    .replace(/[-_]/g, ' ')
    .replace(/[';{}\\]/g, '');
}

/** A stored family value as a CSS font-family value. */
export function cssFontFamily(value: string | null | undefined): string {
  if (!value) return 'sans-serif';
  const filename = customFontFile(value);
  if (filename !== null) return `'${fontFamilyNameOf(filename)}'`;
  if (value.includes(' ')) return `'${value}'`;
  return value;
}

const HEX_COLOUR = /^#[0-9a-fA-F]{6}$/;

/** "#rrggbb" with an opacity of 0 to 100 as rgba(); any other colour ("transparent") as it is. */
export function toRgba(colour: string, opacity: number): string {
  if (!HEX_COLOUR.test(colour)) return colour;
  const channel = (at: number) => parseInt(colour.slice(at, at + 2), 16);
  return `rgba(${channel(1)}, ${channel(3)}, ${channel(5)}, ${opacity / 100})`;
}

const italic = (on: boolean) => (on ? 'italic' : 'normal');

/** The card variables that a view sets on the element around its cards. */
export function cardVariables(overlay: OverlayConfig): Record<string, string> {
  return {
    '--overlay-bg': toRgba(overlay.backgroundColor, overlay.backgroundOpacity),
    '--title-font-family': cssFontFamily(overlay.titleFontFamily),
    '--title-font-size': `${overlay.titleFontSize}px`,
    '--title-font-style': italic(overlay.titleItalic),
    '--title-color': overlay.titleColor,
    '--title-stroke-color': overlay.titleStrokeColor,
    '--artist-font-family': cssFontFamily(overlay.artistFontFamily),
    '--artist-font-size': `${overlay.artistFontSize}px`,
    '--artist-font-style': italic(overlay.artistItalic),
    '--artist-color': overlay.artistColor,
    '--artist-stroke-color': overlay.artistStrokeColor,
  };
}

// ---- faces of imported fonts: one style element per font file for the whole page

interface Face {
  style: HTMLStyleElement | null;
}

const faces = new Map<string, Face>();

// The native side writes the data address; anything else would not stay inside url('…').
const FONT_DATA_URL = /^data:[\w.+/-]+;base64,[A-Za-z0-9+/=]*$/;

function fontFaceRule(filename: string, dataUrl: string): string {
  return (
    `@font-face { font-family: '${fontFamilyNameOf(filename)}'; ` +
    `src: url('${dataUrl}') format('${fontFormatFor(filename)}'); font-weight: normal; font-style: normal; }`
  );
}

/**
 * Adds the face of the imported font that a stored family value names, once per page:
 * a family already added, or on its way, costs nothing. A font whose data does not
 * arrive is not marked, so the next call tries again.
 */
export async function loadCustomFontFace(family: string | null | undefined): Promise<void> {
  const filename = customFontFile(family);
  if (filename === null) return;
  if (faces.has(filename)) return;
  const face: Face = { style: null };
  faces.set(filename, face);
  const dataUrl = await useConfigStore().getFontBase64(filename);
  // Removed or replaced while the data was on its way: the newer state stands.
  if (faces.get(filename) !== face) return;
  if (!dataUrl || !FONT_DATA_URL.test(dataUrl)) {
    faces.delete(filename);
    return;
  }
  const style = document.createElement('style');
  style.dataset.fontFile = filename;
  style.textContent = fontFaceRule(filename, dataUrl);
  document.head.appendChild(style);
  face.style = style;
}

/** Takes a font's face out of the page (the font was deleted, or imported again). */
export function removeFontFace(filename: string): void {
  const face = faces.get(filename);
  faces.delete(filename);
  face?.style?.remove();
}

/** Keeps the faces of the title and artist fonts in the page while a view that draws cards lives. */
export function useOverlayFontFaces(): void {
  const config = useConfigStore();
  watch(
    () => [config.overlay.titleFontFamily, config.overlay.artistFontFamily],
    (families) => {
      for (const family of families) void loadCustomFontFace(family);
    },
    { immediate: true },
  );
}
