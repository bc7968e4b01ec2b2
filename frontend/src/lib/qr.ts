import QRCode from 'qrcode';

// QR pictures of track links on a transparent ground: white modules for the dark link
// box, dark ones for the light theme's (drawn so rather than inverted by a filter at
// every paint). Rows scroll in and out of view many times, and the same link is often
// on several rows: each text is drawn once per colour and kept, up to a bound.

const MAX_CACHED = 500;
const cache = new Map<string, Promise<string>>();

export const QR_ON_DARK = '#ffffff';
export const QR_ON_LIGHT = '#000000';

export function qrDataUrl(text: string, modules: string = QR_ON_DARK): Promise<string> {
  const key = `${modules} ${text}`;
  const known = cache.get(key);
  if (known) return known;
  const made = QRCode.toDataURL(text, { width: 64, margin: 1, color: { dark: modules, light: '#00000000' } });
  cache.set(key, made);
  // A failure is not kept: the caller shows the link icon, and the next try asks again.
  made.catch(() => cache.delete(key));
  if (cache.size > MAX_CACHED) cache.delete(cache.keys().next().value as string);
  return made;
}
