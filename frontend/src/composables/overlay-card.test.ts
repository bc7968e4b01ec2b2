import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { flushPromises } from '@vue/test-utils';
import security from '../../../shell-config/security.json';
import {
  cssFontFamily,
  fontFormatFor,
  loadCustomFontFace,
  QR_SERVICE_ORIGIN,
  qrCodeAddress,
  removeFontFace,
  toRgba,
} from './overlay-card';
import { useConfigStore } from '../stores/config';
import { installFakeBridge, type FakeBridge } from '../../test-support/fake-bridge';

describe('the helpers of the overlay card', () => {
  it.each([
    ['', 'sans-serif'],
    [undefined, 'sans-serif'],
    [null, 'sans-serif'],
    ['custom:Neon_Nights-Bold.ttf', "'Neon Nights Bold'"],
    ['custom:my-font_bold.otf', "'my font bold'"],
    ["custom:Rock'n'Roll.woff2", "'RocknRoll'"],
    ['custom:Plain', "'Plain'"],
    ['custom:a.b.ttf', "'a.b'"],
    ['custom:x;}{\\.ttf', "'x'"],
    ['Times New Roman', "'Times New Roman'"],
    ['serif', 'serif'],
    ['Arial', 'Arial'],
  ])('cssFontFamily(%j) is %s', (value, expected) => {
    expect(cssFontFamily(value)).toBe(expected);
  });

  it.each([
    ['a.ttf', 'truetype'],
    ['A.OTF', 'opentype'],
    ['a.woff', 'woff'],
    ['a.woff2', 'woff2'],
    ['Plain', 'truetype'],
    ['notes.txt', 'truetype'],
    ['a.constructor', 'truetype'],
  ])('fontFormatFor(%s) is %s', (filename, expected) => {
    expect(fontFormatFor(filename)).toBe(expected);
  });

  it.each([
    ['#000000', 70, 'rgba(0, 0, 0, 0.7)'],
    ['#ff8800', 0, 'rgba(255, 136, 0, 0)'],
    ['#FF8800', 100, 'rgba(255, 136, 0, 1)'],
    ['#123456', 33, 'rgba(18, 52, 86, 0.33)'],
    ['transparent', 70, 'transparent'],
    ['#fff', 50, '#fff'],
  ])('toRgba(%s, %d) is %s', (colour, opacity, expected) => {
    expect(toRgba(colour, opacity)).toBe(expected);
  });

  it('the QR address keeps the whole track address inside "data"', () => {
    const link = 'https://www.example.com/search?q=deep house&sort=new#top';
    const address = qrCodeAddress(link)!;
    expect(address).toBe(
      `${QR_SERVICE_ORIGIN}/v1/create-qr-code/?size=200x200&data=https%3A%2F%2Fwww.example.com%2Fsearch%3Fq%3Ddeep%20house%26sort%3Dnew%23top`,
    );
    expect(new URL(address).searchParams.get('data')).toBe(link);
    expect(qrCodeAddress('')).toBeNull();
    expect(qrCodeAddress(undefined)).toBeNull();
    // A lone surrogate does not throw.
    expect(qrCodeAddress('https://x.example/\ud800')).toMatch(/data=https%3A%2F%2Fx.example%2F%EF%BF%BD$/);
  });

  it("takes the QR service's origin from the window's policy, whose img-src admits it", () => {
    expect(QR_SERVICE_ORIGIN).toBe(security.qrCodeServiceOrigin);
    const imgSrc = security.csp.find(([directive]) => directive === 'img-src')!;
    expect(imgSrc).toContain('$QR_CODE_SERVICE_ORIGIN');
    expect(new URL(QR_SERVICE_ORIGIN).origin).toBe(QR_SERVICE_ORIGIN);
  });
});

describe('font faces of imported fonts', () => {
  let bridge: FakeBridge;
  let answers: Map<string, string | (() => Promise<string>)>;

  beforeEach(() => {
    setActivePinia(createPinia());
    bridge = installFakeBridge();
    answers = new Map([
      ['Neon_Nights-Bold.ttf', 'data:font/ttf;base64,AAEAAA=='],
      ['Thin.otf', 'data:font/otf;base64,T1RUTw=='],
    ]);
    bridge.handle('get_font_base64', (args: Record<string, unknown>) => {
      const answer = answers.get(String(args.filename));
      if (answer === undefined) throw 'Font file does not exist';
      return typeof answer === 'function' ? answer() : answer;
    });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
  });

  afterEach(() => {
    for (const name of ['Neon_Nights-Bold.ttf', 'Thin.otf', 'Gone.ttf', 'Odd.ttf']) removeFontFace(name);
    bridge.uninstall();
  });

  const faces = () => [...document.head.querySelectorAll('style[data-font-file]')].map((s) => s.textContent);
  const reads = () => bridge.callsOf('get_font_base64').map((a) => a.filename);

  it('adds one face per font for the page, whoever asks and however often', async () => {
    await Promise.all([
      loadCustomFontFace('custom:Neon_Nights-Bold.ttf'),
      loadCustomFontFace('custom:Neon_Nights-Bold.ttf'),
      loadCustomFontFace('custom:Thin.otf'),
      loadCustomFontFace('serif'),
      loadCustomFontFace(''),
    ]);
    await loadCustomFontFace('custom:Neon_Nights-Bold.ttf');
    expect(faces()).toEqual([
      "@font-face { font-family: 'Neon Nights Bold'; src: url('data:font/ttf;base64,AAEAAA==') format('truetype'); font-weight: normal; font-style: normal; }",
      "@font-face { font-family: 'Thin'; src: url('data:font/otf;base64,T1RUTw==') format('opentype'); font-weight: normal; font-style: normal; }",
    ]);
    expect(reads()).toEqual(['Neon_Nights-Bold.ttf', 'Thin.otf']);
  });

  it('a face removed goes from the page and is made again from fresh data when asked', async () => {
    await loadCustomFontFace('custom:Thin.otf');
    removeFontFace('Thin.otf');
    expect(faces()).toEqual([]);
    answers.set('Thin.otf', 'data:font/otf;base64,TkVX');
    bridge.handle('import_font', { name: 'Thin', filename: 'Thin.otf' });
    await useConfigStore().importFont('/home/dj/Thin.otf');
    await loadCustomFontFace('custom:Thin.otf');
    expect(faces()).toEqual([expect.stringContaining("url('data:font/otf;base64,TkVX')")]);
  });

  it('a face removed while its data is on the way is not added when the data arrives', async () => {
    let arrive!: (value: string) => void;
    answers.set('Thin.otf', () => new Promise((resolve) => (arrive = resolve)));
    const loading = loadCustomFontFace('custom:Thin.otf');
    await flushPromises();
    removeFontFace('Thin.otf');
    arrive('data:font/otf;base64,T0xE');
    await loading;
    expect(faces()).toEqual([]);
  });

  it('a font whose data does not come, or is not a data address, gets no face and is tried again', async () => {
    await loadCustomFontFace('custom:Gone.ttf');
    answers.set('Odd.ttf', "data:font/ttf;base64,AA=='); } body { display: none; } @x{");
    await loadCustomFontFace('custom:Odd.ttf');
    expect(faces()).toEqual([]);
    answers.set('Gone.ttf', 'data:font/ttf;base64,R29uZQ==');
    await loadCustomFontFace('custom:Gone.ttf');
    expect(faces()).toHaveLength(1);
    expect(reads()).toEqual(['Gone.ttf', 'Odd.ttf', 'Gone.ttf']);
  });
});
