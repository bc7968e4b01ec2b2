// The built interface on a loopback origin and Debian's Chromium, for the browser tests of
// one file: both are started before its tests and closed after them.
import { afterAll, beforeAll } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchBrowser, serveBuiltInterface, type DistServer } from './browser';

export interface BuiltInterfaceInChromium {
  readonly dist: DistServer;
  readonly browser: Browser;
}

/** `onMissing` hears every file path the pages asked for that is not in the bundle. */
export function builtInterfaceInChromium(onMissing?: (path: string) => void): BuiltInterfaceInChromium {
  let dist: DistServer | undefined;
  let browser: Browser | undefined;
  beforeAll(async () => {
    dist = await serveBuiltInterface(onMissing);
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
    await dist?.close();
  });
  return {
    get dist() {
      return dist!;
    },
    get browser() {
      return browser!;
    },
  };
}
