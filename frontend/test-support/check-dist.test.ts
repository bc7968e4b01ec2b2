import { describe, expect, it } from 'vitest';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { FAKE_BRIDGE_MARKER } from './fake-bridge';

const script = join(__dirname, '..', 'scripts', 'check-dist.mjs');

describe('the build output check', () => {
  it.each([
    ['a clean build passes', 'export const x = 1;', 0],
    ['a build carrying the fake bridge fails', `const marker = "${FAKE_BRIDGE_MARKER}";`, 1],
  ])('%s', (_name, script_text, status) => {
    const dir = mkdtempSync(join(tmpdir(), 'tkm-dist-'));
    try {
      mkdirSync(join(dir, 'assets'));
      writeFileSync(join(dir, 'index.html'), '<!doctype html><div id="app"></div>');
      writeFileSync(join(dir, 'assets', 'index.js'), script_text);
      const run = spawnSync(process.execPath, [script, dir], { encoding: 'utf8' });
      expect(run.status).toBe(status);
      if (status) expect(run.stderr).toContain(join('assets', 'index.js'));
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
