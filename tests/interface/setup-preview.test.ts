import { describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import type { BrowserContext, Page } from 'playwright-core';
import { builtInterfaceInChromium } from '../support/built-interface';
import { calls, emit, installPageBridge, type BridgeSetup } from '../support/page-bridge';
import { en } from '../../frontend/src/locales/en';
import { overlayControls } from '../../frontend/test-support/setup-controls';

// The setup view and the overlay preview of the built interface in real Chromium, under
// the window's security policy, with a stand-in for the shell's bridge.

// A real font, so that the page can load and use its face.
const FONT_DATA_URL = `data:font/ttf;base64,${readFileSync('/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf').toString('base64')}`;
const FONT = { name: 'Neon Nights Bold', filename: 'Neon_Nights-Bold.ttf' };

const QR_SERVICE_ORIGIN = (JSON.parse(readFileSync(new URL('../../shell-config/security.json', import.meta.url), 'utf8')) as { qrCodeServiceOrigin: string })
  .qrCodeServiceOrigin;

const chromium = builtInterfaceInChromium();

function config(changes: Record<string, unknown> = {}, overlay: Record<string, unknown> = {}) {
  return {
    language: 'en',
    theme: 'dark',
    decks: [
      { id: 'deck-1', name: 'Vinyl 1', type: 'vinyl', order: 1 },
      { id: 'deck-2', name: 'Vinyl 2', type: 'vinyl', order: 2 },
    ],
    overlay: { backgroundColor: '#000000', textColor: '#ffffff', fontFamily: 'sans-serif', fontSize: 18, animation: 'fade', animationDuration: 500, elementSize: 60, showDeckBadge: true, showQrCode: true, showImage: true, ...overlay },
    websocketPort: 9876,
    recentPlaylists: [],
    sidebarCollapsed: false,
    autoSaveInterval: 30,
    ...changes,
  };
}

function answers(extra: Record<string, unknown> = {}): BridgeSetup {
  return {
    answers: {
      load_config: config(),
      load_autosave: null,
      list_fonts: [],
      get_ws_status: { ready: false, port: 9876, connected_clients: 0 },
      ...extra,
    },
  };
}

async function openAt(
  path: '/setup' | '/preview',
  setup: BridgeSetup,
  { qrServiceDown = false } = {},
): Promise<{ context: BrowserContext; page: Page }> {
  const context = await chromium.browser.newContext({ colorScheme: 'dark' });
  // The QR service out of reach, as on a stage without internet.
  if (qrServiceDown) await context.route(`${QR_SERVICE_ORIGIN}/**`, (route) => route.abort('internetdisconnected'));
  const page = await context.newPage();
  await page.addInitScript(installPageBridge, setup);
  // Every refusal of the window's policy is kept: the QR service's origin must be admitted.
  await page.addInitScript(() => {
    const w = window as unknown as { __violations: string[] };
    w.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => w.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  await page.goto(`${chromium.dist.origin}/`);
  await page.waitForSelector('.loading', { state: 'detached' });
  await page.locator(`a.nav-link[href="${path}"]`).click();
  await page.waitForSelector(path === '/setup' ? '.setup-view' : '.preview-view');
  return { context, page };
}

const visit = async (page: Page, path: string) => {
  await page.locator(`a.nav-link[href="${path}"]`).click();
  await page.waitForSelector(path === '/setup' ? '.setup-view' : path === '/preview' ? '.preview-view' : '.playlist-view');
};

// Sets a control the way the user's input does: a value and its input event, a select's
// change, a click on a check box.
function setControl(page: Page, selector: string, value: string | boolean) {
  return page.evaluate(
    ([sel, v]) => {
      const control = document.querySelector(sel) as HTMLInputElement | HTMLSelectElement;
      if (control instanceof HTMLInputElement && control.type === 'checkbox') {
        if (control.checked !== v) control.click();
        return;
      }
      control.value = String(v);
      control.dispatchEvent(new Event(control instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
    },
    [selector, value] as const,
  );
}

const broadcasts = async (page: Page, cmd: string) => (await calls(page)).filter((c) => c.cmd === cmd).map((c) => c.args);

// The page's stores, through the mounted application.
const inStores = <T>(page: Page, body: string) =>
  page.evaluate((code) => {
    const pinia = (document.querySelector('#app') as unknown as { __vue_app__: { config: { globalProperties: { $pinia: { _s: Map<string, unknown> } } } } }).__vue_app__.config
      .globalProperties.$pinia;
    return new Function('config', 'playlist', code)(pinia._s.get('config'), pinia._s.get('playlist')) as T;
  }, body);

describe('the setup view sends every change to the overlay', () => {
  it('each overlay control: broadcast_overlay_config with the new value; each deck edit: broadcast_decks_config', async () => {
    const { context, page } = await openAt('/setup', answers());
    try {
      await expect(page.locator('.page-title').textContent()).resolves.toBe(en.setup.title);
      await page.waitForFunction(() => (window as any).__pageBridge.calls.some((c: { cmd: string }) => c.cmd === 'list_fonts'));
      for (const [selector, value, key, expected] of overlayControls) {
        await setControl(page, selector, value);
        await expect
          .poll(async () => ((await broadcasts(page, 'broadcast_overlay_config')).at(-1)?.payload as Record<string, unknown> | undefined)?.[key], {
            message: selector,
          })
          .toEqual(expected);
      }

      const lastDecks = async () => (await broadcasts(page, 'broadcast_decks_config')).at(-1)?.decks as { name: string; type: string; image: string | null }[] | undefined;
      await page.locator('.add-deck-btn').click();
      await expect.poll(async () => (await lastDecks())?.map((d) => d.name)).toEqual(['Vinyl 1', 'Vinyl 2', 'Deck 3']);
      await page.locator('.deck-name-input').first().fill('Left turntable');
      await expect.poll(async () => (await lastDecks())?.[0].name).toBe('Left turntable');
      await setControl(page, '.deck-type-select', 'cd');
      await expect.poll(async () => (await lastDecks())?.[0]).toMatchObject({ type: 'cd', image: expect.stringMatching(/^data:image\/png;base64,/) });
      await page.locator('.deck-item .btn-danger').nth(1).click();
      await page.locator('.confirm-modal button.danger').click();
      await expect.poll(async () => (await lastDecks())?.map((d) => d.name)).toEqual(['Left turntable', 'Deck 3']);
      // The port, the language and the theme are not overlay settings: the first broadcast
      // after changing them is the one of the overlay change that follows.
      const before = (await calls(page)).filter((c) => c.cmd.startsWith('broadcast_')).length;
      await setControl(page, '.port-field', '9000');
      await setControl(page, '.theme-select', 'light');
      await inStores(page, `config.updateOverlay({ fontSize: 31 })`);
      await expect.poll(async () => ((await broadcasts(page, 'broadcast_overlay_config')).at(-1)?.payload as { fontSize?: number } | undefined)?.fontSize).toBe(31);
      const since = (await calls(page)).filter((c) => c.cmd.startsWith('broadcast_')).slice(before);
      expect(since.map((c) => [c.cmd, (c.args.payload as { fontSize?: number } | undefined)?.fontSize])).toEqual([['broadcast_overlay_config', 31]]);
      expect(await page.evaluate(() => (window as any).__violations)).toEqual([]);
    } finally {
      await context.close();
    }
  });

  it("a dragged opacity slider's last value goes out last", async () => {
    const { context, page } = await openAt('/setup', answers());
    try {
      const slider = page.locator('.opacity-slider');
      await slider.scrollIntoViewIfNeeded();
      const box = (await slider.boundingBox())!;
      const y = box.y + box.height / 2;
      await page.mouse.move(box.x + box.width / 2, y);
      await page.mouse.down();
      for (let step = 1; step <= 40; step += 1) await page.mouse.move(box.x + box.width / 2 - (step * box.width) / 80, y);
      await page.mouse.move(box.x + 2, y);
      await page.mouse.up();
      const final = Number(await slider.inputValue());
      expect(final).toBeLessThan(5);
      await expect.poll(async () => (await broadcasts(page, 'broadcast_overlay_config')).at(-1)?.payload).toMatchObject({ backgroundOpacity: final });
      // A later change goes out after every build still in flight: once it is out, nothing
      // sent between the final value and it may carry an older one.
      await inStores(page, `config.updateOverlay({ textColor: '#123456' })`);
      await expect.poll(async () => (await broadcasts(page, 'broadcast_overlay_config')).at(-1)?.payload).toMatchObject({ textColor: '#123456' });
      const sent = (await broadcasts(page, 'broadcast_overlay_config')).map((a) => (a.payload as { backgroundOpacity: number }).backgroundOpacity);
      expect(sent.slice(sent.indexOf(final))).toEqual(sent.slice(sent.indexOf(final)).map(() => final));
      await expect(page.locator('.bg-center label').nth(1).textContent()).resolves.toBe(`${en.setup.backgroundOpacity} (${final}%)`);
    } finally {
      await context.close();
    }
  });
});

describe('pictures that do not load', () => {
  // Every card's elements once each picture has loaded or failed, with the card's size.
  const settledCards = async (page: Page, selector: string) => {
    await page.waitForFunction((sel) => {
      const cards = document.querySelectorAll(sel);
      return cards.length > 0 && document.querySelectorAll(`${sel} .element.loading`).length === 0;
    }, selector);
    return page.locator(selector).evaluateAll((cards) =>
      cards.map((card) => ({
        elements: [...card.querySelectorAll('.element')].map((e) => [...e.classList].find((c) => c.startsWith('element-'))),
        size: [card.getBoundingClientRect().width, card.getBoundingClientRect().height],
        broken: [...card.querySelectorAll('img')].filter((img) => img.complete && img.naturalWidth === 0).length,
      })),
    );
  };

  it("the sample card leaves out the QR code when the service is out of reach, and lays out as without it", async () => {
    const { context, page } = await openAt('/setup', answers(), { qrServiceDown: true });
    try {
      const [sample] = await settledCards(page, '.preview-wrapper .overlay-track');
      expect(sample).toMatchObject({ elements: ['element-image', 'element-deck'], broken: 0 });
      await inStores(page, `config.updateOverlay({ showQrCode: false })`);
      await expect.poll(async () => (await settledCards(page, '.preview-wrapper .overlay-track'))[0].size).toEqual(sample.size);
    } finally {
      await context.close();
    }
  });

  it("the preview's cards leave out a broken picture and an unreachable QR code, and lay out as without them", async () => {
    const { context, page } = await openAt('/preview', answers({ load_config: config({}, { animation: 'none' }) }), { qrServiceDown: true });
    try {
      // Starts like a PNG, so it may be shown, but decodes to nothing.
      const brokenPng = `data:image/png;base64,${Buffer.from('\x89PNG\r\n\x1a\n not a picture after all', 'latin1').toString('base64')}`;
      await inStores(
        page,
        `for (const fields of [{ imageBase64: ${JSON.stringify(brokenPng)}, trackUrl: 'https://music.example/a' }, { imageUrl: 'https://pictures.example/b.jpg' }, {}]) {
           const track = playlist.addTrack('deck-1');
           playlist.updateTrack(track.id, { title: 'Same title', artist: 'Same artist', ...fields });
           playlist.startPlaying(track.id);
         }`,
      );
      await expect.poll(async () => (await settledCards(page, '.overlay-preview .overlay-track')).length).toBe(3);
      const cards = await settledCards(page, '.overlay-preview .overlay-track');
      expect(cards.map((card) => [card.elements, card.broken])).toEqual([
        [['element-deck'], 0],
        [['element-deck'], 0],
        [['element-deck'], 0],
      ]);
      expect(new Set(cards.map((card) => card.size.join('x'))).size).toBe(1);
    } finally {
      await context.close();
    }
  });
});

describe('custom fonts in the page', () => {
  it('an imported font is used by the sample card; five visits leave one face per font', async () => {
    const { context, page } = await openAt(
      '/setup',
      answers({ 'plugin:dialog|open': '/home/dj/fonts/Neon_Nights-Bold.ttf', import_font: FONT, get_font_base64: FONT_DATA_URL }),
    );
    try {
      await page.locator('.import-font-btn').click();
      await expect(page.locator('.font-item .font-name').textContent()).resolves.toBe(FONT.name);
      const dialogCall = (await calls(page)).find((c) => c.cmd === 'plugin:dialog|open');
      expect(dialogCall?.args).toEqual({ options: { filters: [{ name: 'Fonts', extensions: ['ttf', 'otf', 'woff', 'woff2'] }], multiple: false, directory: false } });

      await page.evaluate(() => (window as any).__pageBridge.answer('list_fonts', [{ name: 'Neon Nights Bold', filename: 'Neon_Nights-Bold.ttf' }]));
      await setControl(page, '.title-style .font-select', 'custom:Neon_Nights-Bold.ttf');
      await setControl(page, '.artist-style .font-select', 'custom:Neon_Nights-Bold.ttf');
      await expect
        .poll(() => page.evaluate(() => [...document.fonts].some((f) => f.family.replace(/["']/g, '') === 'Neon Nights Bold' && f.status === 'loaded')))
        .toBe(true);
      expect(await page.evaluate(() => document.fonts.check("18px 'Neon Nights Bold'"))).toBe(true);
      expect(await page.locator('.preview-wrapper .track-title').evaluate((el) => getComputedStyle(el).fontFamily)).toBe('"Neon Nights Bold"');

      // Start some playing tracks so that the preview draws cards too.
      await inStores(page, `playlist.addTrack('deck-1'); playlist.startPlaying(playlist.playlist.tracks[0].id);`);
      for (let i = 0; i < 5; i += 1) {
        await visit(page, '/preview');
        await page.waitForSelector('.overlay-preview .overlay-track');
        await visit(page, '/setup');
      }
      const faces = await page.evaluate(() => [...document.head.querySelectorAll('style')].filter((s) => s.textContent?.includes('@font-face')).length);
      expect(faces).toBe(1);
      // Title and artist on one font, five visits: the data was read once.
      expect((await calls(page)).filter((c) => c.cmd === 'get_font_base64')).toHaveLength(1);
      expect(await page.evaluate(() => (window as any).__violations)).toEqual([]);
    } finally {
      await context.close();
    }
  });
});

describe('the overlay preview', () => {
  it('shows the address on the bound port while the server is ready, the configured one while it is not', async () => {
    const { context, page } = await openAt('/preview', answers({ load_config: config({ websocketPort: 9000 }) }));
    try {
      const address = page.locator('.obs-url code');
      await expect(address.textContent()).resolves.toBe('http://localhost:9000/tkm');
      await expect(page.locator('.obs-url strong').textContent()).resolves.toBe(`${en.preview.obsUrl}:`);
      await expect(page.locator('.no-playing').textContent()).resolves.toBe(en.preview.noPlaying);
      await emit(page, 'ws:server-status', { port: 9877, connected_clients: 0 });
      await expect.poll(() => address.textContent()).toBe('http://localhost:9877/tkm');
    } finally {
      await context.close();
    }
  });

  const order = (page: Page) => page.locator('.tracks-container .track-title').allTextContents();

  it('stacks up as C, B, A at the bottom; aligns right; the minimum height follows the decks', async () => {
    const decks = ['deck-1', 'deck-2', 'deck-3'].map((id, i) => ({ id, name: `Deck ${i + 1}`, type: 'cd', order: i + 1 }));
    const { context, page } = await openAt('/preview', answers({ load_config: config({ decks }, { animation: 'none' }) }));
    try {
      await inStores(
        page,
        `for (const [title, deck] of [['A', 'deck-1'], ['B', 'deck-2'], ['C', 'deck-3']]) {
           const track = playlist.addTrack(deck);
           playlist.updateTrack(track.id, { title });
           playlist.startPlaying(track.id);
         }`,
      );
      await expect.poll(() => order(page)).toEqual(['A', 'B', 'C']);

      await inStores(page, `config.updateOverlay({ stackDirection: 'up', textAlign: 'right' })`);
      await expect.poll(() => order(page)).toEqual(['C', 'B', 'A']);
      const geometry = await page.evaluate(() => {
        const area = document.querySelector('.overlay-preview')!.getBoundingClientRect();
        const cards = [...document.querySelectorAll('.tracks-container .overlay-track')].map((c) => c.getBoundingClientRect());
        const text = getComputedStyle(document.querySelector('.tracks-container .track-text')!).textAlign;
        return { bottomGap: area.bottom - cards.at(-1)!.bottom, rightGap: area.right - cards[0].right, topGap: cards[0].top - area.top, text };
      });
      // Packed at the bottom, 1rem inside the area, at the right edge.
      expect(geometry.bottomGap).toBeCloseTo(16, 0);
      expect(geometry.rightGap).toBeCloseTo(16, 0);
      expect(geometry.topGap).toBeGreaterThan(16);
      expect(geometry.text).toBe('right');

      const minHeight = () => page.locator('.overlay-preview').evaluate((el) => [el.style.minHeight, getComputedStyle(el).minHeight]);
      expect(await minHeight()).toEqual(['366px', '366px']);
      await inStores(page, `config.setDecks([{ id: 'deck-1', name: 'One', type: 'cd', order: 1 }, { id: 'deck-2', name: 'Two', type: 'cd', order: 2 }])`);
      await expect.poll(minHeight).toEqual(['240px', '240px']);
      await inStores(page, `config.setDecks([{ id: 'deck-1', name: 'One', type: 'cd', order: 1 }])`);
      await expect.poll(minHeight).toEqual(['114px', '114px']);
      await inStores(page, `config.setDecks([])`);
      await expect.poll(minHeight).toEqual(['', '200px']);
    } finally {
      await context.close();
    }
  });

  it.each([
    ['fade', 'fade-enter-active', '2s', 'matrix(1, 0, 0, 1, 0, -10)'],
    ['slide', 'slide-enter-active', '2s', /^matrix\(1, 0, 0, 1, -\d+(\.\d+)?, 0\)$/],
    ['none', null, '0s', 'none'],
  ])('an entering card with the animation %s', async (animation, activeClass, duration, startTransform) => {
    const { context, page } = await openAt('/preview', answers({ load_config: config({}, { animation, animationDuration: 2000 }) }));
    try {
      await inStores(page, `const t = playlist.addTrack('deck-1'); playlist.startPlaying(t.id);`);
      await page.waitForSelector('.overlay-preview .overlay-track');
      const first = await page.locator('.overlay-preview .overlay-track').evaluate((el) => ({
        classes: [...el.classList],
        duration: getComputedStyle(el).transitionDuration,
      }));
      expect(first.duration).toBe(duration);
      if (activeClass) expect(first.classes).toContain(activeClass);
      else expect(first.classes.filter((c) => /^(fade|slide)-/.test(c))).toEqual([]);

      // A second card enters while the first stands: its transform starts from the "from" state.
      const transform = await inStores<string>(
        page,
        `const t = playlist.addTrack('deck-2'); playlist.startPlaying(t.id);
         return new Promise((resolve) => requestAnimationFrame(() => {
           const cards = document.querySelectorAll('.overlay-preview .overlay-track');
           resolve(getComputedStyle(cards[cards.length - 1]).transform);
         }));`,
      );
      if (typeof startTransform === 'string') expect(transform).toBe(startTransform);
      else expect(transform).toMatch(startTransform);
    } finally {
      await context.close();
    }
  });
});
