// The lint rules that keep the layers apart: a module of a lower layer that imports a higher one,
// a feature that reaches past another feature's index.ts, product code that reaches the test
// backend or the shell bridge, a message-cache or media command called outside web/cache/, a raw
// store write outside web/store/, each fails the lint run.
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { ESLint } from 'eslint';
import { beforeAll, describe, expect, it } from 'vitest';

const WEB_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

const eslint = new ESLint({ cwd: WEB_ROOT });

async function problems(filePath: string, code: string): Promise<string[]> {
  const [result] = await eslint.lintText(code, { filePath: `${WEB_ROOT}/${filePath}` });
  return result.messages
    .filter((m) => m.ruleId === 'no-restricted-imports' || m.ruleId === 'no-restricted-syntax')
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
    ['store/index.ts', "import '../features/updates';"],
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
    [
      'features/updates/index.ts',
      "import '../conversations';\nimport '../../features/conversations/index';\nimport './checks';",
    ],
    ['features/updates/sub/deep.ts', "import '../checks';\nimport '../../../store';"],
    ['windows/main/MainWindow.tsx', "import '../../features/updates';"],
  ])('%s may import downwards and within: %s', async (file, code) => {
    expect(await problems(file, code)).toEqual([]);
  });

  it.each([
    ['features/updates/index.ts', "import '../conversations/emoji-catalog';"],
    ['features/updates/sub/deep.ts', "import '../../../features/conversations/emoji-catalog';"],
    ['windows/main/MainWindow.tsx', "import '../../features/conversations/emoji-catalog';"],
  ])('%s reaches a feature only through its index.ts: %s', async (file, code) => {
    expect(await problems(file, code)).toEqual([expect.stringContaining('through its index.ts')]);
  });

  it('keeps the test backend and the shell bridge out of the product, not out of the tests', async () => {
    expect(await problems('app/main.tsx', "import '../platform/testing/testBackend';")).toEqual([
      expect.stringContaining('The test backend is for tests and test pages only.'),
    ]);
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
      'import { resetCallSignalForTesting } from "./callSignal";\nresetCallSignalForTesting();',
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
      'features/calls/callSignal.test.ts',
      'import { resetCallSignalForTesting } from "./callSignal";\nresetCallSignalForTesting();',
    ],
    [
      'features/calls/testSupport.ts',
      'import { resetCallSignalForTesting } from "./callSignal";\nresetCallSignalForTesting();',
    ],
    ['features/calls/callSignal.ts', 'export function resetCallSignalForTesting(): void {}'],
  ])('tests call ForTesting functions and product code may define them: %s', async (file, code) => {
    expect(await problems(file, code)).toEqual([]);
  });
});
