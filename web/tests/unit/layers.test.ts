// The lint rules that keep the layers apart: a module of a lower layer that imports a higher one,
// an import from outside a folder that shows a face (a feature, the conversation layer, the store,
// the session) past its index.ts or of a name the face does not export, a half of the calls feature that reaches
// the other or the rest of the feature, a feature that imports one its entry in
// features/dependencies.json does not name, product code that reaches a test folder or the shell
// bridge, a message-cache or media command called outside web/cache/, a raw store write outside
// web/store/, each fails the lint run. The entries match the README's table of features, and a loop
// of imports between product files fails the test of the import graph.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, posix, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { ESLint } from 'eslint';
import ts from 'typescript';
import { beforeAll, describe, expect, it } from 'vitest';
import { LAYERS } from '../../eslint.config.js';

const WEB_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

const eslint = new ESLint({ cwd: WEB_ROOT });

async function problems(filePath: string, code: string): Promise<string[]> {
  const [result] = await eslint.lintText(code, { filePath: `${WEB_ROOT}/${filePath}` });
  return result.messages
    .filter((m) => /^(no-restricted-(imports|syntax)|faces\/.*)$/.test(m.ruleId ?? ''))
    .map((m) => m.message);
}

// Loading the parser and the rules takes seconds on a busy machine; the cases after it do not.
beforeAll(async () => {
  await problems('app/main.tsx', '');
}, 60_000);

describe('layer rules', () => {
  it.each([
    ['platform/prefs.ts', "import '../ui/theme';"],
    ['i18n/index.ts', "import '../ui/theme';"],
    ['ui/components/Badges.tsx', "import '../../session';"],
    ['cache/wipe.ts', "import '../session';"],
    ['session/api.ts', "export * from '../realtime';"],
    ['realtime/realtimeService.ts', "import '../store';"],
    ['store/index.ts', "import '../conversations';"],
    ['conversations/bootstrap.ts', "import '../features/updates';"],
    ['features/updates/index.ts', "import '../../windows/main/MainWindow';"],
    ['windows/main/MainWindow.tsx', "import '../../app/router';"],
  ])('%s may not import upwards: %s', async (file, code) => {
    expect(await problems(file, code)).toEqual([expect.stringContaining('may not import the layers above it')]);
  });

  it.each([
    ['app/router.tsx', "import '../windows/main/MainWindow';"],
    [
      'windows/main/MainWindow.tsx',
      "import '../../session';\nimport '../../ui/theme';\nimport '../../platform/native';",
    ],
    ['realtime/realtimeService.ts', "import '../session';\nimport '../cache';"],
    ['ui/theme.tsx', "import '../i18n';\nimport '../platform/prefs';"],
    ['features/composer/index.ts', "import '../tasks';\nimport '../../features/tasks/index';\nimport './Composer';"],
    ['features/updates/index.ts', "import '../../conversations';\nimport '../../conversations/index';"],
    ['conversations/chats.ts', "import '../store';\nimport './models';"],
    ['features/tasks/tasks.test.ts', "import '../../conversations/testSupport';"],
    ['features/updates/sub/deep.ts', "import '../checks';\nimport '../../../store';"],
    ['windows/main/MainWindow.tsx', "import '../../features/updates';"],
  ])('%s may import downwards and within: %s', async (file, code) => {
    expect(await problems(file, code)).toEqual([]);
  });

  it.each([
    ['features/calls/signal/history.ts', "import '../pstn';", 'calls/signal/'],
    ['features/calls/signal/callSignal.ts', "import '../media/callMedia';", 'calls/signal/'],
    ['features/calls/signal/sub/deep.ts', "import '../../callWindows';", 'calls/signal/'],
    ['features/calls/media/callMedia.ts', "import '../signal/callSignal';", 'calls/media/'],
    ['features/calls/media/callMedia.ts', "import '../windows';", 'calls/media/'],
    ['features/calls/shared/numbers.ts', "import '../signal/history';", 'calls/shared/'],
  ])('%s keeps to its half of the calls feature: %s', async (file, code, folder) => {
    expect(await problems(file, code)).toEqual([expect.stringContaining(`${folder} may import only`)]);
  });

  it.each([
    [
      'features/calls/signal/history.ts',
      "import '../shared/numbers';\nimport './preflight';\nimport '../../tray';\nimport '../../../store';",
    ],
    ['features/calls/media/callMedia.ts', "import '../shared/callDecisions';\nimport './capture';"],
    ['features/calls/shared/numbers.ts', "import './callDecisions';\nimport '../../../platform/events';"],
    ['features/calls/callWindows.ts', "import './media/callMedia';\nimport './signal/callSignal';"],
    ['features/calls/signal/callSignal.test.ts', "import '../media/iceRecovery';\nimport '../testSupport';"],
  ])('%s may import its own half, shared/ and what lies below the feature: %s', async (file, code) => {
    expect(await problems(file, code)).toEqual([]);
  });

  it.each([
    ['features/files/uploads.ts', "import '../tray';", 'files', 'none'],
    ['features/voice/sub/deep.ts', "import '../../../features/tasks';", 'voice', 'files'],
    ['features/calls/signal/history.ts', "import '../../directory';", 'calls', 'notifications, tray'],
  ])('%s imports only the features its entry names: %s', async (file, code, feature, named) => {
    expect(await problems(file, code)).toEqual([
      expect.stringContaining(
        `features/${feature}/ may import only the features its entry in features/dependencies.json names (${named}).`,
      ),
    ]);
  });

  it('lets a feature import the features its entry names, and tests join more', async () => {
    expect(await problems('features/voice/recorder.ts', "import '../files';")).toEqual([]);
    expect(await problems('features/tasks/TaskPopover.test.tsx', "import '../composer';")).toEqual([]);
  });

  it.each([
    ['app/main.tsx', "import '../platform/testing/testBackend';"],
    ['conversations/bootstrap.ts', "import '../realtime/testing/fakeSocket';"],
    ['features/messages/rows.ts', "import '../../realtime/testing';"],
    ['features/calls/callWindows.ts', "import './testing/rig';"],
  ])('keeps every testing/ folder out of the product: %s', async (file, code) => {
    expect(await problems(file, code)).toEqual([
      expect.stringContaining('A testing/ folder is for tests and test pages only.'),
    ]);
  });

  it('keeps the shell bridge out of the product, and test folders out of the product only', async () => {
    expect(await problems('conversations/bootstrap.test.ts', "import '../realtime/testing/fakeSocket';")).toEqual([]);
    expect(await problems('platform/testing/extra.ts', "import '../../app/boot';")).toEqual([
      expect.stringContaining('may not import the layers above it'),
    ]);
    expect(await problems('session/hosts.ts', 'export const label = window.__VARNELA_IPC__?.label;')).toEqual([
      expect.stringContaining('Only web/platform/'),
    ]);
    expect(await problems('session/hosts.test.ts', "import '../platform/testing/testBackend';")).toEqual([]);
    expect(await problems('platform/native.ts', 'export const label = window.__VARNELA_IPC__?.label;')).toEqual([]);
  });

  it('lets only web/cache/ call the message-cache and media commands', async () => {
    const call =
      "import { invoke, invokeRaw } from '../../platform/native';\ninvoke('msgdb_stats');\ninvokeRaw('media_cache_put', new Blob());";
    expect(await problems('features/settings/StorageSection.tsx', call)).toEqual([
      expect.stringContaining('Only web/cache/'),
      expect.stringContaining('Only web/cache/'),
    ]);
    expect(await problems('cache/media.ts', call.replaceAll('../../', '../'))).toEqual([]);
    expect(
      await problems(
        'features/settings/StorageSection.tsx',
        "invoke('settings_get');\ninvoke('media_authorization_status', { target: 'camera' });",
      ),
    ).toEqual([]);
  });

  it.each([
    ['features/shell/Rail.tsx', "import { setState } from '../../store';"],
    [
      'windows/main/mainEvents.ts',
      "import { useAppStore } from '../../store';\nuseAppStore.setState({ splash: false });",
    ],
    ['features/search/sub/deep.ts', "import { getState, setState } from '../../../store';"],
    ['features/tasks/tasks.ts', "import { setState } from '../../store';"],
    ['features/files/uploads.ts', "import { setState } from '../../store';"],
  ])('outside web/store the store changes only through its actions: %s', async (file, code) => {
    expect(await problems(file, code)).toEqual([expect.stringContaining('named actions')]);
  });

  it.each([
    ['store/actions/shell.ts', "import { setState } from '../appStore';\nsetState({ splash: false });"],
    ['features/shell/Rail.test.tsx', "import { setState } from '../../store';\nsetState({ splash: false });"],
    [
      'app/ErrorShield.tsx',
      'class Shield { setState(_: unknown) {}\n  reset() { this.setState({}); } }\nexport { Shield };',
    ],
    ['features/files/media.ts', 'declare const setState: (s: object) => void;\nsetState({ url: null });'],
  ])('the store, tests and component state may write state: %s', async (file, code) => {
    expect(await problems(file, code)).toEqual([]);
  });

  it.each([
    [
      'features/calls/callWindows.ts',
      'import { resetCallSignalForTesting } from "./signal/callSignal";\nresetCallSignalForTesting();',
    ],
    [
      'platform/native.ts',
      'declare const owner: { parkedCallIdForTesting(): string };\nowner.parkedCallIdForTesting();',
    ],
  ])('product code may not call a ForTesting function: %s', async (file, code) => {
    expect(await problems(file, code)).toEqual([expect.stringContaining('for tests only')]);
  });

  it.each([
    [
      'features/calls/signal/callSignal.test.ts',
      'import { resetCallSignalForTesting } from "./callSignal";\nresetCallSignalForTesting();',
    ],
    [
      'features/calls/testSupport.ts',
      'import { resetCallSignalForTesting } from "./signal/callSignal";\nresetCallSignalForTesting();',
    ],
    ['features/calls/signal/callSignal.ts', 'export function resetCallSignalForTesting(): void {}'],
  ])('tests call ForTesting functions and product code may define them: %s', async (file, code) => {
    expect(await problems(file, code)).toEqual([]);
  });
});

describe('faces', () => {
  it.each([
    ['features/composer/index.ts', "import '../tasks/TaskViews';", 'features/tasks'],
    ['features/composer/sub/deep.ts', "import '../../../features/tasks/TaskViews';", 'features/tasks'],
    ['windows/main/MainWindow.tsx', "import '../../features/tasks/TaskViews';", 'features/tasks'],
    ['features/lateAnswers.test.tsx', "import './calls/signal/history';", 'features/calls'],
    [
      'tests/unit/accounts.test.ts',
      "import { onRtc } from '../../features/calls/signal/signalMessages';",
      'features/calls',
    ],
    ['features/updates/sub/deep.ts', "import '../../../conversations/chats';", 'conversations'],
    ['app/router.tsx', "import '../conversations/chats';", 'conversations'],
    ['features/tasks/tasks.ts', "import '../../conversations/testSupport';", 'conversations'],
    ['windows/login/useInvitation.ts', "import { api } from '../../session/api';", 'session'],
    ['conversations/chats.ts', "import type { AppState } from '../store/appStore';", 'store'],
    ['features/calls/index.ts', "export { api } from '../../session/api';", 'session'],
    ['realtime/realtimeService.ts', "export * from '../session/hosts';", 'session'],
    [
      'realtime/realtimeService.test.ts',
      "export const end = async () => (await import('../session/scope')).endSessionScope();",
      'session',
    ],
    ['features/files/media.ts', "export type Scope = import('../../session/scope').SessionScope;", 'session'],
  ])('%s reaches a folder with a face only through its index.ts: %s', async (file, code, folder) => {
    expect(await problems(file, code)).toEqual([
      expect.stringContaining(`A folder shows a face: reach ${folder}/ through ${folder}/index.ts`),
    ]);
  });

  it.each([
    [
      'windows/main/MainWindow.tsx',
      "import { api, type SessionScope } from '../../session';\nimport { getState } from '../../store/index';",
    ],
    ['features/calls/CallsTab.tsx', "import './signal/history';\nimport './pstn/dial';\nimport '../../session';"],
    [
      'features/tasks/tasks.test.ts',
      "import '../../conversations/testSupport';\nimport '../../session/testSupport';\nimport '../calls/testSupport';",
    ],
    ['tests/unit/accounts.test.ts', "import { fakeCallModule } from '../../features/calls/testSupport';"],
    [
      'features/files/files.test.ts',
      "vi.mock('../../session/api', async (original) => ({ ...(await original<typeof import('../../session/api')>()) }));",
    ],
  ])(
    '%s may import faces, its own folder, and in tests a testSupport.ts or a mocked inner module: %s',
    async (file, code) => {
      expect(await problems(file, code)).toEqual([]);
    },
  );

  it.each([
    ['windows/main/MainWindow.tsx', "import { api, apiFetch } from '../../session';", 'session', 'apiFetch'],
    ['features/shell/Rail.tsx', "import { getState, type FullState } from '../../store';", 'store', 'FullState'],
    [
      'features/updates/index.ts',
      "import { realtimeHandlers } from '../../conversations';",
      'conversations',
      'realtimeHandlers',
    ],
    ['windows/main/mainEvents.ts', "export { onRtc } from '../../features/calls/index';", 'features/calls', 'onRtc'],
    [
      'features/dialogs/StatusDialogs.tsx',
      "import { uploadAvatar } from '../directory';",
      'features/directory',
      'uploadAvatar',
    ],
    [
      'features/search/Gallery.tsx',
      "import { type DownloadEntry } from '../files';",
      'features/files',
      'DownloadEntry',
    ],
  ])('%s may import only what a face exports: %s', async (file, code, folder, name) => {
    expect(await problems(file, code)).toEqual([
      expect.stringContaining(`A folder shows a face: ${folder}/index.ts does not export \`${name}\``),
    ]);
  });

  it('a face lists its names, so that each import is checked against them', async () => {
    expect(await problems('session/index.ts', "export * from './bridge';")).toEqual([
      expect.stringContaining('A face lists the names it exports'),
    ]);
    expect(await problems('features/calls/index.ts', "export * from './signal/signalMessages';")).toEqual([
      expect.stringContaining('A face lists the names it exports'),
    ]);
    expect(await problems('features/tasks/index.ts', "export * from './tasks';")).toEqual([
      expect.stringContaining('A face lists the names it exports'),
    ]);
    expect(await problems('session/hosts.ts', "export * from './bridge';")).toEqual([]);
  });
});

// ---- loops between files ----

// Product files of the layers: tests, test support and the test backend are left out.
function productFiles(): string[] {
  const files: string[] = [];
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) {
        if (entry.name !== 'testing') walk(path);
      } else if (/\.tsx?$/.test(entry.name) && !/(\.test\.tsx?|\.d\.ts|^testSupport\.ts)$/.test(entry.name)) {
        files.push(relative(WEB_ROOT, path));
      }
    }
  };
  for (const layer of LAYERS) walk(join(WEB_ROOT, layer));
  return files;
}

// Every relative module a file names: imports and re-exports, type-only ones too (they tie the
// files together for a reader all the same), import() calls and import('…') types.
function specifiers(source: string): string[] {
  return ts
    .preProcessFile(source, true, true)
    .importedFiles.map((f) => f.fileName)
    .filter((s) => s.startsWith('.'));
}

/** The loops of the import graph of the given files (path → source), each as its sorted files. */
function importLoops(sources: Map<string, string>): string[][] {
  const resolveIn = (from: string, specifier: string) => {
    const base = posix.join(posix.dirname(from), specifier);
    return [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`].find((p) => sources.has(p));
  };
  const edges = new Map<string, string[]>();
  for (const [path, source] of sources) {
    const targets = specifiers(source).map((s) => resolveIn(path, s));
    edges.set(path, [...new Set(targets.filter((t): t is string => t !== undefined))]);
  }
  // Tarjan's strongly connected components: each one with more than one file, or a file that
  // imports itself, is a loop.
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const loops: string[][] = [];
  const visit = (v: string) => {
    index.set(v, index.size);
    low.set(v, index.get(v)!);
    stack.push(v);
    for (const w of edges.get(v)!) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v)!, low.get(w)!));
      } else if (stack.includes(w)) {
        low.set(v, Math.min(low.get(v)!, index.get(w)!));
      }
    }
    if (low.get(v) !== index.get(v)) return;
    const component = stack.splice(stack.indexOf(v));
    if (component.length > 1 || edges.get(v)!.includes(v)) loops.push(component.sort());
  };
  for (const path of sources.keys()) if (!index.has(path)) visit(path);
  return loops;
}

// ---- the features' table ----

/** The README's table of the features each feature may import, as feature → sorted features. */
function readmeFeatureTable(): Record<string, string[]> {
  const readme = readFileSync(join(WEB_ROOT, '..', 'README.md'), 'utf8');
  const start = readme.indexOf('| features | may import the features |');
  const rows = readme.slice(start).split('\n').slice(2);
  const table: Record<string, string[]> = {};
  for (const row of rows) {
    if (!row.startsWith('|')) break;
    const [features, deps] = row
      .split('|')
      .slice(1, 3)
      .map((cell) => [...cell.matchAll(/`([^`]+)`/g)].map((m) => m[1]));
    for (const feature of features) table[feature] = [...deps].sort();
  }
  return table;
}

describe('the features each feature may import', () => {
  it('are the README table, and every feature folder has its entry', () => {
    const data = Object.fromEntries(
      Object.entries(
        JSON.parse(readFileSync(join(WEB_ROOT, 'features', 'dependencies.json'), 'utf8')) as Record<string, string[]>,
      ).map(([f, deps]) => [f, [...deps].sort()]),
    );
    expect(data).toEqual(readmeFeatureTable());
    const folders = readdirSync(join(WEB_ROOT, 'features'), { withFileTypes: true })
      .filter((d) => d.isDirectory())
      .map((d) => d.name);
    expect(Object.keys(data).sort()).toEqual(folders.sort());
  });
});

describe('import graph', () => {
  it('finds loops through imports, type imports, re-exports and import() calls, and only loops', () => {
    const loops = importLoops(
      new Map([
        ['a/one.ts', "import { b } from './two';"],
        ['a/two.ts', "import type { A } from './one';\nexport const b = 1;"],
        ['a/three.ts', "export * from '../b';"],
        ['b/index.tsx', "const lazy = () => import('../a/three');"],
        ['b/self.ts', "export type T = import('./self').U;"],
        ['c/leaf.ts', "import '../a/one';\nimport 'react';"],
      ]),
    );
    expect(loops.map((files) => files.join(' '))).toEqual(['a/one.ts a/two.ts', 'a/three.ts b/index.tsx', 'b/self.ts']);
  });

  it('has no loop between the product files', () => {
    const sources = new Map(productFiles().map((p) => [p, readFileSync(join(WEB_ROOT, p), 'utf8')]));
    expect(importLoops(sources).map((files) => files.join(' ↔ '))).toEqual([]);
  });
});
