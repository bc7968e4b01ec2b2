import { defineConfig } from 'vitest/config';

// Browser and peer tests that drive the real native programs (overlay server
// harness, the window under Xvfb). They expect `build/` to be built.
export default defineConfig({
  test: {
    include: ['tests/**/*.test.ts'],
    exclude: ['**/node_modules/**'],
    passWithNoTests: true,
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
