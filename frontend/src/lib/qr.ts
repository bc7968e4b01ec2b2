import QRCode from 'qrcode';

// QR pictures of track links, drawn white on transparent for the dark link box.
// Rows scroll in and out of view many times, and the same link is often on several
// rows: each text is drawn once and kept, up to a bound.

const MAX_CACHED = 500;
const cache = new Map<string, Promise<string>>();

export function qrDataUrl(text: string): Promise<string> {
  const known = cache.get(text);
  if (known) return known;
  const made = QRCode.toDataURL(text, { width: 64, margin: 1, color: { dark: '#ffffff', light: '#00000000' } });
  cache.set(text, made);
  // A failure is not kept: the caller shows the link icon, and the next try asks again.
  made.catch(() => cache.delete(text));
  if (cache.size > MAX_CACHED) cache.delete(cache.keys().next().value as string);
  return made;
}
