import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { builtInterfaceInChromium } from '../support/built-interface';
import { DEFAULT_CONFIG } from '../../frontend/src/stores/config';
import { fieldsOnPage, inkOfFields, misreadFields, type FieldInk } from '../support/field-ink.mjs';
import { decks, recoverRecordedSession } from '../support/recorded-session';

// Every text the interface shows stands out from what lies behind it, in both themes: in
// each view and dialog, no visible text has a contrast ratio under 2:1 against the pixels
// drawn behind it. What lies behind a text is read from a screenshot of the page with all
// text made transparent, so gradients, pictures, translucent boxes and the overlay
// colours count as drawn; the text's colour is taken after its own opacity and that of
// its ancestors.

const MIN_CONTRAST = 2;
const WINDOW = { width: 1200, height: 800 };

const chromium = builtInterfaceInChromium();

interface Seen {
  text: string;
  where: string;
  contrast: number;
}

/** Each visible text of the page, its colour as seen, and the box it is drawn in. */
function textsOnPage() {
  const parse = (colour: string) => {
    const c = document.createElement('canvas').getContext('2d')!;
    c.fillStyle = colour;
    const hex = c.fillStyle;
    if (hex.startsWith('#')) return [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).concat(1);
    const [r, g, b, a] = hex.match(/[\d.]+/g)!.map(Number);
    return [r, g, b, a ?? 1];
  };
  const opacityOf = (element: Element) => {
    let opacity = 1;
    for (let e: Element | null = element; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
    return opacity;
  };
  const visible = (element: Element) =>
    element.checkVisibility({ opacityProperty: true, visibilityProperty: true } as CheckVisibilityOptions);
  const describe = (element: Element) => {
    const names: string[] = [];
    for (let e: Element | null = element; e && names.length < 3; e = e.parentElement) {
      names.unshift(e.tagName.toLowerCase() + (e.classList.length ? `.${[...e.classList].join('.')}` : ''));
    }
    return names.join(' > ');
  };
  // What of a box the window shows: inside the window and every box that clips its content.
  const shownPart = (element: Element, rect: DOMRect) => {
    let [left, top, right, bottom] = [rect.left, rect.top, rect.right, rect.bottom];
    const clip = (r: { left: number; top: number; right: number; bottom: number }) => {
      [left, top, right, bottom] = [Math.max(left, r.left), Math.max(top, r.top), Math.min(right, r.right), Math.min(bottom, r.bottom)];
    };
    clip({ left: 0, top: 0, right: innerWidth, bottom: innerHeight });
    for (let e: Element | null = element; e; e = e.parentElement) {
      if (getComputedStyle(e).overflow !== 'visible') clip(e.getBoundingClientRect());
    }
    return { x: left, y: top, w: right - left, h: bottom - top };
  };
  // A text under another element (a dialog's backdrop) is not what the window shows.
  const onTop = (element: Element, box: { x: number; y: number; w: number; h: number }) => {
    const hit = document.elementFromPoint(box.x + box.w / 2, box.y + box.h / 2);
    return hit !== null && (element.contains(hit) || hit.contains(element));
  };
  const items: { text: string; where: string; colour: number[]; boxes: { x: number; y: number; w: number; h: number }[] }[] = [];
  const add = (text: string, element: Element, colour: string, rects: DOMRect[]) => {
    const [r, g, b, a] = parse(colour);
    const boxes = rects.map((rect) => shownPart(element, rect)).filter((box) => box.w >= 1 && box.h >= 1 && onTop(element, box));
    if (boxes.length) items.push({ text, where: describe(element), colour: [r, g, b, a * opacityOf(element)], boxes });
  };

  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent!.trim();
    const element = node.parentElement!;
    if (!text || !visible(element) || ['SCRIPT', 'STYLE', 'OPTION'].includes(element.tagName)) continue;
    const style = getComputedStyle(element);
    const fill = style.webkitTextFillColor || style.color;
    const range = document.createRange();
    range.selectNodeContents(node);
    add(text, element, fill, [...range.getClientRects()]);
  }
  for (const field of document.querySelectorAll<HTMLInputElement | HTMLSelectElement>('input, select, textarea')) {
    if (!visible(field) || ['checkbox', 'radio', 'range', 'color', 'file', 'hidden'].includes(field.type)) continue;
    const placeholder = 'placeholder' in field && !field.value ? field.placeholder : '';
    const text = placeholder || (field instanceof HTMLSelectElement ? field.selectedOptions[0]?.text : field.value) || '';
    if (!text.trim()) continue;
    const colour = placeholder ? getComputedStyle(field, '::placeholder').color : getComputedStyle(field).color;
    // The text's line inside the field's padding.
    const box = field.getBoundingClientRect();
    const style = getComputedStyle(field);
    const inset = parseFloat(style.paddingLeft) + parseFloat(style.borderLeftWidth);
    const lineHeight = parseFloat(style.fontSize) * 1.2;
    const width = Math.min(box.width - 2 * inset, text.length * parseFloat(style.fontSize) * 0.5);
    add(text, field, colour, [new DOMRect(box.left + inset, box.top + (box.height - lineHeight) / 2, width, lineHeight)]);
  }
  return items;
}

/** The contrast of each text against the median colour of the pixels behind its boxes. */
async function contrastAgainst(
  [png, items]: readonly [string, { text: string; where: string; colour: number[]; boxes: { x: number; y: number; w: number; h: number }[] }[]],
) {
  const image = new Image();
  image.src = `data:image/png;base64,${png}`;
  await image.decode();
  const canvas = document.createElement('canvas');
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  const context = canvas.getContext('2d', { willReadFrequently: true })!;
  context.drawImage(image, 0, 0);
  const luminance = (rgb: number[]) =>
    rgb
      .map((c) => c / 255)
      .map((c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4))
      .reduce((sum, c, i) => sum + c * [0.2126, 0.7152, 0.0722][i], 0);
  const ratio = (a: number[], b: number[]) => {
    const [high, low] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (high + 0.05) / (low + 0.05);
  };
  return items.map(({ text, where, colour, boxes }) => {
    const behind: number[][] = [];
    for (const { x, y, w, h } of boxes) {
      const left = Math.max(0, Math.floor(x));
      const top = Math.max(0, Math.floor(y));
      const width = Math.min(canvas.width - left, Math.ceil(w));
      const height = Math.min(canvas.height - top, Math.ceil(h));
      if (width < 1 || height < 1) continue;
      const data = context.getImageData(left, top, width, height).data;
      for (let i = 0; i < data.length; i += 4) behind.push([data[i], data[i + 1], data[i + 2]]);
    }
    if (behind.length === 0) return { text, where, contrast: Infinity };
    behind.sort((a, b) => luminance(a) - luminance(b));
    const ground = behind[Math.floor(behind.length / 2)];
    const [r, g, b, alpha] = colour;
    const ink = [r, g, b].map((c, i) => c * alpha + ground[i] * (1 - alpha));
    return { text, where, contrast: Math.round(ratio(ink, ground) * 100) / 100 };
  });
}

/** The texts of the page as it is now whose contrast is under the bound, one window height at a time. */
async function faintTexts(page: Page): Promise<Seen[]> {
  const faint: Seen[] = [];
  const height = await page.evaluate(() => document.scrollingElement!.scrollHeight);
  for (let top = 0; top < height; top += WINDOW.height) {
    await page.evaluate((y) => new Promise((r) => (window.scrollTo(0, y), requestAnimationFrame(() => requestAnimationFrame(r)))), top);
    const items = await page.evaluate(textsOnPage);
    const hide = await page.addStyleTag({
      content:
        '*, *::before, *::after, *::placeholder { color: transparent !important; -webkit-text-fill-color: transparent !important; ' +
        'text-shadow: none !important; -webkit-text-stroke-color: transparent !important; caret-color: transparent !important; }',
    });
    const png = (await page.screenshot({ animations: 'disabled' })).toString('base64');
    await hide.evaluate((tag) => (tag as Element).remove());
    const seen = await page.evaluate(contrastAgainst, [png, items] as const);
    faint.push(...seen.filter((s) => s.contrast < MIN_CONTRAST && !faint.some((f) => f.where === s.where && f.text === s.text)));
  }
  await page.evaluate(() => window.scrollTo(0, 0));
  return faint;
}

async function openRecovered(theme: 'dark' | 'light'): Promise<{ context: BrowserContext; page: Page }> {
  const context = await chromium.browser.newContext({ viewport: WINDOW });
  const page = await context.newPage();
  await recoverRecordedSession(page, chromium.dist.origin, {
    // The stored defaults: the overlay's white text on its dark cards.
    load_config: { ...DEFAULT_CONFIG, language: 'en', theme, decks, autoSaveInterval: 0 },
    list_fonts: [{ name: 'Neon Nights Bold', filename: 'Neon_Nights-Bold.ttf' }],
  });
  await page.waitForSelector('.track-item');
  await page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; animation: none !important; }' });
  return { context, page };
}

const nav = async (page: Page, path: string, ready: string) => {
  await page.click(`.nav-link[href="${path}"]`);
  await page.waitForSelector(ready);
};

// Each state is reached from the one before it.
const states: [string, (page: Page) => Promise<unknown>][] = [
  ['the track list', (page) => page.waitForSelector('.track-item')],
  ['the track list with a track playing', async (page) => (await page.locator('.track-item .btn-play').first().click(), page.waitForSelector('.track-item .btn-stop'))],
  ['the preview of a playing track', (page) => nav(page, '/preview', '.tracks-container')],
  ['the setup view', (page) => nav(page, '/setup', '.deck-item')],
  [
    'the preview with nothing playing',
    async (page) => {
      await nav(page, '/', '.track-item .btn-stop');
      await page.locator('.track-item .btn-stop').click();
      await nav(page, '/preview', '.no-playing');
    },
  ],
  ['the summary', async (page) => (await nav(page, '/', '.btn-summary'), await page.click('.btn-summary'), page.waitForSelector('.timeline-container'))],
  ['the about box', async (page) => (await page.click('.about-link'), page.waitForSelector('.about-dialog'))],
  ['the collapsed sidebar', async (page) => (await page.click('.about-actions button'), await page.click('.btn-chevron'), page.waitForSelector('.sidebar.collapsed'))],
];

describe.each(['dark', 'light'] as const)('in the %s theme', (theme) => {
  let context: BrowserContext;
  let page: Page;

  beforeAll(async () => {
    ({ context, page } = await openRecovered(theme));
  });

  afterAll(async () => {
    await context?.close();
  });

  it.each(states)('every text of %s stands out from what lies behind it', async (_, reach) => {
    await reach(page);
    expect(await faintTexts(page)).toEqual([]);
  });

  it("a field's value is drawn as strongly as the text colour, and its placeholder as faintly as the muted colour", async () => {
    const fresh = await openRecovered(theme);
    try {
      // A row with its title and artist, and a new one that shows their placeholders; the
      // deck names, number fields and lists of the setup.
      await fresh.page.click('.add-track-btn');
      await fresh.page.waitForSelector('.reorder-item:nth-child(3) .track-title');
      const seen: FieldInk[] = [];
      for (const view of ['/', '/setup']) {
        if (view !== '/') await nav(fresh.page, view, '.deck-item');
        const height = await fresh.page.evaluate(() => document.scrollingElement!.scrollHeight);
        for (let top = 0; top < height; top += WINDOW.height) {
          await fresh.page.evaluate((y) => new Promise((r) => (window.scrollTo(0, y), requestAnimationFrame(() => requestAnimationFrame(r)))), top);
          const fields = await fresh.page.evaluate(fieldsOnPage);
          const png = (await fresh.page.screenshot({ animations: 'disabled', caret: 'hide' })).toString('base64');
          for (const field of await fresh.page.evaluate(inkOfFields, [png, fields] as const)) {
            if (!seen.some((s) => s.where === field.where)) seen.push(field);
          }
        }
      }
      expect(seen.filter((s) => s.kind === 'value').length).toBeGreaterThan(10);
      expect(seen.filter((s) => s.kind === 'placeholder').length).toBe(2);
      expect(misreadFields(seen)).toEqual([]);
    } finally {
      await fresh.context.close();
    }
  });
});
