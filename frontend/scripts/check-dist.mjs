// Fails the build when test-only code (the fake bridge) reached the shipped files.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const MARKER = 'TRACKLUME_FAKE_BRIDGE_';
const dist = process.argv[2] ?? fileURLToPath(new URL('../dist', import.meta.url));

function* files(dir) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) yield* files(path);
    else yield path;
  }
}

const offenders = [...files(dist)].filter((path) => readFileSync(path).includes(MARKER));
if (offenders.length > 0) {
  console.error(`Test-only bridge found in the build output:\n  ${offenders.join('\n  ')}`);
  process.exit(1);
}
if (!statSync(join(dist, 'index.html')).isFile()) {
  console.error('dist/index.html is missing');
  process.exit(1);
}
console.log('dist checked: no test-only code');
