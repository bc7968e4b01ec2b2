// What the benches that serve the built interface to headless Chromium share: the window's
// content security policy, as the program sends it, and each asset's content type.
import { readFileSync } from 'node:fs';
import { extname, join } from 'node:path';

const root = join(import.meta.dirname, '..');
const policyFile = JSON.parse(readFileSync(join(root, 'shell-config', 'security.json'), 'utf8'));

export const pagePolicy = policyFile.csp
  .map((d) => d.map((p) => (p === '$QR_CODE_SERVICE_ORIGIN' ? policyFile.qrCodeServiceOrigin : p)).join(' '))
  .join('; ');

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.svg': 'image/svg+xml', '.woff2': 'font/woff2', '.jpg': 'image/jpeg' };

/** The headers an asset of the built interface is served with. */
export const assetHeaders = (file) => ({ 'Content-Type': types[extname(file)] ?? 'application/octet-stream', 'Content-Security-Policy': pagePolicy });
