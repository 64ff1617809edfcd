// Benchmarks of the web side (bench/ beside the native ones): run with `npm run bench`.
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

const repo = fileURLToPath(new URL('..', import.meta.url));

export default defineConfig({
  server: { fs: { allow: [repo] } },
  test: {
    environment: 'jsdom',
    globals: true,
    dir: repo,
    include: ['bench/**/*.bench.ts'],
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
