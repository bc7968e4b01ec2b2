import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { builtInterfaceInChromium } from '../support/built-interface';
import { decks, recoverRecordedSession } from '../support/recorded-session';

// The look of the built interface in both themes, in real Chromium at the window's size
// (1200 x 800), with a recorded session recovered at start so that every view has content.

const WINDOW = { width: 1200, height: 800 };

const themes = {
  dark: { bg: 'rgb(10, 10, 15)', primary: 'rgb(14, 165, 233)', danger: 'rgb(239, 68, 68)' },
  light: { bg: 'rgb(248, 250, 252)', primary: 'rgb(2, 132, 199)', danger: 'rgb(220, 38, 38)' },
} as const;

const chromium = builtInterfaceInChromium();

async function openRecovered(theme: keyof typeof themes): Promise<{ context: BrowserContext; page: Page }> {
  const context = await chromium.browser.newContext({ viewport: WINDOW });
  const page = await context.newPage();
  await recoverRecordedSession(page, chromium.dist.origin, {
    load_config: { language: 'en', theme, decks, websocketPort: 9876, recentPlaylists: [], sidebarCollapsed: false, autoSaveInterval: 0 },
    list_fonts: [{ name: 'Neon Nights Bold', filename: 'Neon_Nights-Bold.ttf' }],
  });
  await page.waitForSelector('.track-item');
  // Styles are read at rest: no transition or entry animation is half-way.
  await page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; animation: none !important; }' });
  return { context, page };
}

/** Filter, opacity and background of the root element and the body. */
const documentLook = (page: Page) =>
  page.evaluate(() => {
    const look = (element: Element) => {
      const style = getComputedStyle(element);
      return { filter: style.filter, opacity: style.opacity, background: `${style.backgroundColor} ${style.backgroundImage}` };
    };
    return { root: look(document.documentElement), body: look(document.body) };
  });

/**
 * How a monochrome picture or a text stands out from what lies under it: the WCAG contrast
 * ratio between its colour, after the opacity of it and its ancestors, and the nearest
 * background below it (a gradient by its first stop). A picture's colour is that of its
 * opaque pixels as shown, through its filter if it has one.
 */
const contrastOf = (page: Page, selector: string) =>
  page.evaluate(async (css) => {
    const element = document.querySelector(css)!;
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 1;
    const context = canvas.getContext('2d', { willReadFrequently: true })!;
    const paint = (filter: string, colour: string) => {
      context.clearRect(0, 0, 1, 1);
      context.filter = filter;
      context.fillStyle = colour;
      context.fillRect(0, 0, 1, 1);
      return [...context.getImageData(0, 0, 1, 1).data.slice(0, 3)];
    };
    const pictureInk = async (image: HTMLImageElement, filter: string) => {
      await image.decode();
      const side = 32;
      const drawn = document.createElement('canvas');
      drawn.width = drawn.height = side;
      const c = drawn.getContext('2d', { willReadFrequently: true })!;
      c.filter = filter;
      c.drawImage(image, 0, 0, side, side);
      const pixels = c.getImageData(0, 0, side, side).data;
      const sum = [0, 0, 0];
      let opaque = 0;
      for (let i = 0; i < pixels.length; i += 4) {
        if (pixels[i + 3] < 200) continue;
        for (let k = 0; k < 3; k++) sum[k] += pixels[i + k];
        opaque++;
      }
      if (opaque === 0) throw new Error(`${css}: nothing opaque is drawn`);
      return sum.map((v) => v / opaque);
    };
    const style = getComputedStyle(element);
    const ink = element instanceof HTMLImageElement ? await pictureInk(element, style.filter) : paint('none', style.color);
    let opacity = 1;
    for (let e: Element | null = element; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
    let ground: number[] | null = null;
    for (let e = element.parentElement; e && !ground; e = e.parentElement) {
      const s = getComputedStyle(e);
      const stop = s.backgroundImage.match(/rgba?\([^)]*\)/)?.[0];
      if (stop) ground = paint('none', stop);
      else if (!/rgba\(0, 0, 0, 0\)|transparent/.test(s.backgroundColor)) ground = paint('none', s.backgroundColor);
    }
    const seen = ink.map((c, i) => c * opacity + ground![i] * (1 - opacity));
    const luminance = (rgb: number[]) =>
      rgb
        .map((c) => c / 255)
        .map((c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4))
        .reduce((sum, c, i) => sum + c * [0.2126, 0.7152, 0.0722][i], 0);
    const [high, low] = [luminance(seen), luminance(ground!)].sort((a, b) => b - a);
    return (high + 0.05) / (low + 0.05);
  }, selector);

/** The colour that an element's filter gives a black picture, or that a filter text gives it. */
const inkOf = (page: Page, selector: string, filterText?: string) =>
  page.evaluate(
    ([css, text]) => {
      const context = document.createElement('canvas').getContext('2d', { willReadFrequently: true })!;
      context.filter = text ?? getComputedStyle(document.querySelector(css)!).filter;
      context.fillStyle = '#000';
      context.fillRect(0, 0, 1, 1);
      return [...context.getImageData(0, 0, 1, 1).data.slice(0, 3)];
    },
    [selector, filterText] as const,
  );

/** The playlist editor with its track list (the summary, when shown, hidden again). */
async function showTrackList(page: Page): Promise<void> {
  await page.click('.nav-link[href="/"]');
  await page.waitForSelector('.recording-controls');
  if (await page.locator('.btn-summary.active').count()) await page.click('.btn-summary.active');
  await page.waitForSelector('.track-item');
}

const styleOf = (page: Page, selector: string, properties: string[]) =>
  page.$eval(selector, (element, names) => Object.fromEntries(names.map((n) => [n, getComputedStyle(element).getPropertyValue(n)])), properties);

describe.each(Object.entries(themes))('in the %s theme', (theme, colours) => {
  let context: BrowserContext;
  let page: Page;

  beforeAll(async () => {
    ({ context, page } = await openRecovered(theme as keyof typeof themes));
  });

  afterAll(async () => {
    await context?.close();
  });

  it('no view dims, moves or repaints the document itself', async () => {
    const views: [string, () => Promise<unknown>][] = [
      ['playlist', () => page.waitForSelector('.tracks-section')],
      ['summary', async () => (await page.click('.btn-summary'), page.waitForSelector('.timeline-container'))],
      ['setup', async () => (await page.click('.nav-link[href="/setup"]'), page.waitForSelector('.deck-item'))],
      ['preview', async () => (await page.click('.nav-link[href="/preview"]'), page.waitForSelector('.preview-view'))],
      ['about', async () => (await page.click('.about-link'), page.waitForSelector('.about-dialog'))],
    ];
    const seen: Record<string, unknown> = {};
    for (const [name, show] of views) {
      await show();
      seen[name] = await documentLook(page);
    }
    await page.click('.about-actions button');
    const expected = {
      root: { filter: 'none', opacity: '1', background: 'rgba(0, 0, 0, 0) none' },
      body: { filter: 'none', opacity: '1', background: `${colours.bg} none` },
    };
    expect(seen).toEqual(Object.fromEntries(views.map(([name]) => [name, expected])));
  });

  it('the delete buttons of decks and fonts show a red picture in a red frame, redder when hovered', async () => {
    await page.click('.nav-link[href="/setup"]');
    await page.waitForSelector('.font-item');
    for (const row of ['.deck-item', '.font-item']) {
      const button = `${row} .btn-danger`;
      const atRest = await styleOf(page, button, ['filter', 'background-color', 'background-image', 'border-top-color']);
      const picture = await styleOf(page, `${button} img`, ['filter', 'opacity', 'width']);
      await page.hover(button);
      const hovered = await styleOf(page, button, ['background-color', 'border-top-color']);
      const hoveredOpacity = (await styleOf(page, `${button} img`, ['opacity'])).opacity;
      expect({ row, atRest, picture, hovered, hoveredOpacity }).toEqual({
        row,
        atRest: { filter: 'none', 'background-color': 'rgba(0, 0, 0, 0)', 'background-image': 'none', 'border-top-color': 'rgba(239, 68, 68, 0.3)' },
        picture: {
          filter: 'invert(0.42) sepia(0.93) saturate(13.52) hue-rotate(335deg) brightness(0.95) contrast(0.97)',
          opacity: '0.6',
          width: '18px',
        },
        hovered: { 'background-color': 'rgba(239, 68, 68, 0.15)', 'border-top-color': colours.danger },
        hoveredOpacity: '1',
      });
    }
  });

  it('the deck dialog shows the chosen deck in the primary colour and every deck icon against its ground', async () => {
    await showTrackList(page);
    await page.locator('.track-item').first().locator('.track-deck').click();
    await page.waitForSelector('.deck-dialog');
    try {
      const chosen = '.deck-option.selected';
      const other = '.deck-option:not(.selected)';
      const iconFilter = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--icon-filter'));
      expect({
        name: (await styleOf(page, `${chosen} .deck-option-name`, ['color'])).color,
        icon: await inkOf(page, `${chosen} .deck-option-icon`),
      }).toEqual({ name: colours.primary, icon: await inkOf(page, '', iconFilter) });
      const faint: [string, number][] = [];
      for (const selector of [`${other} .deck-option-icon`, `${other} .deck-option-name`]) {
        const ratio = await contrastOf(page, selector);
        if (ratio < 3) faint.push([selector, ratio]);
      }
      expect(faint).toEqual([]);
    } finally {
      await page.mouse.click(5, 5);
      await page.waitForSelector('.deck-dialog', { state: 'detached' });
    }
  });

  it("every label of the summary's time axis lies inside the axis, the first and the last too", async () => {
    await showTrackList(page);
    await page.click('.btn-summary');
    await page.waitForSelector('.timeline-container');
    try {
      const outside = await page.evaluate(() => {
        const axis = document.querySelector('.axis-track')!.getBoundingClientRect();
        return [...document.querySelectorAll('.marker-label')]
          .filter((label) => {
            const box = label.getBoundingClientRect();
            return box.left < axis.left || box.right > axis.right;
          })
          .map((label) => label.textContent);
      });
      // The recording of 20 s has lines from 0:00 to its end.
      expect([await page.locator('.marker-label').first().textContent(), await page.locator('.marker-label').last().textContent(), outside]).toEqual(['0:00', '0:20', []]);
    } finally {
      await page.click('.btn-summary.active');
    }
  });

  it('the white intro and outro segments and their legend square have an edge that stands out from the ground', async () => {
    await showTrackList(page);
    await page.click('.btn-summary');
    await page.waitForSelector('.intro-outro-segment');
    try {
      const faint = await page.evaluate(() => {
        const channels = (colour: string) => {
          const [r, g, b, a = 1] = colour.match(/[\d.]+/g)!.map(Number);
          return { rgb: [r, g, b], a };
        };
        const luminance = (rgb: number[]) =>
          rgb
            .map((c) => c / 255)
            .map((c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4))
            .reduce((sum, c, i) => sum + c * [0.2126, 0.7152, 0.0722][i], 0);
        const ratio = (a: number[], b: number[]) => {
          const [high, low] = [luminance(a), luminance(b)].sort((x, y) => y - x);
          return (high + 0.05) / (low + 0.05);
        };
        const style = (element: Element) => getComputedStyle(element);
        // The colour of a white box's edge as painted: its border, or else its inset outline,
        // over its own background.
        const edge = (element: Element) => {
          const s = style(element);
          const under = channels(s.backgroundColor).rgb;
          const line = Number.parseFloat(s.borderTopWidth) > 0 ? s.borderTopColor : s.boxShadow.match(/rgba?\([^)]*\)/)?.[0];
          if (!line) return under;
          const { rgb, a } = channels(line);
          return rgb.map((c, i) => c * a + under[i] * (1 - a));
        };
        const seen: [string, number][] = [];
        const rowGround = channels(style(document.querySelector('.track-rows')!).backgroundColor).rgb;
        for (const segment of document.querySelectorAll('.intro-outro-segment')) seen.push(['segment', ratio(edge(segment), rowGround)]);
        const legend = document.querySelector('.intro-outro-color')!;
        let ground = 'rgb(0, 0, 0)';
        for (let e = legend.parentElement; e; e = e.parentElement) {
          const background = style(e).backgroundColor;
          if (!/rgba\(0, 0, 0, 0\)/.test(background)) {
            ground = background;
            break;
          }
        }
        seen.push(['legend', ratio(edge(legend), channels(ground).rgb)]);
        return seen.filter(([, r]) => r < 3).map(([what, r]) => `${what} ${r.toFixed(2)}`);
      });
      expect(faint).toEqual([]);
    } finally {
      await page.click('.btn-summary.active');
    }
  });

  it("a row's icons stand out from the row", async () => {
    await showTrackList(page);
    // Icons are drawn in the theme's colours once the page has them: wait until they are.
    await page.waitForFunction(() =>
      [...document.querySelectorAll('.track-item img:not(.qr-code)')].every((i) => (i as HTMLImageElement).src.startsWith('data:image/png')),
    );
    // The cue is drawn at 40 % opacity by design; it stays a cue, yet never vanishes.
    expect(await contrastOf(page, '.track-item .btn-drag-handle img')).toBeGreaterThanOrEqual(2.5);
    expect(await contrastOf(page, '.track-item .deck-display-icon')).toBeGreaterThanOrEqual(3);
    // Link placeholder (half opacity) and delete icon (half opacity, red) are fainter cues.
    expect(await contrastOf(page, '.track-item .link-icon')).toBeGreaterThanOrEqual(1.5);
    expect(await contrastOf(page, '.track-item .btn-delete-track img')).toBeGreaterThanOrEqual(1.5);
    expect(await contrastOf(page, '.track-item .track-actions img')).toBeGreaterThanOrEqual(3);
  });

  it("a row's QR code stands out from its box", async () => {
    await showTrackList(page);
    const setLink = (link: string | undefined) =>
      page.evaluate((trackUrl) => {
        const app = (document.querySelector('#app') as unknown as { __vue_app__: { config: { globalProperties: { $pinia: { _s: Map<string, { updateTrack(id: string, changes: object): void }> } } } } }).__vue_app__;
        app.config.globalProperties.$pinia._s.get('playlist')!.updateTrack('A', { trackUrl });
      }, link);
    await setLink('https://music.example.com/track/a');
    try {
      await page.waitForSelector('.track-item img.qr-code');
      expect(await contrastOf(page, '.track-item img.qr-code')).toBeGreaterThanOrEqual(3);
    } finally {
      await setLink(undefined);
    }
  });
});

describe('at the window size', () => {
  let context: BrowserContext;
  let page: Page;

  beforeAll(async () => {
    ({ context, page } = await openRecovered('dark'));
  });

  afterAll(async () => {
    await context?.close();
  });

  /** The time fields whose text is wider than the room beside the number spinner. */
  const clippedFields = () =>
    page.locator('.time-input').evaluateAll((fields) =>
      fields.filter((f) => f.scrollWidth > f.clientWidth).map((f) => `${f.className}=${(f as HTMLInputElement).value}`),
    );

  it('the summary time fields show every digit of their longest values', async () => {
    await page.click('.btn-summary');
    await page.locator('.intro-outro-label-row').last().click();
    await page.fill('.edge-minutes', '120');
    await page.fill('.edge-seconds', '59');
    const edge = await clippedFields();
    await page.mouse.click(5, 5);
    await page.click('.track-label-clickable');
    for (const end of ['start', 'end']) {
      await page.fill(`.${end}-minutes`, '180');
      await page.fill(`.${end}-seconds`, '59');
      await page.fill(`.${end}-millis`, '999');
    }
    const segment = await clippedFields();
    await page.mouse.click(5, 5);
    expect({ edge, segment }).toEqual({ edge: [], segment: [] });
  });

  it('the about box lies inside the window, and its Close button comes into view as the box scrolls', async () => {
    await page.click('.about-link');
    const box = (await page.locator('.about-dialog').boundingBox())!;
    expect([box.y >= 0, box.y + box.height <= WINDOW.height]).toEqual([true, true]);
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, WINDOW.height);
    const close = page.locator('.about-actions button');
    await expect
      .poll(async () => {
        const b = (await close.boundingBox())!;
        return b.y >= box.y && b.y + b.height <= box.y + box.height;
      })
      .toBe(true);
    const b = (await close.boundingBox())!;
    await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
    await page.waitForSelector('.about-dialog', { state: 'detached' });
  });
});
