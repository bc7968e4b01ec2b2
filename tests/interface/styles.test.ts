import { beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import type { Page } from 'playwright-core';
import { builtInterfaceInChromium } from '../support/built-interface';

// The built interface in real Chromium, served from the root of a loopback origin
// the way the shell serves it (unknown paths fall back to /index.html).

const missing: string[] = [];
const chromium = builtInterfaceInChromium((path) => missing.push(path));
let page: Page;
let origin: string;

beforeAll(async () => {
  origin = chromium.dist.origin;
  page = await chromium.browser.newPage();
  await page.goto(`${origin}/`);
  await page.waitForSelector('#app > *');
});

async function token(name: string): Promise<string> {
  return page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);
}

async function setTheme(theme: string | null): Promise<void> {
  await page.evaluate((t) => {
    if (t === null) document.documentElement.removeAttribute('data-theme');
    else document.documentElement.setAttribute('data-theme', t);
  }, theme);
}

async function addButton(id: string, className: string, disabled: boolean): Promise<void> {
  await page.evaluate(
    ([i, c, d]) => {
      const button = document.createElement('button');
      button.id = i as string;
      button.className = c as string;
      button.disabled = d as boolean;
      button.textContent = 'Button';
      button.style.transition = 'none';
      // Above the sidebar fixed over the window's left edge and any start-up dialog.
      button.style.position = 'relative';
      button.style.zIndex = '1000';
      document.body.append(button);
    },
    [id, className, disabled] as const,
  );
}

const style = (selector: string, property: string) =>
  page.$eval(selector, (el, p) => getComputedStyle(el).getPropertyValue(p as string), property);

describe('the built interface in Chromium', () => {
  it('mounts from absolute asset paths at the origin root', async () => {
    expect(await page.title()).toBe('Tracklume');
    expect(await page.getAttribute('html', 'lang')).toBe('fr');
  });

  it.each([
    [null, '--color-bg', '#0a0a0f'],
    ['dark', '--color-primary', '#0ea5e9'],
    ['light', '--color-bg', '#f8fafc'],
    ['light', '--color-primary', '#0284c7'],
    ['light', '--radius', '.75rem'],
    ['light', '--radius-sm', '.5rem'],
    ['light', '--transition', 'all .2s ease'],
  ])('with data-theme %s, %s is %s', async (theme, name, value) => {
    await setTheme(theme);
    expect((await token(name)).replace(/0\./g, '.')).toBe(value);
    await setTheme(null);
  });

  it('paints dark before any theme is set, light when asked', async () => {
    await setTheme(null);
    expect(await style('body', 'background-color')).toBe('rgb(10, 10, 15)');
    expect(await style('html', 'color-scheme')).toBe('dark');
    await setTheme('light');
    expect(await style('body', 'background-color')).toBe('rgb(248, 250, 252)');
    expect(await style('html', 'color-scheme')).toBe('light');
    await setTheme(null);
  });

  it.each([
    ['dark', ['rgb(58, 58, 74)', 'rgb(37, 37, 50)', 'rgb(26, 26, 36)']],
    ['light', ['rgb(241, 245, 249)', 'rgb(226, 232, 240)', 'rgb(203, 213, 225)']],
  ])('a secondary button in the %s theme has its three-stop gradient', async (theme, stops) => {
    await setTheme(theme);
    await addButton(`secondary-${theme}`, 'secondary', false);
    const image = await style(`#secondary-${theme}`, 'background-image');
    expect(image.match(/rgb\([^)]*\)/g)).toEqual(stops);
    await setTheme(null);
  });

  it('a disabled plain button neither lifts nor casts a shadow when hovered; a disabled secondary one keeps its hover look', async () => {
    await addButton('plain-disabled', '', true);
    await page.hover('#plain-disabled', { force: true });
    expect([await style('#plain-disabled', 'transform'), await style('#plain-disabled', 'box-shadow'), await style('#plain-disabled', 'opacity')]).toEqual([
      'none',
      'none',
      '0.4',
    ]);
    await addButton('secondary-disabled', 'secondary', true);
    await page.hover('#secondary-disabled', { force: true });
    expect(await style('#secondary-disabled', 'transform')).toBe('none');
    expect((await style('#secondary-disabled', 'background-image')).match(/rgb\([^)]*\)/g)).toEqual([
      'rgb(74, 74, 90)',
      'rgb(50, 50, 66)',
      'rgb(37, 37, 50)',
    ]);
    expect(await style('#secondary-disabled', 'box-shadow')).toContain('rgba(100, 100, 120, 0.3)');
  });

  it.each([
    ['a plain button', '', false, 'matrix(1, 0, 0, 1, 0, 2)', 'inset'],
    ['a disabled plain button', '', true, 'none', 'none'],
  ])('%s while pressed', async (_name, className, disabled, transform, shadow) => {
    const id = `pressed-${disabled ? 'disabled' : 'enabled'}`;
    await addButton(id, className, disabled);
    const box = (await page.locator(`#${id}`).boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    try {
      expect(await style(`#${id}`, 'transform')).toBe(transform);
      expect(await style(`#${id}`, 'box-shadow')).toContain(shadow);
    } finally {
      await page.mouse.up();
    }
  });

  // The window's engine asks the system for each family of the list it meets, and a
  // family the system lacks costs a lookup before the first paint.
  it("names in the body's font list only the display face, families this system has, and a generic family last", async () => {
    const families = (await page.evaluate(() => getComputedStyle(document.body).fontFamily))
      .split(',')
      .map((name) => name.trim().replace(/^["']|["']$/g, ''));
    const installed = new Set(
      execFileSync('fc-list', [':', 'family'], { encoding: 'utf8' })
        .split('\n')
        .flatMap((line) => line.split(','))
        .map((name) => name.trim()),
    );
    const generic = ['serif', 'sans-serif', 'monospace', 'system-ui'];
    expect(families.at(-1)).toBe('sans-serif');
    expect(families[0]).toBe('Olney');
    expect(families.slice(1, -1).filter((name) => !installed.has(name) && !generic.includes(name))).toEqual([]);
  });

  it('loads the display face and the pictures the stylesheet and stores name', async () => {
    const fontLoaded = await page.evaluate(async () => {
      const faces = await document.fonts.load('300 16px Olney');
      return faces.length > 0 && document.fonts.check('300 16px Olney');
    });
    expect(fontLoaded).toBe(true);
    const pictures = [
      'flag-fr.svg', 'flag-gb.svg', 'flag-es.svg', 'flag-jp.svg', 'vinyl.png', 'cd.png', 'controller.png', 'computer.png',
      'chevron.png', 'list.png', 'setting.png', 'play.png', 'info.png', 'TKM_logo.png', 'TKM_logo_T.png', 'TKM_logo_KM.png',
      'documentation.png', 'discord.svg', 'instagram.svg', 'donation.png', 'warning.png',
    ];
    const widths = await page.evaluate(
      (names) =>
        Promise.all(
          names.map(
            (name) =>
              new Promise<number>((resolve) => {
                const img = new Image();
                img.onload = () => resolve(img.naturalWidth);
                img.onerror = () => resolve(0);
                img.src = `/images/${name}`;
              }),
          ),
        ),
      pictures,
    );
    expect(Object.fromEntries(pictures.map((p, i) => [p, widths[i] > 0]))).toEqual(Object.fromEntries(pictures.map((p) => [p, true])));
    expect(missing).toEqual([]);
  });
});
