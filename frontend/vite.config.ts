import { defineConfig, type Plugin } from 'vitest/config';
import vue from '@vitejs/plugin-vue';
import security from '../shell-config/security.json' with { type: 'json' };

// The entry (src/main.ts) only waits for the frame index.html paints, then imports the
// interface (src/app.ts). This lets the page fetch and compile that chunk and the chunks
// it imports while the frame is being painted, instead of only once the import runs.
function preloadInterface(): Plugin {
  return {
    name: 'tracklume-preload-interface',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, { bundle }) {
        if (!bundle) return;
        const chunks = Object.values(bundle).flatMap((c) => (c.type === 'chunk' ? [c] : []));
        const root = chunks.find((c) => c.facadeModuleId?.endsWith('/src/app.ts'));
        if (!root) throw new Error('the interface chunk (src/app.ts) is missing from the build');
        const files = new Set<string>();
        const visit = (fileName: string): void => {
          const chunk = chunks.find((c) => c.fileName === fileName);
          if (!chunk || chunk.isEntry || files.has(fileName)) return;
          files.add(fileName);
          chunk.imports.forEach(visit);
        };
        visit(root.fileName);
        return [...files].map((file) => ({
          tag: 'link',
          attrs: { rel: 'modulepreload', crossorigin: true, href: `/${file}` },
          injectTo: 'head' as const,
        }));
      },
    },
  };
}

// The shell serves dist/ from the origin tracklume://localhost/ with index.html at
// the root, so every asset is addressed by an absolute path from "/".
export default defineConfig({
  base: '/',
  // Every component is written with <script setup>: the Options API support is dead weight
  // in the bundle that the interface parses and runs at start.
  plugins: [vue({ features: { optionsAPI: false } }), preloadInterface()],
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
