// How a stored font family names an imported font file: the prefix "custom:" and the
// file name, as "custom:Neon_Nights-Bold.ttf". Every other value is a family name.

const CUSTOM_FONT_PREFIX = 'custom:';

/** The stored family value that names an imported font file. */
export function customFontFamily(filename: string): string {
  return CUSTOM_FONT_PREFIX + filename;
}

/** The imported font file a stored family value names; null for any other value. */
export function customFontFile(family: unknown): string | null {
  return typeof family === 'string' && family.startsWith(CUSTOM_FONT_PREFIX) ? family.slice(CUSTOM_FONT_PREFIX.length) : null;
}
