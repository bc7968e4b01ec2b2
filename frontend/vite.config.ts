import { defineConfig } from 'vitest/config';
import vue from '@vitejs/plugin-vue';

// The shell serves dist/ from the origin tracklume://localhost/ with index.html at
// the root, so every asset is addressed by an absolute path from "/".
export default defineConfig({
  base: '/',
  plugins: [vue()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts', 'test-support/**/*.test.ts'],
    benchmark: { include: ['bench/**/*.bench.ts'] },
    restoreMocks: true,
    testTimeout: 10_000,
  },
});
