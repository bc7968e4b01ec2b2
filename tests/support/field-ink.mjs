// How strongly the text of the page's fields is drawn, read from a screenshot: for the
// browser tests (Chromium) and the window tests (the real window), which hand these
// functions to the page as they are, so each holds everything it uses.

/**
 * The text of each visible field of the page (its value, or its placeholder when it is
 * empty), the colour it should read as (the theme's text colour for a value, its muted
 * colour for a placeholder), and the box its line is drawn in.
 */
export function fieldsOnPage() {
  const parse = (colour) => {
    const c = document.createElement('canvas').getContext('2d');
    c.fillStyle = colour;
    const hex = c.fillStyle;
    if (hex.startsWith('#')) return [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
    return hex.match(/[\d.]+/g).slice(0, 3).map(Number);
  };
  const fields = [];
  for (const field of document.querySelectorAll('input, select')) {
    if (!field.checkVisibility() || ['checkbox', 'radio', 'range', 'color', 'file', 'hidden'].includes(field.type)) continue;
    const placeholder = field instanceof HTMLInputElement && !field.value ? field.placeholder : '';
    const text = placeholder || (field instanceof HTMLSelectElement ? field.selectedOptions[0]?.text : field.value) || '';
    if (!text.trim()) continue;
    const style = getComputedStyle(field);
    const rect = field.getBoundingClientRect();
    const fontSize = parseFloat(style.fontSize);
    // The text's line inside the field's padding, over its first characters (its whole
    // width, in a field that centres them).
    const inset = parseFloat(style.paddingLeft) + parseFloat(style.borderLeftWidth);
    const inner = rect.width - 2 * inset;
    const w = style.textAlign === 'center' ? inner : Math.min(inner, Math.min(text.length, 6) * fontSize * 0.5);
    const box = { x: rect.left + inset, y: rect.top + (rect.height - fontSize * 1.2) / 2, w, h: fontSize * 1.2 };
    if (box.y < 0 || box.y + box.h > innerHeight || document.elementFromPoint(box.x + box.w / 2, box.y + box.h / 2) !== field) continue;
    const colour = getComputedStyle(document.documentElement).getPropertyValue(placeholder ? '--color-text-muted' : '--color-text');
    fields.push({ where: `${field.tagName.toLowerCase()}.${[...field.classList].join('.')} "${text}"`, kind: placeholder ? 'placeholder' : 'value', colour: parse(colour), box });
  }
  return fields;
}

/**
 * For each field of `fieldsOnPage`, the contrast against its ground of the strongest pixel
 * its text is drawn with in the screenshot `png` (base64, the page's viewport) as `ink`, and
 * of the colour it should read as, `meant`: a thin face leaves its strokes paler than their
 * colour.
 */
export async function inkOfFields([png, fields]) {
  const image = new Image();
  image.src = `data:image/png;base64,${png}`;
  await image.decode();
  const canvas = document.createElement('canvas');
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.drawImage(image, 0, 0);
  const luminance = (rgb) =>
    rgb
      .map((c) => c / 255)
      .map((c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4))
      .reduce((sum, c, i) => sum + c * [0.2126, 0.7152, 0.0722][i], 0);
  const ratio = (a, b) => {
    const [high, low] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (high + 0.05) / (low + 0.05);
  };
  return fields.map(({ where, kind, colour, box }) => {
    const data = context.getImageData(Math.floor(box.x), Math.floor(box.y), Math.ceil(box.w), Math.ceil(box.h)).data;
    const pixels = [];
    for (let i = 0; i < data.length; i += 4) pixels.push([data[i], data[i + 1], data[i + 2]]);
    pixels.sort((a, b) => luminance(a) - luminance(b));
    const ground = pixels[Math.floor(pixels.length / 2)];
    const ink = Math.max(...pixels.map((p) => ratio(p, ground)));
    return { where, kind, ink: Math.round(ink * 100) / 100, meant: Math.round(ratio(colour, ground) * 100) / 100 };
  });
}

/**
 * The fields whose text does not read as what it is: a value whose strokes fall short of the
 * text colour (by more than a rounding's worth), a placeholder drawn stronger than the muted
 * colour.
 */
export function misreadFields(seen) {
  return seen.filter((s) => (s.kind === 'value' ? s.ink < s.meant * 0.9 : s.ink > s.meant * 1.05));
}
