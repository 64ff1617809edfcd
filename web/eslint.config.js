// Lint rules for the web interface. Texts from the server or other users reach the page only as
// text: no raw HTML sinks, in React or in the DOM. Imports point down the layers only, the folders
// that show a face (the features, the conversation layer, the store, the session, the realtime
// core) are reached through their index.ts and only for what it exports, features reach each
// other only as features/dependencies.json allows, the two halves of the calls feature (signal/,
// media/) stand apart on its shared/, test folders (testing/) stay out of the product, only
// web/cache/ calls the message-cache and media commands, and outside web/store/ the store changes
// only through its named actions.
import { readdirSync, readFileSync } from 'node:fs';
import tseslint from 'typescript-eslint';
import react from 'eslint-plugin-react';
import reactHooks from 'eslint-plugin-react-hooks';
import faces from './scripts/eslint-faces.js';

const htmlSinks = [
  {
    selector: "AssignmentExpression[left.type='MemberExpression'][left.property.name=/^(innerHTML|outerHTML)$/]",
    message: 'Write text with textContent or through React; HTML sinks are not allowed.',
  },
  {
    selector: 'CallExpression[callee.property.name=/^(insertAdjacentHTML|createContextualFragment)$/]',
    message: 'Write text with textContent or through React; HTML sinks are not allowed.',
  },
  {
    selector: "CallExpression[callee.object.name='document'][callee.property.name=/^(write|writeln)$/]",
    message: 'document.write is not allowed.',
  },
  {
    selector: "JSXOpeningElement[name.name='Trans']",
    message: 'Translated texts carry no markup; use t() and render the parts as text.',
  },
];

// The layers from top to bottom; a module may import from its own layer and the ones below it.
export const LAYERS = [
  'app',
  'windows',
  'features',
  'conversations',
  'store',
  'realtime',
  'session',
  'cache',
  'ui',
  'i18n',
  'platform',
];
const MAX_DEPTH = 6;

// The folders that show a face: reached from outside through their index.ts only, and only for
// the names it exports; the rest of each is private to it (`features/*`: each feature).
export const FACES = ['features/*', 'conversations', 'store', 'session', 'realtime'];

// The features each feature may import, one entry per feature; the README's table says the same
// in words, and the layer test holds the two together. A feature without an entry imports none.
// (Read where the config runs from its file; a test that imports the config reads the file itself.)
export const FEATURE_DEPENDENCIES = (() => {
  try {
    return JSON.parse(readFileSync(new URL('./features/dependencies.json', import.meta.url), 'utf8'));
  } catch {
    return {};
  }
})();

// From any product module, an import of a test folder (`testing/`) at any depth.
const testFolders = {
  regex: '(^|/)testing(/|$)',
  message: 'A testing/ folder is for tests and test pages only.',
};
const TEST_FILES = ['**/*.test.ts', '**/*.test.tsx', '**/testing/**', '**/testSupport.ts'];

const ipcOutsidePlatform = {
  selector: "MemberExpression[property.name='__VARNELA_IPC__']",
  message: 'Only web/platform/ talks to the shell bridge; use platform/native.ts.',
};

const cacheCommandsOutsideCache = {
  selector: 'CallExpression[callee.name=/^invoke(Raw)?$/][arguments.0.value=/^(msgdb|media_cache|media_stream)_/]',
  message: 'Only web/cache/ calls the msgdb_*, media_cache_* and media_stream_* commands; use its functions.',
};

const testingCalls = [
  'CallExpression[callee.name=/ForTesting$/]',
  'CallExpression[callee.property.name=/ForTesting$/]',
].map((selector) => ({ selector, message: 'A ForTesting function is for tests only; product code never calls it.' }));

// Outside web/store/ the store changes only through its named actions, never by a raw write.
const rawStoreWrites = [
  {
    selector: "CallExpression[callee.property.name='setState']:not([callee.object.type='ThisExpression'])",
    message: 'Change the store through its named actions in web/store/actions/; raw setState is for the store only.',
  },
  {
    selector: "ImportDeclaration[source.value=/(^|\\/)store$/] > ImportSpecifier[imported.name='setState']",
    message: 'Change the store through its named actions in web/store/actions/; raw setState is for the store only.',
  },
];

// The conversation layer sits just above the store and owns its conversation slices (the list, the
// messages, drafts, receipts, presence), so it writes them itself; everything else above the
// store changes it through the store's actions.
const rawStoreWriters = ['conversations/**'];

// The file glob of a folder's modules that lie `depth` folders below web/.
const atDepth = (folder, depth) => [`${folder}/${'*/'.repeat(depth - 1)}*.{ts,tsx}`];

// From a module `depth` folders below web/, an import of one of the named top folders.
const intoFolders = (names, depth) => `^${'\\.\\./'.repeat(depth)}(${names.join('|')})(/|$)`;

// The folders of the calls feature that keep apart, each with the folders it may import.
const CALL_HALVES = { signal: ['signal', 'shared'], media: ['media', 'shared'], shared: ['shared'] };

// From a module `depth` folders below web/ inside one of the calls folders, an import that climbs
// to the feature's own folder and goes anywhere but the `allowed` folders or further up.
const outsideCallFolders = (allowed, depth) => `^(\\.\\./){${depth - 2}}(?!(${allowed.join('|')})/|\\.\\./)`;

function restrictedImports(patterns) {
  return { 'no-restricted-imports': ['error', { patterns: patterns.filter((p) => p.regex) }] };
}

// Test code keeps to the layers too, and alone may reach the test backend.
const TEST_GLOB = `{${TEST_FILES.join(',')}}`;

function layerConfigs() {
  const configs = [];
  const both = (files, rules, testRules) => {
    configs.push({ files, ignores: TEST_FILES, rules: restrictedImports(rules) });
    configs.push({ files: files.map((f) => [f, TEST_GLOB]), rules: restrictedImports(testRules) });
  };
  LAYERS.forEach((layer, i) => {
    const above = LAYERS.slice(0, i);
    for (let depth = 1; depth <= MAX_DEPTH; depth++) {
      const patterns = [];
      if (above.length) {
        patterns.push({
          regex: intoFolders(above, depth),
          message: `${layer}/ may not import the layers above it (${above.join(', ')}).`,
        });
      }
      both(atDepth(layer, depth), [...patterns, testFolders], patterns);
    }
  });
  const features = (() => {
    try {
      return readdirSync(new URL('./features', import.meta.url), { withFileTypes: true })
        .filter((d) => d.isDirectory())
        .map((d) => d.name);
    } catch {
      return [];
    }
  })();
  const featurePatterns = (depth) => [
    {
      regex: intoFolders(LAYERS.slice(0, 2), depth),
      message: 'features/ may not import the layers above it (app, windows).',
    },
  ];
  // Product code of a feature imports only the features its entry names; tests may join more.
  const notDependencies = (feature, depth) => {
    const allowed = FEATURE_DEPENDENCIES[feature] ?? [];
    const others = features.filter((f) => f !== feature && !allowed.includes(f));
    if (!others.length) return {};
    return {
      regex: `^(\\.\\./){${depth - 1}}(\\.\\./features/)?(${others.join('|')})(/|$)`,
      message: `features/${feature}/ may import only the features its entry in features/dependencies.json names (${allowed.join(', ') || 'none'}).`,
    };
  };
  const productOnly = (feature, depth) => [testFolders, notDependencies(feature, depth)];
  for (const feature of features) {
    for (let depth = 2; depth <= MAX_DEPTH; depth++) {
      const patterns = featurePatterns(depth);
      both(
        [`features/${feature}/${'*/'.repeat(depth - 2)}*.{ts,tsx}`],
        [...patterns, ...productOnly(feature, depth)],
        patterns,
      );
    }
  }
  // Inside calls, the main window's call state and signalling (signal/) and the media owner of
  // call-video (media/) stand on shared/ only, never on each other or on the rest of the feature
  // (its root files, pstn/, windows/); shared/ stands on nothing else of it. Tests may join both.
  for (const [half, allowed] of Object.entries(CALL_HALVES)) {
    for (let depth = 3; depth <= MAX_DEPTH; depth++) {
      const patterns = featurePatterns(depth);
      const apart = {
        regex: outsideCallFolders(allowed, depth),
        message: `calls/${half}/ may import only ${allowed.map((f) => `${f}/`).join(' and ')} of the calls feature.`,
      };
      both(
        [`features/calls/${half}/${'*/'.repeat(depth - 3)}*.{ts,tsx}`],
        [...patterns, ...productOnly('calls', depth), apart],
        patterns,
      );
    }
  }
  // Product code never calls a function meant for tests; only the platform layer touches the
  // shell's bridge object. (A later entry replaces the rule's list, so each carries all it needs.)
  configs.push({
    files: ['**/*.{ts,tsx}'],
    ignores: ['tests/**', ...TEST_FILES],
    rules: { 'no-restricted-syntax': ['error', ...htmlSinks, ...testingCalls] },
  });
  configs.push({
    files: ['**/*.{ts,tsx}'],
    ignores: ['platform/**', 'tests/**', ...TEST_FILES],
    rules: {
      'no-restricted-syntax': ['error', ...htmlSinks, ipcOutsidePlatform, cacheCommandsOutsideCache, ...testingCalls],
    },
  });
  configs.push({
    files: ['**/*.{ts,tsx}'],
    ignores: ['platform/**', 'store/**', 'tests/**', ...TEST_FILES, ...rawStoreWriters],
    rules: {
      'no-restricted-syntax': [
        'error',
        ...htmlSinks,
        ipcOutsidePlatform,
        cacheCommandsOutsideCache,
        ...testingCalls,
        ...rawStoreWrites,
      ],
    },
  });
  configs.push({
    files: ['cache/**/*.{ts,tsx}'],
    ignores: TEST_FILES,
    rules: { 'no-restricted-syntax': ['error', ...htmlSinks, ipcOutsidePlatform, ...testingCalls] },
  });
  return configs;
}

export default tseslint.config(
  { ignores: ['dist/**', 'dist-test/**', 'node_modules/**', 'coverage/**', 'tests/screenshots/**'] },
  ...tseslint.configs.recommended.map((config) => ({ ...config, files: ['**/*.{ts,tsx}'] })),
  {
    files: ['**/*.{ts,tsx}'],
    plugins: { react, 'react-hooks': reactHooks },
    languageOptions: {
      parserOptions: { ecmaFeatures: { jsx: true } },
    },
    settings: { react: { version: 'detect' } },
    rules: {
      'react/no-danger': 'error',
      'react/no-danger-with-children': 'error',
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'warn',
      'no-restricted-syntax': ['error', ...htmlSinks],
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  {
    files: ['**/*.{ts,tsx}'],
    plugins: { faces },
    rules: {
      'faces/through-face': ['error', { faces: FACES }],
      'faces/exported-name': ['error', { faces: FACES }],
    },
  },
  ...layerConfigs(),
);
