// The overlay page in real headless Chromium against the real overlay server:
// connection, settings, cards, fonts and hostile input.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { WebSocket } from 'ws';
import { defaultConfig } from '../../../frontend/src/contract';
import {
  Harness,
  PNG_PICTURE,
  QR_SERVICE_ORIGIN,
  REPO_ROOT,
  cardOrder,
  applySettings,
  launchBrowser,
  near,
  screenshotPixels,
  withOverlay,
  track,
  waitFor,
  waitUntil,
} from './overlay-page-support';

const PORTS = [47611, 47612, 47613, 47614, 47615];

let harness: Harness;
let browser: Browser;

beforeAll(async () => {
  harness = await Harness.start(PORTS);
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await harness?.stop();
});

function rootProperties(page: Page, names: string[]) {
  return page.evaluate(
    (keys) => Object.fromEntries(keys.map((key) => [key, document.documentElement.style.getPropertyValue(key)])),
    names,
  );
}

// The cards of the tracks shown, once each of their pictures has loaded or failed.
async function showTracks(page: Page, tracks: Array<{ id: string }>) {
  await harness.broadcastPlaying(tracks);
  await waitFor(
    page,
    (ids) => {
      const shown = Array.from(document.querySelectorAll<HTMLElement>('#tracks-container > .track'));
      return (
        ids.every((id) => shown.some((card) => card.dataset.id === id)) &&
        shown.length === ids.length &&
        document.querySelectorAll('.track-element.loading').length === 0
      );
    },
    tracks.map((t) => t.id),
  );
}

// An overlay whose QR images load (a stand-in answers for the service).
const withQrCodes = (body: Parameters<typeof withOverlay>[2]) => withOverlay(browser, harness, body, { qrStandIn: true });

const DEFAULT_PROPERTIES: Record<string, string> = {
  '--overlay-bg': 'rgba(0, 0, 0, 0.7)',
  '--text-color': '#ffffff',
  '--font-family': 'sans-serif',
  '--font-size': '18px',
  '--title-font-family': 'sans-serif',
  '--title-font-size': '18px',
  '--title-color': '#ffffff',
  '--title-stroke-color': '#000000',
  '--title-font-style': 'normal',
  '--artist-font-family': 'sans-serif',
  '--artist-font-size': '15px',
  '--artist-color': '#cccccc',
  '--artist-stroke-color': '#000000',
  '--artist-font-style': 'normal',
  '--element-size': '60px',
  '--animation-duration': '500ms',
  '--track-padding-top': '8px',
  '--track-padding-bottom': '8px',
  '--track-padding-left': '12px',
  '--track-padding-right': '12px',
  '--track-border-tl': '4px',
  '--track-border-tr': '4px',
  '--track-border-bl': '4px',
  '--track-border-br': '4px',
  '--deck-badge-icon-color': '#ffffff',
  '--deck-badge-text-color': '#ffffff',
};

describe('connection', () => {
  it('shows the status dot, asks for the decks on opening and reports the opening', async () => {
    const from = harness.lines.length;
    await withOverlay(browser, harness, async ({ page, console }) => {
      await harness.waitForEvent('ws:get-decks-config', from);
      expect(console).toContain('Connected to Tracklume');
      // The colour changes through a 0.3 s transition.
      await waitFor(page, () => getComputedStyle(document.getElementById('connection-status')!).backgroundColor === 'rgb(34, 197, 94)');
      const dot = await page.evaluate(() => {
        const element = document.getElementById('connection-status')!;
        const style = getComputedStyle(element);
        return {
          className: element.className,
          title: element.title,
          color: style.backgroundColor,
          width: style.width,
          position: style.position,
          animation: style.animationName,
        };
      });
      expect(dot).toEqual({
        className: 'connected',
        title: 'Connection status',
        color: 'rgb(34, 197, 94)',
        width: '8px',
        position: 'fixed',
        animation: 'fade-out-connected',
      });
    });
  });

  it('serves a page that starts disconnected and uses the served port', async () => {
    const page = await browser.newPage();
    try {
      const response = await page.request.get(harness.pageUrl);
      const html = await response.text();
      expect(html).toContain('<div id="connection-status" class="disconnected" title="Connection status"></div>');
      expect(html).toContain('src="/tkm/config.js"');
      const config = await (await page.request.get(`http://127.0.0.1:${harness.port}/tkm/config.js`)).text();
      expect(config).toContain(`ws://localhost:${harness.port}`);
    } finally {
      await page.close();
    }
  });
});

describe('refused requests', () => {
  it("ignores the answer to its own request that the server refused, and goes on drawing", async () => {
    // A busy interface, and in every client slot the commands of a client that has gone: the
    // page's first request (the decks) is refused, and the server answers it.
    await harness.call({ call: 'hold_deliveries' });
    try {
      const from = harness.lines.length;
      const ask = JSON.stringify({ type: 'GET_DECK_CANDIDATES', payload: { deck_id: 'deck-1' } });
      const sockets = await Promise.all(
        Array.from({ length: 20 }, async () => {
          const socket = new WebSocket(`ws://127.0.0.1:${harness.port}/`, { origin: 'http://localhost' });
          await new Promise((resolve, reject) => socket.once('open', resolve).once('error', reject));
          return socket;
        }),
      );
      for (const socket of sockets) for (let i = 0; i < 16; i++) socket.send(ask);
      const since = (event: string) => harness.lines.slice(from).filter((line) => line.event === event).length;
      await waitUntil(() => since('ws:get-deck-candidates') === 320, 'the commands of every slot');
      for (const socket of sockets) socket.close();
      await waitUntil(() => since('ws:client-disconnected') === 20, 'the clients gone');

      await withOverlay(browser, harness, async ({ page, console, frames }) => {
        const refused = JSON.stringify({
          type: 'COMMAND_REFUSED',
          payload: { command: 'GET_DECKS_CONFIG', reason: '16 commands waiting for the interface, some left by clients that have gone' },
        });
        await waitUntil(() => frames.includes(refused), 'the answer to the refused request');
        // The console line is written by the server's console writer, which may come after the frame.
        await waitUntil(
          () => harness.output.some((line) => /^\[WS\] Refused from 127\.0\.0\.1:\d+ \(.*\): Get decks config$/.test(line)),
          'the console line of the refusal',
        );
        await showTracks(page, [track('after')]);
        expect(await page.evaluate(() => document.getElementById('connection-status')!.className)).toBe('connected');
        expect(console.filter((line) => line.startsWith('Failed to parse message'))).toEqual([]);
      });
    } finally {
      await harness.call({ call: 'release_deliveries' });
    }
  });
});

describe('overlay settings', () => {
  it('starts from the served settings', async () => {
    await withOverlay(browser, harness, async ({ page }) => {
      expect(await rootProperties(page, Object.keys(DEFAULT_PROPERTIES))).toEqual(DEFAULT_PROPERTIES);
    });
  });

  const cases: Array<{ name: string; settings: Record<string, unknown>; expected: Record<string, string> }> = [
    {
      name: 'an artist size of 0 falls back to 0.85 of the base size',
      settings: { artistFontSize: 0, fontSize: 20 },
      expected: { '--artist-font-size': '17px', '--font-size': '20px', '--title-font-size': '18px' },
    },
    {
      name: 'a title size of 0 falls back to the base size',
      settings: { titleFontSize: 0, fontSize: 22 },
      expected: { '--title-font-size': '22px' },
    },
    {
      name: 'a padding or radius of 0 stays 0, null takes the default',
      settings: { paddingTop: 0, paddingLeft: null, borderTopLeftRadius: 0, borderBottomRightRadius: null },
      expected: {
        '--track-padding-top': '0px',
        '--track-padding-left': '12px',
        '--track-border-tl': '0px',
        '--track-border-br': '4px',
      },
    },
    {
      name: 'background colour and opacity',
      settings: { backgroundColor: '#ff8800', backgroundOpacity: 0 },
      expected: { '--overlay-bg': 'rgba(255, 136, 0, 0)' },
    },
    {
      name: 'an empty background colour falls back to black',
      settings: { backgroundColor: '', backgroundOpacity: 100 },
      expected: { '--overlay-bg': 'rgba(0, 0, 0, 1)' },
    },
    {
      name: 'empty colours fall back',
      settings: {
        textColor: '#123456',
        titleColor: '',
        titleStrokeColor: '',
        artistColor: '',
        artistStrokeColor: null,
        deckBadgeIconColor: '',
        deckBadgeTextColor: '#abcdef',
      },
      expected: {
        '--text-color': '#123456',
        '--title-color': '#123456',
        '--title-stroke-color': 'transparent',
        '--artist-color': '#cccccc',
        '--artist-stroke-color': 'transparent',
        '--deck-badge-icon-color': '#ffffff',
        '--deck-badge-text-color': '#abcdef',
      },
    },
    {
      name: 'italics',
      settings: { titleItalic: true, artistItalic: false },
      expected: { '--title-font-style': 'italic', '--artist-font-style': 'normal' },
    },
    {
      name: 'font families, imported ones by their family name',
      settings: { fontFamily: 'Georgia', titleFontFamily: 'custom:My_Font-Bold.ttf', artistFontFamily: '' },
      expected: {
        '--font-family': 'Georgia',
        '--title-font-family': "'My Font Bold'",
        '--artist-font-family': 'sans-serif',
      },
    },
    {
      name: 'element size and animation duration',
      settings: { elementSize: 80, animationDuration: 250 },
      expected: { '--element-size': '80px', '--animation-duration': '250ms' },
    },
  ];

  it.each(cases)('$name', async ({ settings, expected }) => {
    await withOverlay(browser, harness, async ({ page }) => {
      await applySettings(harness, page, settings);
      expect(await rootProperties(page, Object.keys(expected))).toEqual(expected);
    });
  });

  it('never takes the WebSocket address from a message', async () => {
    await withOverlay(browser, harness, async ({ page }) => {
      await applySettings(harness, page, { websocketUrl: 'ws://localhost:1', fontSize: 30 });
      const state = await page.evaluate(() => ({
        url: (window as unknown as { OVERLAY_CONFIG: { websocketUrl: string } }).OVERLAY_CONFIG.websocketUrl,
        status: document.getElementById('connection-status')!.className,
      }));
      expect(state).toEqual({ url: `ws://localhost:${harness.port}`, status: 'connected' });
    });
  });

  it('is served every setting the native side declares, at its default, and takes exactly those from a message', async () => {
    const declared = [...Object.keys(defaultConfig.overlay), 'customFonts'];
    await withOverlay(browser, harness, async ({ page }) => {
      const served = await page.evaluate(() => (window as unknown as { OVERLAY_CONFIG: Record<string, unknown> }).OVERLAY_CONFIG);
      expect(Object.keys(served)).toEqual(['websocketUrl', ...declared]);
      expect(served).toEqual({ websocketUrl: `ws://localhost:${harness.port}`, ...defaultConfig.overlay, customFonts: {} });

      // A different value for every declared key, one undeclared key and the address.
      const changed: Record<string, unknown> = Object.fromEntries(
        Object.entries(defaultConfig.overlay).map(([key, value]) => [
          key,
          typeof value === 'number' ? value + 1 : typeof value === 'boolean' ? !value : `${String(value)}-changed`,
        ]),
      );
      changed.customFonts = { 'Changed.ttf': 'data:font/ttf;base64,AAAA' };
      await harness.broadcastConfig({ ...changed, undeclaredSetting: 'x', websocketUrl: 'ws://localhost:1' });
      await applySettings(harness, page, changed);
      const taken = await page.evaluate(() => (window as unknown as { OVERLAY_CONFIG: Record<string, unknown> }).OVERLAY_CONFIG);
      expect(taken).toEqual({ websocketUrl: `ws://localhost:${harness.port}`, ...changed });
    });
  });

  it('ignores a settings message that is not an object and goes on', async () => {
    await withOverlay(browser, harness, async ({ page, console }) => {
      for (const payload of [null, 'text', 7, [1, 2]]) await harness.broadcastConfig(payload);
      await applySettings(harness, page, { fontSize: 24 });
      expect(console.filter((line) => line.startsWith('Failed to parse message:'))).toHaveLength(4);
      expect(await rootProperties(page, ['--font-size', '--overlay-bg'])).toEqual({
        '--font-size': '24px',
        '--overlay-bg': 'rgba(0, 0, 0, 0.7)',
      });
    });
  });

  it('switches the container classes for alignment and stacking', async () => {
    await withOverlay(browser, harness, async ({ page }) => {
      const classes = () => page.evaluate(() => document.getElementById('tracks-container')!.className);
      await applySettings(harness, page, { textAlign: 'right', stackDirection: 'up' });
      expect((await classes()).split(' ').sort()).toEqual(['align-right', 'stack-up']);
      await applySettings(harness, page, { textAlign: 'left', stackDirection: 'down' });
      expect(await classes()).toBe('');
    });
  });

  it('the stylesheet reads the properties and has its own fallbacks', async () => {
    await withOverlay(browser, harness, async ({ page }) => {
      await applySettings(harness, page, { animation: 'none', paddingTop: 0, borderTopLeftRadius: 0, titleFontSize: 0, fontSize: 22 });
      await showTracks(page, [track('a')]);
      const measure = () =>
        page.evaluate(() => {
          const card = document.querySelector('.track')!;
          const style = getComputedStyle(card);
          return {
            padding: style.padding,
            radius: style.borderTopLeftRadius,
            background: style.backgroundColor,
            title: getComputedStyle(card.querySelector('.track-title')!).fontSize,
            artist: getComputedStyle(card.querySelector('.track-artist')!).fontSize,
          };
        });
      expect(await measure()).toEqual({
        padding: '0px 12px 8px',
        radius: '0px',
        background: 'rgba(0, 0, 0, 0.7)',
        title: '22px',
        artist: '15px',
      });
      // Without any custom property the sheet's own values apply.
      await page.evaluate(() => document.documentElement.removeAttribute('style'));
      expect(await measure()).toEqual({
        padding: '8px 12px',
        radius: '4px',
        background: 'rgba(0, 0, 0, 0.7)',
        title: '18px',
        artist: '15.3px',
      });
    });
  });
});

describe('custom fonts', () => {
  const fontData = 'data:font/woff2;base64,' + readFileSync(path.join(REPO_ROOT, 'frontend/public/fonts/Olney-Light.woff2')).toString('base64');

  it('loads each font file once, with its family and format, and the face is usable', async () => {
    await withOverlay(browser, harness, async ({ page, console }) => {
      const fontFaces = () =>
        page.evaluate(() =>
          Array.from(document.head.querySelectorAll('style'))
            .map((style) => style.textContent ?? '')
            .filter((text) => text.includes('@font-face')),
        );
      await applySettings(harness, page, {
        titleFontFamily: 'custom:My_Font-Bold.woff2',
        customFonts: { 'My_Font-Bold.woff2': fontData },
      });
      const faces = await fontFaces();
      expect(faces).toHaveLength(1);
      expect(faces[0]).toContain("font-family: 'My Font Bold'");
      expect(faces[0]).toContain("format('woff2')");
      expect(faces[0]).toContain('font-weight: normal; font-style: normal;');
      // The data URL arrives whole (";base64," included), so the face really loads.
      expect(
        await page.evaluate(async () => {
          const loaded = await document.fonts.load("16px 'My Font Bold'");
          return loaded.map((face) => face.status);
        }),
      ).toEqual(['loaded']);

      // The same file name again, even with other data: nothing new.
      await applySettings(harness, page, { customFonts: { 'My_Font-Bold.woff2': 'data:font/woff2;base64,AAAA' }, fontSize: 19 });
      expect(await fontFaces()).toHaveLength(1);

      await applySettings(harness, page, {
        customFonts: { 'Other_Face.otf': 'data:font/otf;base64,AAAA', 'plain.ttf': 'data:font/ttf;base64,AAAA' },
      });
      const all = await fontFaces();
      expect(all).toHaveLength(3);
      expect(all[1]).toContain("font-family: 'Other Face'");
      expect(all[1]).toContain("format('opentype')");
      expect(all[2]).toContain("format('truetype')");
      expect(console.filter((line) => line.startsWith('Loaded custom font:'))).toEqual([
        'Loaded custom font: My Font Bold',
        'Loaded custom font: Other Face',
        'Loaded custom font: plain',
      ]);
    });
  });

  it('keeps a hostile font file name or data inside its rule', async () => {
    await withOverlay(browser, harness, async ({ page }) => {
      const name = "x'; } body { background: red } @font-face { font-family: 'y.ttf";
      await applySettings(harness, page, {
        titleFontFamily: `custom:${name}`,
        customFonts: { [name]: "data:font/ttf;base64,AA') } body { color: red } .z { x: url('" },
      });
      const result = await page.evaluate(() => {
        const sheets = Array.from(document.styleSheets).filter((sheet) => !sheet.href);
        return {
          rules: sheets.map((sheet) => Array.from(sheet.cssRules).map((rule) => rule.constructor.name)),
          body: getComputedStyle(document.body).backgroundColor,
          bodyColor: getComputedStyle(document.body).color,
          family: document.documentElement.style.getPropertyValue('--title-font-family'),
        };
      });
      expect(result.rules).toEqual([['CSSFontFaceRule']]);
      expect(result.body).toBe('rgba(0, 0, 0, 0)');
      expect(result.bodyColor).toBe('rgb(255, 255, 255)');
      expect(result.family).not.toContain(';');
    });
  });
});

describe('cards', () => {
  it('builds a card with text, picture, deck badge and QR code in this order', async () => {
    await withQrCodes(async ({ page }) => {
      await applySettings(harness, page, { animation: 'none' });
      const link = 'https://music.example/search?q=a b&x=1';
      await showTracks(page, [
        track('t1', { title: 'Blue Monday', artist: 'New Order', image: PNG_PICTURE, qrCodeUrl: link }),
      ]);
      const card = await page.evaluate(() => {
        const element = document.querySelector<HTMLElement>('.track')!;
        const describe = (node: Element): unknown => ({
          tag: node.tagName.toLowerCase(),
          className: node.className,
          ...(node.children.length === 0 && node.textContent ? { text: node.textContent } : {}),
          ...(node instanceof HTMLImageElement ? { src: node.getAttribute('src'), alt: node.getAttribute('alt') } : {}),
          ...(node.children.length ? { children: Array.from(node.children).map(describe) } : {}),
        });
        return { id: element.dataset.id, tree: describe(element) };
      });
      expect(card).toEqual({
        id: 't1',
        tree: {
          tag: 'div',
          className: 'track',
          children: [
            {
              tag: 'div',
              className: 'track-text',
              children: [
                { tag: 'div', className: 'track-title', text: 'Blue Monday' },
                { tag: 'div', className: 'track-artist', text: 'New Order' },
              ],
            },
            {
              tag: 'div',
              className: 'track-elements',
              children: [
                {
                  tag: 'div',
                  className: 'track-element image',
                  children: [{ tag: 'img', className: '', src: PNG_PICTURE, alt: '' }],
                },
                {
                  tag: 'div',
                  className: 'track-element deck-badge',
                  children: [{ tag: 'span', className: 'deck-badge-name', text: 'Vinyl 1' }],
                },
                {
                  tag: 'div',
                  className: 'track-element qr-code',
                  children: [
                    {
                      tag: 'img',
                      className: '',
                      src: `${QR_SERVICE_ORIGIN}/v1/create-qr-code/?size=200x200&data=${encodeURIComponent(link)}`,
                      alt: 'QR',
                    },
                  ],
                },
              ],
            },
          ],
        },
      });
    });
  });

  it('stacks down: list order from the top, new cards at the end', async () => {
    await withOverlay(browser, harness, async ({ page }) => {
      await applySettings(harness, page, { animation: 'none' });
      await showTracks(page, [track('A'), track('B'), track('C')]);
      await showTracks(page, [track('D'), track('A'), track('B'), track('C')]);
      const order = await cardOrder(page);
      expect(order.map((card) => card.id)).toEqual(['A', 'B', 'C', 'D']);
      expect(order.map((card) => card.top)).toEqual([...order.map((card) => card.top)].sort((a, b) => a - b));
    });
  });

  it('stacks up: from the bottom edge, new cards first', async () => {
    await withOverlay(browser, harness, async ({ page }) => {
      await applySettings(harness, page, { animation: 'none', stackDirection: 'up' });
      await showTracks(page, [track('A'), track('B'), track('C')]);
      expect((await cardOrder(page)).map((card) => card.id)).toEqual(['C', 'B', 'A']);
      await showTracks(page, [track('A'), track('B'), track('C'), track('D')]);
      const order = await cardOrder(page);
      expect(order.map((card) => card.id)).toEqual(['D', 'C', 'B', 'A']);
      expect(order.map((card) => card.top)).toEqual([...order.map((card) => card.top)].sort((a, b) => a - b));
      const bottom = await page.evaluate(() => {
        const cards = document.querySelectorAll('.track');
        return { last: cards[cards.length - 1].getBoundingClientRect().bottom, viewport: window.innerHeight };
      });
      expect(bottom.last).toBe(bottom.viewport);
    });
  });

  it('places elements left or right, aligns text right, and keeps a card with its texts', async () => {
    await withQrCodes(async ({ page }) => {
      const full = (id: string) =>
        track(id, { image: PNG_PICTURE, qrCodeUrl: 'https://example.test/' + id });
      const layout = () => page.evaluate(() =>
        Array.from(document.querySelectorAll<HTMLElement>('.track')).map((card) => {
          const x = (selector: string) => card.querySelector(selector)!.getBoundingClientRect().left;
          const byX = ['.track-text', '.image', '.deck-badge', '.qr-code'].sort((a, b) => x(a) - x(b));
          return {
            id: card.dataset.id,
            className: card.className,
            textAlign: getComputedStyle(card.querySelector('.track-text')!).textAlign,
            leftToRight: byX,
            right: card.getBoundingClientRect().right,
          };
        }),
      );
      await applySettings(harness, page, { animation: 'none', elementsPosition: 'left', textAlign: 'right' });
      await showTracks(page, [full('L')]);
      expect((await layout()).map(({ right: _right, ...rest }) => rest)).toEqual([
        {
          id: 'L',
          className: 'track elements-left text-right',
          textAlign: 'right',
          leftToRight: ['.qr-code', '.deck-badge', '.image', '.track-text'],
        },
      ]);
      // The settings reach the card already shown as well as the new one.
      await applySettings(harness, page, { elementsPosition: 'right', textAlign: 'left' });
      await showTracks(page, [full('L'), full('R')]);
      const rightOfText = { className: 'track', textAlign: 'start', leftToRight: ['.track-text', '.image', '.deck-badge', '.qr-code'] };
      expect((await layout()).map(({ right: _right, ...rest }) => rest)).toEqual([
        { id: 'L', ...rightOfText },
        { id: 'R', ...rightOfText },
      ]);

      // A title corrected on air is drawn on the card already shown, which stays the same card.
      await page.evaluate(() => {
        (document.querySelector('.track') as HTMLElement & { marked?: boolean }).marked = true;
      });
      await harness.broadcastPlaying([full('L'), { ...full('R'), title: 'Changed' }]);
      await applySettings(harness, page, { fontSize: 21 });
      expect(
        await page.evaluate(() => ({
          marked: (document.querySelector('.track') as HTMLElement & { marked?: boolean }).marked,
          titles: Array.from(document.querySelectorAll('.track-title')).map((title) => title.textContent),
        })),
      ).toEqual({ marked: true, titles: ['Title L', 'Changed'] });

      await applySettings(harness, page, { textAlign: 'right' });
      const right = await page.evaluate(() =>
        Array.from(document.querySelectorAll('.track')).map((card) => card.getBoundingClientRect().right),
      );
      expect(right).toEqual([880, 880]);
    });
  });

  it('settings reach the cards already shown, and stay through later list updates', async () => {
    await withQrCodes(async ({ page }) => {
      const full = (id: string) =>
        track(id, { image: PNG_PICTURE, qrCodeUrl: 'https://example.test/' + id });
      const shown = () =>
        page.evaluate(() =>
          Array.from(document.querySelectorAll<HTMLElement & { marked?: boolean }>('.track')).map((card) => ({
            id: card.dataset.id,
            className: card.className,
            marked: card.marked === true,
            elements: Array.from(card.querySelectorAll('.track-element')).map((element) => element.classList[1]),
          })),
        );
      await applySettings(harness, page, { animation: 'none' });
      await showTracks(page, [full('a')]);
      await page.evaluate(() => {
        (document.querySelector('.track') as HTMLElement & { marked?: boolean }).marked = true;
      });

      await applySettings(harness, page, { showQrCode: false });
      expect(await shown()).toEqual([{ id: 'a', className: 'track', marked: true, elements: ['image', 'deck-badge'] }]);

      // The next list, with the same track and a new one, keeps the QR code off both.
      await showTracks(page, [full('a'), full('b')]);
      expect((await shown()).map((card) => card.elements)).toEqual([
        ['image', 'deck-badge'],
        ['image', 'deck-badge'],
      ]);

      await applySettings(harness, page, { showImage: false, showDeckBadge: false, showQrCode: true, elementsPosition: 'left', textAlign: 'right' });
      expect(await shown()).toEqual([
        { id: 'a', className: 'track elements-left text-right', marked: true, elements: ['qr-code'] },
        { id: 'b', className: 'track elements-left text-right', marked: false, elements: ['qr-code'] },
      ]);

      await applySettings(harness, page, { elementSize: 80, showDeckBadge: true, deckBadgeTextColor: '#ff0000' });
      const drawn = await page.evaluate(() => {
        const badge = document.querySelector('.track .deck-badge')!;
        return {
          qr: getComputedStyle(document.querySelector('.track .qr-code')!).width,
          badge: getComputedStyle(badge).width,
          name: getComputedStyle(badge.querySelector('.deck-badge-name')!).color,
        };
      });
      expect(drawn).toEqual({ qr: '80px', badge: '80px', name: 'rgb(255, 0, 0)' });
    });
  });

  it('cuts a long title with an ellipsis on one line and keeps the elements whole', async () => {
    await withQrCodes(async ({ page }) => {
      await applySettings(harness, page, { animation: 'none' });
      await showTracks(page, [
        track('long', {
          title: 'A title far too long for any card '.repeat(20),
          image: PNG_PICTURE,
          qrCodeUrl: 'https://example.test/long',
        }),
      ]);
      const measured = await page.evaluate(() => {
        const title = document.querySelector<HTMLElement>('.track-title')!;
        const style = getComputedStyle(title);
        return {
          overflowing: title.scrollWidth > title.clientWidth,
          ellipsis: style.textOverflow,
          oneLine: title.getBoundingClientRect().height <= parseFloat(style.lineHeight || '0') + 1 || title.getClientRects().length === 1,
          elements: document.querySelector('.track-elements')!.getBoundingClientRect().width,
          card: document.querySelector('.track')!.getBoundingClientRect().right,
        };
      });
      // Three 60px squares with two 8px gaps; the card stops at the page's 20px padding.
      expect(measured).toEqual({ overflowing: true, ellipsis: 'ellipsis', oneLine: true, elements: 196, card: 880 });
    });
  });

  const switches = [
    { showImage: true, showDeckBadge: true, showQrCode: true, expected: ['image', 'deck-badge', 'qr-code'] },
    { showImage: false, showDeckBadge: true, showQrCode: true, expected: ['deck-badge', 'qr-code'] },
    { showImage: true, showDeckBadge: false, showQrCode: true, expected: ['image', 'qr-code'] },
    { showImage: true, showDeckBadge: true, showQrCode: false, expected: ['image', 'deck-badge'] },
    { showImage: false, showDeckBadge: false, showQrCode: false, expected: [] },
  ];

  it.each(switches)('show switches image=$showImage badge=$showDeckBadge qr=$showQrCode', async ({ expected, ...settings }) => {
    await withQrCodes(async ({ page }) => {
      await applySettings(harness, page, { animation: 'none', ...settings });
      await showTracks(page, [
        track('s', { image: PNG_PICTURE, qrCodeUrl: 'https://example.test/s' }),
        track('bare', { deckName: '' }),
      ]);
      const elements = await page.evaluate(() =>
        Array.from(document.querySelectorAll('.track')).map((card) =>
          Array.from(card.querySelectorAll('.track-element')).map((element) => element.classList[1]),
        ),
      );
      expect(elements).toEqual([expected, []]);
    });
  });

  it('leaves out a picture or QR code that does not load: the card lays out as without it', async () => {
    // The QR service and the picture host are out of reach: every https request fails.
    await withOverlay(browser, harness, async ({ page, httpsRequests }) => {
      const brokenPng = `data:image/png;base64,${Buffer.from('\x89PNG\r\n\x1a\n not a picture after all', 'latin1').toString('base64')}`;
      const same = { title: 'Same title', artist: 'Same artist' };
      await applySettings(harness, page, { animation: 'none' });
      await showTracks(page, [
        track('broken', { ...same, image: brokenPng, qrCodeUrl: 'https://example.test/broken' }),
        track('unreachable', { ...same, image: 'https://pictures.example/cover.jpg', qrCodeUrl: 'https://example.test/unreachable' }),
        track('bare', same),
      ]);
      const cards = await page.evaluate(() =>
        Array.from(document.querySelectorAll<HTMLElement>('.track')).map((card) => {
          const box = card.getBoundingClientRect();
          return {
            elements: Array.from(card.querySelectorAll('.track-element')).map((element) => element.classList[1]),
            size: [box.width, box.height],
          };
        }),
      );
      expect(cards.map((card) => card.elements)).toEqual([['deck-badge'], ['deck-badge'], ['deck-badge']]);
      expect(new Set(cards.map((card) => card.size.join('x'))).size).toBe(1);
      expect(await page.evaluate(() => document.images.length)).toBe(0);
      expect(httpsRequests.filter((url) => url.startsWith(QR_SERVICE_ORIGIN + '/'))).toHaveLength(2);
    });
  });

  it('draws deck pictures as badge masks and follows every deck list', async () => {
    await withOverlay(browser, harness, async ({ page }) => {
      const icon = (fill: string) =>
        `data:image/svg+xml,${encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 2 2"><circle cx="1" cy="1" r="1" fill="${fill}"/></svg>`)}`;
      await applySettings(harness, page, { animation: 'none' });
      await showTracks(page, [track('a'), track('b', { deckName: 'CDJ' })]);
      const badges = () =>
        page.evaluate(() =>
          Array.from(document.querySelectorAll('.deck-badge')).map((badge) => {
            const iconElement = badge.querySelector<HTMLElement>('.deck-badge-icon');
            return {
              name: badge.querySelector('.deck-badge-name')!.textContent,
              mask: iconElement ? iconElement.style.getPropertyValue('mask-image') : null,
              prefixed: iconElement ? iconElement.style.getPropertyValue('-webkit-mask-image') : null,
            };
          }),
        );
      await harness.broadcastDecks([
        { id: 'd1', name: 'Vinyl 1', type: 'vinyl', image: icon('red') },
        { id: 'd2', name: 'CDJ', type: 'cd' },
        { id: 'd3', name: 'Vinyl 1', type: 'vinyl', image: icon('blue') },
      ]);
      await waitFor(page, () => document.querySelectorAll('.deck-badge-icon').length === 1);
      const shown = await badges();
      expect(shown[0].name).toBe('Vinyl 1');
      expect(shown[0].mask).toBe(`url("${icon('blue')}")`);
      expect(shown[0].prefixed).toBe(shown[0].mask);
      expect(shown[1]).toEqual({ name: 'CDJ', mask: null, prefixed: null });

      await harness.broadcastDecks([{ id: 'd1', name: 'Vinyl 1', type: 'vinyl' }]);
      await waitFor(page, () => document.querySelectorAll('.deck-badge-icon').length === 0);
      expect(await badges()).toEqual([
        { name: 'Vinyl 1', mask: null, prefixed: null },
        { name: 'CDJ', mask: null, prefixed: null },
      ]);
    });
  });

  it('draws two cards on the stream as set: pictures, amber deck icons, QR codes on white (build/overlay-page-two-cards.png)', async () => {
    await withOverlay(
      browser,
      harness,
      async ({ page }) => {
        const picture = (from: string, to: string) =>
          `data:image/svg+xml,${encodeURIComponent(
            `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 60 60"><defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="${from}"/><stop offset="1" stop-color="${to}"/></linearGradient></defs><rect width="60" height="60" fill="url(#g)"/><circle cx="30" cy="30" r="12" fill="#fff" opacity="0.5"/></svg>`,
          )}`;
        const disc = `data:image/svg+xml,${encodeURIComponent(
          '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20 20"><path fill-rule="evenodd" d="M10 0a10 10 0 1 1 0 20a10 10 0 1 1 0-20zm0 8a2 2 0 1 0 0 4a2 2 0 1 0 0-4z"/></svg>',
        )}`;
        await harness.broadcastDecks([
          { id: 'd1', name: 'Vinyl 1', type: 'vinyl', image: disc },
          { id: 'd2', name: 'CDJ 2', type: 'cd', image: disc },
        ]);
        await applySettings(harness, page, { animation: 'none', deckBadgeIconColor: '#f59e0b', titleStrokeColor: '#000000' });
        await showTracks(page, [
          track('one', { title: 'Blue Monday', artist: 'New Order', image: picture('#6d28d9', '#db2777'), qrCodeUrl: 'https://music.example/blue-monday' }),
          track('two', { title: 'Windowlicker', artist: 'Aphex Twin', deckName: 'CDJ 2', image: picture('#0891b2', '#16a34a'), qrCodeUrl: 'https://music.example/windowlicker' }),
        ]);
        await waitFor(page, () =>
          Array.from(document.images).every((image) => image.complete && image.naturalWidth > 0) &&
          document.querySelectorAll('.deck-badge-icon').length === 2,
        );
        // A stand-in for the video behind the browser source.
        await page.evaluate(() => {
          document.documentElement.style.background = 'linear-gradient(135deg, #334155, #64748b)';
        });
        // Where to look on each card: inside the picture near its first colour, on the
        // ring of the deck icon, on the QR block's white margin and on its top-left
        // finder square, and on the card's own background left of its title.
        const places = await page.evaluate(() =>
          Array.from(document.querySelectorAll('.track')).map((card) => {
            const box = (css: string) => card.querySelector(css)!.getBoundingClientRect();
            const [image, icon, qr, qrImage, title] = ['.image', '.deck-badge-icon', '.qr-code', '.qr-code img', '.track-title'].map(box);
            return {
              texts: [card.querySelector('.track-title')!.textContent, card.querySelector('.deck-badge-name')!.textContent],
              points: [
                [image.x + 4, image.y + 4],
                [icon.x + icon.width * 0.25, icon.y + icon.height / 2],
                [qr.x + 2, qr.y + qr.height / 2],
                [qrImage.x + qrImage.width * 0.2, qrImage.y + qrImage.height * 0.2],
                [card.getBoundingClientRect().x + 3, title.y + title.height / 2],
              ] as Array<[number, number]>,
            };
          }),
        );
        expect(places.map((place) => place.texts)).toEqual([
          ['Blue Monday', 'Vinyl 1'],
          ['Windowlicker', 'CDJ 2'],
        ]);
        const seen = await screenshotPixels(page, 'overlay-page-two-cards.png', places.flatMap((place) => place.points));
        const expected = [
          // #6d28d9 and #0891b2, the pictures' first colours.
          [109, 40, 217],
          // #f59e0b at 90 % over the badge: the icon's colour.
          [245, 158, 11],
          [255, 255, 255],
          [0, 0, 0],
          // Black at 70 % over the slate background.
          [15, 19, 26],
        ];
        const second = [[8, 145, 178], ...expected.slice(1)];
        [...expected, ...second].forEach((colour, i) => {
          expect(near(seen[i], colour, 40), `point ${i}: ${seen[i]} for ${colour}`).toBe(true);
        });
      },
      { qrStandIn: true, viewport: { width: 640, height: 260 } },
    );
  });
});

describe('a card that stays follows its track', () => {
  const svg = (body: string, viewBox = '0 0 2 2') =>
    `data:image/svg+xml,${encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" viewBox="${viewBox}">${body}</svg>`)}`;
  const disc = svg('<circle cx="1" cy="1" r="1"/>');
  const decks = [
    { id: 'd1', name: 'Vinyl 1', type: 'vinyl', image: disc },
    { id: 'd2', name: 'CDJ-3000 Left', type: 'cd', image: disc },
  ];
  const full = (id: string) => track(id, { image: PNG_PICTURE, qrCodeUrl: `https://music.example/${id}` });

  // What the page shows of each card, read from the page.
  const shownCards = (page: Page) =>
    page.evaluate(() =>
      Array.from(document.querySelectorAll<HTMLElement & { marked?: boolean }>('#tracks-container > .track')).map((card) => ({
        id: card.dataset.id,
        sameCard: card.marked === true,
        title: card.querySelector('.track-title')!.textContent,
        artist: card.querySelector('.track-artist')!.textContent,
        image: card.querySelector('.image img')?.getAttribute('src') ?? null,
        deck: card.querySelector('.deck-badge-name')?.textContent ?? null,
        deckIcon: card.querySelector('.deck-badge .deck-badge-icon') !== null,
        qr: card.querySelector('.qr-code img')?.getAttribute('src') ?? null,
      })),
    );
  const expectedCard = (t: ReturnType<typeof full>) => ({
    id: t.id,
    sameCard: true,
    title: t.title,
    artist: t.artist,
    image: t.image ?? null,
    deck: t.deckName,
    deckIcon: true,
    qr: `${QR_SERVICE_ORIGIN}/v1/create-qr-code/?size=200x200&data=${encodeURIComponent(t.qrCodeUrl!)}`,
  });

  // Marks every card, and records from now on which part of which card the page changes:
  // "B:title" for the title of card B, "B:card" for the card itself (an animation class, a
  // glide), "container" for a card added or removed.
  const watchChanges = (page: Page) =>
    page.evaluate(() => {
      const container = document.getElementById('tracks-container')!;
      for (const card of container.children) (card as HTMLElement & { marked?: boolean }).marked = true;
      const seen = new Set<string>();
      const partOf = (node: Element): string => {
        if (node.closest('.track-title')) return 'title';
        if (node.closest('.track-artist')) return 'artist';
        const element = node.closest('.track-element');
        if (element) return element.classList[1];
        return node.classList.contains('track') ? 'card' : node.className;
      };
      const observer = new MutationObserver((records) => {
        for (const record of records) {
          const target = record.target instanceof Element ? record.target : record.target.parentElement!;
          if (target === container) {
            seen.add('container');
            continue;
          }
          const id = (target.closest('.track') as HTMLElement).dataset.id;
          const changed = target.classList.contains('track-elements')
            ? [...record.addedNodes, ...record.removedNodes].map((node) => partOf(node as Element))
            : [partOf(target)];
          for (const part of changed) seen.add(`${id}:${part}`);
        }
      });
      observer.observe(container, { subtree: true, childList: true, attributes: true, characterData: true });
      (window as unknown as { changed: () => string[] }).changed = () => {
        observer.takeRecords();
        return [...seen].sort();
      };
    });
  const changedParts = (page: Page) => page.evaluate(() => (window as unknown as { changed: () => string[] }).changed());

  const corrections: Array<{ part: string; change: Partial<ReturnType<typeof full>>; changes: string[] }> = [
    { part: 'title', change: { title: 'Title B (Original Mix)' }, changes: ['B:title'] },
    { part: 'artist', change: { artist: 'Artist B feat. Someone' }, changes: ['B:artist'] },
    { part: 'picture', change: { image: svg('<rect width="2" height="2" fill="#d946ef"/>') }, changes: ['B:image'] },
    { part: 'QR link', change: { qrCodeUrl: 'https://music.example/B-extended' }, changes: ['B:qr-code'] },
    { part: 'deck', change: { deckName: 'CDJ-3000 Left' }, changes: ['B:deck-badge'] },
  ];

  it.each(corrections)('a corrected $part is drawn on its card in place, and so is its undo', async ({ change, changes }) => {
    await withQrCodes(async ({ page }) => {
      await applySettings(harness, page, { animation: 'fade', animationDuration: 200 });
      await harness.broadcastDecks(decks);
      const tracks = [full('A'), full('B'), full('C')];
      await showTracks(page, tracks);
      // The cards have entered (their transitions ended), with their deck icons.
      const settled = () =>
        document.querySelectorAll('.fade-enter, .fade-enter-active').length === 0 &&
        Array.from(document.querySelectorAll('.track')).every((card) => card.getAnimations().length === 0) &&
        document.querySelectorAll('.deck-badge-icon').length === 3;
      await waitFor(page, settled);
      const corrected = [tracks[0], { ...tracks[1], ...change }, tracks[2]];
      const tops = (await cardOrder(page)).map((card) => Math.round(card.top));

      // The correction, then its undo: the list as it was.
      for (const list of [corrected, tracks]) {
        await watchChanges(page);
        await harness.broadcastPlaying(list);
        await expect.poll(() => shownCards(page)).toEqual(list.map(expectedCard));
        await waitFor(page, () => document.querySelectorAll('.track-element.loading').length === 0);
        // Longer than an entering or leaving card would take to start animating.
        await new Promise((resolve) => setTimeout(resolve, 300));
        await waitFor(page, settled);
        expect(await changedParts(page)).toEqual(changes);
        expect((await cardOrder(page)).map((card) => ({ ...card, top: Math.round(card.top) }))).toEqual(
          list.map((t, i) => ({ id: t.id, top: tops[i] })),
        );
      }
    });
  });

  // While the DJ types a deck's new name in the setup, the interface sends the decks at
  // every keystroke and the playing tracks a few times a second, so that the two name
  // different keystrokes; the last name comes with both, in either order.
  const renames = [
    { name: 'the decks arrive last', last: ['tracks', 'decks'] },
    { name: 'the tracks arrive last', last: ['decks', 'tracks'] },
  ];

  it.each(renames)('a deck renamed while its track plays shows its final name and icon ($name)', async ({ last }) => {
    await withOverlay(browser, harness, async ({ page }) => {
      const named = (name: string) => ({
        tracks: [track('on-air', { deckName: name, title: 'Blue Monday', artist: 'New Order' })],
        decks: [{ id: 'd1', name, type: 'cd', image: disc }],
      });
      await applySettings(harness, page, { animation: 'none', deckBadgeIconColor: '#f59e0b' });
      await harness.broadcastDecks(named('CDJ 3000').decks);
      await showTracks(page, named('CDJ 3000').tracks);
      await waitFor(page, () => document.querySelector('.deck-badge-icon') !== null);
      // Whether the icon was ever missing from the stream while the DJ typed.
      await page.evaluate(() => {
        const state = window as unknown as { iconBlinked: boolean };
        state.iconBlinked = false;
        new MutationObserver(() => {
          if (document.querySelector('.deck-badge-icon') === null) state.iconBlinked = true;
        }).observe(document.getElementById('tracks-container')!, { subtree: true, childList: true });
      });
      const typed = 'CDJ-3000 Left';
      for (let length = 1; length < typed.length; length += 1) {
        await harness.broadcastDecks(named(typed.slice(0, length)).decks);
        if (length % 5 === 1) await harness.broadcastPlaying(named(typed.slice(0, length)).tracks);
      }
      for (const kind of last) {
        if (kind === 'tracks') await harness.broadcastPlaying(named(typed).tracks);
        else await harness.broadcastDecks(named(typed).decks);
      }
      const badge = () =>
        page.evaluate(() => ({
          name: document.querySelector('.deck-badge-name')?.textContent,
          icon: document.querySelector('.deck-badge-icon') !== null,
        }));
      await expect.poll(badge).toEqual({ name: 'CDJ-3000 Left', icon: true });
      expect(await page.evaluate(() => (window as unknown as { iconBlinked: boolean }).iconBlinked)).toBe(false);

      // Later redraws keep it: a colour, and the badge switched off and on.
      await applySettings(harness, page, { deckBadgeTextColor: '#fde68a' });
      expect(await badge()).toEqual({ name: 'CDJ-3000 Left', icon: true });
      await applySettings(harness, page, { showDeckBadge: false });
      await applySettings(harness, page, { showDeckBadge: true });
      expect(await badge()).toEqual({ name: 'CDJ-3000 Left', icon: true });

      // As the stream shows it: the icon painted in its colour above the name.
      const box = await page.evaluate(() => {
        const rect = document.querySelector('.deck-badge-icon')!.getBoundingClientRect();
        return { x: rect.x + rect.width / 2, y: rect.y + rect.height / 2 };
      });
      const [icon] = await screenshotPixels(page, `overlay-page-renamed-deck-${last[1]}-last.png`, [[box.x, box.y]]);
      expect(near(icon, [245, 158, 11], 40), `icon pixel ${icon}`).toBe(true);
    });
  });
});

describe('hostile input', () => {
  it('shows markup as text, leaves unsafe pictures out and never runs a script', async () => {
    await withQrCodes(async ({ page, httpsRequests }) => {
      await page.evaluate(() => {
        (window as unknown as { pwned: string[] }).pwned = [];
      });
      const title = `<img src=x onerror="window.pwned.push('title')">`;
      const artist = `<script>window.pwned.push('artist')</script>`;
      const deckName = `<b onmouseover="window.pwned.push('deck')">Deck</b>`;
      const quotedLink = `https://example.test/a"onerror="window.pwned.push('qr')"'x'`;
      const hostileDeckPicture = `data:image/png;base64,AAAA') no-repeat; background: url('https://evil.example/deck`;
      const quotedDeckPicture = `data:image/png;base64,AAAA"); background-image: url("https://evil.example/quoted`;
      const id = `"]<x>`;
      await applySettings(harness, page, { animation: 'none' });
      await harness.broadcastDecks([
        { id: 'd1', name: deckName, type: 'vinyl', image: hostileDeckPicture },
        { id: 'd2', name: 'Quoted', type: 'cd', image: quotedDeckPicture },
        { id: 'd3', name: 'Script', type: 'cd', image: `javascript:window.pwned.push('deck picture')` },
      ]);
      await showTracks(page, [
        track(id, { title, artist, deckName, image: `javascript:window.pwned.push('image')`, qrCodeUrl: quotedLink }),
        track('path', { deckName: 'Quoted', image: '/etc/passwd' }),
        track('relative', { deckName: 'Script', image: 'pictures/cover.jpg' }),
        track('vb', { deckName: 'Script', image: 'JAVASCRIPT:alert(1)' }),
      ]);
      // Whatever the page was given has loaded or failed, and any handler of it has run.
      await waitFor(page, () => Array.from(document.images).every((image) => image.complete));
      const result = await page.evaluate(() => {
        const cards = Array.from(document.querySelectorAll<HTMLElement>('.track'));
        return {
          ids: cards.map((card) => card.dataset.id),
          titles: cards.map((card) => card.querySelector('.track-title')!.textContent),
          artists: cards.map((card) => card.querySelector('.track-artist')!.textContent),
          elementChildren: cards.map((card) => card.querySelector('.track-text')!.querySelectorAll('*').length),
          pictures: cards.map((card) => card.querySelectorAll('.image').length),
          badgeNames: cards.map((card) => card.querySelector('.deck-badge-name')!.textContent),
          icons: cards.map((card) => {
            const icon = card.querySelector<HTMLElement>('.deck-badge-icon');
            return icon ? { mask: icon.style.getPropertyValue('mask-image'), background: icon.style.background } : null;
          }),
          qr: Array.from(document.querySelectorAll('.qr-code img')).map((image) => ({
            src: image.getAttribute('src'),
            attributes: image.getAttributeNames().sort(),
          })),
          scripts: document.scripts.length,
          images: document.images.length,
          pwned: (window as unknown as { pwned: string[] }).pwned,
        };
      });
      expect(result.ids).toEqual([`"]<x>`, 'path', 'relative', 'vb']);
      expect(result.titles).toEqual([title, 'Title path', 'Title relative', 'Title vb']);
      expect(result.artists[0]).toBe(artist);
      expect(result.elementChildren).toEqual([2, 2, 2, 2]);
      expect(result.pictures).toEqual([0, 0, 0, 0]);
      expect(result.badgeNames).toEqual([deckName, 'Quoted', 'Script', 'Script']);
      // The whole picture text stays one url() value: nothing escapes into other declarations.
      expect(result.icons[0]).toEqual({ mask: expect.stringMatching(/^url\(".*evil\.example\/deck"\)$/), background: '' });
      expect(result.icons[1]).toEqual({ mask: expect.stringMatching(/^url\(".*evil\.example\/quoted"\)$/), background: '' });
      expect(result.icons.slice(2)).toEqual([null, null]);
      expect(result.qr).toEqual([
        {
          src: `${QR_SERVICE_ORIGIN}/v1/create-qr-code/?size=200x200&data=${encodeURIComponent(quotedLink)}`,
          attributes: ['alt', 'src'],
        },
      ]);
      expect(result.scripts).toBe(2);
      expect(result.images).toBe(1);
      expect(result.pwned).toEqual([]);
      expect(httpsRequests.filter((url) => !url.startsWith(QR_SERVICE_ORIGIN + '/'))).toEqual([]);

      // The card with the odd id still leaves when its track stops.
      await showTracks(page, [track('path', { deckName: 'Quoted', image: '/etc/passwd' })]);
    });
  });
});
