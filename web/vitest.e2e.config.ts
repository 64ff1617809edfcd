// Browser tests: Vitest in Node drives Debian's Chromium through playwright-core against the Vite
// dev server with the test backend.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/e2e/**/*.test.ts'],
    // A page's first load through the dev server transforms every module it imports: on a loaded
    // 2-core machine one test takes a minute and more, so the limits only catch what hangs.
    testTimeout: 180_000,
    hookTimeout: 180_000,
    fileParallelism: false,
  },
});
