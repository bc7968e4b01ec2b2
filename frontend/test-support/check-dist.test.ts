import { describe, expect, it } from 'vitest';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { FAKE_BRIDGE_MARKER } from './fake-bridge';

const script = join(__dirname, '..', 'scripts', 'check-dist.mjs');

const GLOBAL_CSS = ':root{color-scheme:dark;--color-bg:#0a0a0f}body{background:var(--color-bg)}';
const VIEW_CSS = '.btn-summary[data-v-1]{color:#889}';

describe('the build output check', () => {
  it.each([
    ['a clean build passes', 'export const x = 1;', VIEW_CSS, 0, ''],
    ['a build carrying the fake bridge fails', `const marker = "${FAKE_BRIDGE_MARKER}";`, VIEW_CSS, 1, join('assets', 'index.js')],
    [
      "a build whose view styles the whole document in one theme fails",
      'export const x = 1;',
      `${VIEW_CSS}[data-theme=light]{filter:brightness(.3)}`,
      1,
      'assets/PlaylistView.css: "[data-theme=light]"',
    ],
  ])('%s', (_name, script_text, viewCss, status, named) => {
    const dir = mkdtempSync(join(tmpdir(), 'tkm-dist-'));
    try {
      mkdirSync(join(dir, 'assets'));
      writeFileSync(join(dir, 'index.html'), '<!doctype html><link rel="stylesheet" href="/assets/index.css"><div id="app"></div>');
      writeFileSync(join(dir, 'assets', 'index.js'), script_text);
      writeFileSync(join(dir, 'assets', 'index.css'), GLOBAL_CSS);
      writeFileSync(join(dir, 'assets', 'PlaylistView.css'), viewCss);
      const run = spawnSync(process.execPath, [script, dir], { encoding: 'utf8' });
      expect(run.status).toBe(status);
      if (status) expect(run.stderr).toContain(named);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
