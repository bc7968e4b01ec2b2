// Fails the build when test-only code (the fake bridge) reached the shipped files, or when
// a component's style reached the whole document.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { documentStyleFaults, linkedStylesheets } from './document-styles.mjs';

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

const linked = new Set(linkedStylesheets(readFileSync(join(dist, 'index.html'), 'utf8')));
const sheets = [...files(dist)]
  .filter((path) => path.endsWith('.css'))
  .map((path) => {
    const name = relative(dist, path).split('\\').join('/');
    return { name, css: readFileSync(path, 'utf8'), global: linked.has(name) };
  });
if (!sheets.some((sheet) => sheet.global)) {
  console.error('dist/index.html links no stylesheet');
  process.exit(1);
}
const faults = documentStyleFaults(sheets);
if (faults.length > 0) {
  console.error(`Styles that reach the whole document:\n  ${faults.join('\n  ')}`);
  process.exit(1);
}
console.log('dist checked: no test-only code, no component style on the document');
