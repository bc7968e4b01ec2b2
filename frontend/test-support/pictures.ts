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
