import { defineConfig } from 'vitest/config';

// Browser and peer tests that drive the real native programs (overlay server
// harness, the window under Xvfb). They expect `build/` to be built.
//
// Files that bind only ports the system gives (port 0) run side by side. The two
// overlay page files serve on fixed lists of ports, and the reconnect test frees
// its port and binds it again; they run one at a time, after the others, so that
// no other file's sockets can take those ports meanwhile.
const fixedPorts = ['tests/services/websocket/overlay-page.test.ts', 'tests/services/websocket/overlay-page-timing.test.ts'];

const shared = {
  exclude: ['**/node_modules/**'],
  passWithNoTests: true,
  testTimeout: 60_000,
  hookTimeout: 60_000,
};

export default defineConfig({
  test: {
    projects: [
      {
        test: {
          ...shared,
          name: 'any-port',
          include: ['tests/**/*.test.ts'],
          exclude: [...shared.exclude, ...fixedPorts],
          sequence: { groupOrder: 0 },
        },
      },
      {
        test: {
          ...shared,
          name: 'fixed-ports',
          include: fixedPorts,
          fileParallelism: false,
          sequence: { groupOrder: 1 },
        },
      },
    ],
  },
});
