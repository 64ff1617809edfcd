/// <reference types="vitest/config" />
import { readFileSync } from 'node:fs';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { buildEmojiCatalog } from './scripts/emoji-catalog.mjs';

const EMOJI_DATA_ID = 'virtual:emoji-catalog';

// The emoji catalogue is generated from the installed data packages whenever a build or a test
// server first asks for it; nothing generated is kept in the source tree.
function emojiCatalogData() {
  let source: string | null = null;
  return {
    name: 'varnela-emoji-catalog',
    resolveId: (id: string) => (id === EMOJI_DATA_ID ? `\0${EMOJI_DATA_ID}` : null),
    load(id: string) {
      if (id !== `\0${EMOJI_DATA_ID}`) return null;
      source ??= `export default ${JSON.stringify(buildEmojiCatalog())};`;
      return source;
    },
  };
}

// A text table read as its JSON text (`?raw`) is given without the file's indentation: the page
// keeps the text and parses only the languages it shows.
function compactTextTables() {
  return {
    name: 'varnela-compact-text-tables',
    enforce: 'pre' as const,
    load(id: string) {
      const [file, query] = id.split('?');
      if (query !== 'raw' || !/\/i18n\/locales\/[a-z]+\.json$/.test(file)) return null;
      return `export default ${JSON.stringify(JSON.stringify(JSON.parse(readFileSync(file, 'utf8'))))};`;
    },
  };
}

// One page, one stylesheet and scripts: the entry `index`, each window's root (the router loads
// the one its window shows), the modules loaded on first use (`app`, see app/lazy.ts;
// `emoji-catalog`, see conversations/emojiCatalogModule.ts; `updater`) and the scripts these share. Fonts and tones are emitted
// as files of their own, never inlined, because the native side embeds the whole output folder.
// `vite build --mode test-build` makes the bundle of the test build of the shell, in dist-test/:
// the same pages with the handles the real-binary tests read; dist/ never carries them.
export default defineConfig(({ mode }) => ({
  plugins: [react(), emojiCatalogData(), compactTextTables()],
  base: '/',
  build: {
    outDir: mode === 'test-build' ? 'dist-test' : 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    rolldownOptions: {
      // The call feature's face only names what lives elsewhere, so a call window that takes its
      // window parts from it does not load main's signalling with the conversation,
      // realtime and cache layers beneath it (every module an index names would otherwise count
      // as run by importing the face).
      treeshake: {
        moduleSideEffects: [{ test: /\/features\/calls\/index\.ts$/, sideEffects: false }],
      },
      // The modules fetched on first use are inputs of their own too, so they stay scripts of
      // their own while nothing on the page has asked for them yet. The updater module is not:
      // as an input it would share the platform modules through a fifth script; as a module
      // that features/updates imports on first use it is a script of its own all the same.
      input: {
        index: 'index.html',
        'emoji-catalog': 'conversations/emoji-catalog.ts',
      },
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        // The single stylesheet carries the entry's name, like its script.
        assetFileNames: ({ names }) =>
          names.includes('style.css') ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['**/*.test.ts', '**/*.test.tsx'],
    exclude: ['node_modules/**', 'dist/**', 'dist-test/**', 'tests/e2e/**'],
    // Generous limits: on a loaded machine jsdom and the first transform of a large module take
    // seconds, and a timed-out test says nothing about the code under test.
    testTimeout: 20_000,
    hookTimeout: 30_000,
  },
}));
