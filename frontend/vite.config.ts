import { defineConfig } from 'vitest/config';
import vue from '@vitejs/plugin-vue';
import security from '../shell-config/security.json' with { type: 'json' };

// The shell serves dist/ from the origin tracklume://localhost/ with index.html at
// the root, so every asset is addressed by an absolute path from "/".
export default defineConfig({
  base: '/',
  // Every component is written with <script setup>: the Options API support is dead weight
  // in the bundle that the interface parses and runs at start.
  plugins: [vue({ features: { optionsAPI: false } })],
  // The QR image service is named once, in the window's security policy, whose img-src
  // must admit it; the interface takes its origin from there.
  define: { __QR_SERVICE_ORIGIN__: JSON.stringify(security.qrCodeServiceOrigin) },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // WebKitGTK preloads modules itself.
    modulePreload: { polyfill: false },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts', 'test-support/**/*.test.ts'],
    benchmark: { include: ['bench/**/*.bench.ts'] },
    restoreMocks: true,
    testTimeout: 10_000,
  },
});
