// Shared by the browser tests: Debian's Chromium through playwright-core, and a loopback
// server for the built interface.
import { createServer } from 'node:http';
import { existsSync, readFileSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { AddressInfo } from 'node:net';
import { chromium, type Browser } from 'playwright-core';

// The flags keep Chromium off the network: this machine reaches no outside host.
export function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
}

// From the module's own address, so bench scripts can load this file through Vite's module runner too.
const repoRoot = fileURLToPath(new URL('../..', import.meta.url));
const distDir = join(repoRoot, 'frontend', 'dist');

interface SecurityPolicy {
  qrCodeServiceOrigin: string;
  csp: string[][];
}

/** The window's content security policy, from the same file the shell is built from. */
export function windowPolicy(): string {
  const policy = JSON.parse(readFileSync(join(repoRoot, 'shell-config', 'security.json'), 'utf8')) as SecurityPolicy;
  return policy.csp
    .map((directive) => directive.map((part) => (part === '$QR_CODE_SERVICE_ORIGIN' ? policy.qrCodeServiceOrigin : part)).join(' '))
    .join('; ');
}
const contentTypes: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
};

export interface DistServer {
  origin: string;
  close(): Promise<void>;
}

// Serves frontend/dist from the root of a loopback origin the way the window's page scheme
// does, with the window's content security policy: an unknown path is answered with /index.html. `onMissing` hears every file path
// (one with an extension) that was not in the bundle.
export async function serveBuiltInterface(onMissing?: (path: string) => void): Promise<DistServer> {
  if (!existsSync(join(distDir, 'index.html'))) throw new Error(`Build the interface first: ${distDir} has no index.html`);
  const policy = windowPolicy();
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    let file = join(distDir, path);
    if (!file.startsWith(distDir) || !existsSync(file) || path.endsWith('/')) {
      if (extname(path)) onMissing?.(path);
      file = join(distDir, 'index.html');
    }
    res.writeHead(200, {
      'Content-Type': contentTypes[extname(file)] ?? 'application/octet-stream',
      'Content-Security-Policy': policy,
    });
    res.end(readFileSync(file));
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}
