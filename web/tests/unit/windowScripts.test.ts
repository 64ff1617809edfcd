// @vitest-environment node
// The scripts each window's page loads before its root renders (the entry, the root's script
// and what they import statically), from a production build made in memory: a window parses
// and keeps only its own window's code, never another window's root or features.
import { build, type Rolldown } from 'vite';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { beforeAll, describe, expect, it } from 'vitest';

const WEB = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
type OutputChunk = Rolldown.OutputChunk;
let chunks: OutputChunk[] = [];

beforeAll(async () => {
  const out = (await build({ root: WEB, logLevel: 'silent', build: { write: false } })) as
    Rolldown.RolldownOutput | Rolldown.RolldownOutput[];
  chunks = (Array.isArray(out) ? out : [out])
    .flatMap((o) => o.output)
    .filter((o): o is OutputChunk => o.type === 'chunk');
}, 120_000);

/** The source modules (paths inside web/) of the scripts a page loads for the window whose root is `rootModule`. */
function modulesLoadedFor(rootModule: string): string[] {
  const byFile = new Map(chunks.map((c) => [c.fileName, c]));
  const entry = chunks.find((c) => c.isEntry && c.name === 'index');
  const root = chunks.find((c) => c.facadeModuleId?.endsWith(rootModule));
  const seen = new Set<string>();
  const visit = (c: OutputChunk | undefined) => {
    if (!c || seen.has(c.fileName)) return;
    seen.add(c.fileName);
    for (const name of c.imports) visit(byFile.get(name));
  };
  visit(entry);
  visit(root);
  return [...seen].flatMap((f) => Object.keys(byFile.get(f)!.modules)).map((id) => id.slice(WEB.length + 1));
}

const CHAT = ['features/messages/', 'features/composer/', 'features/tasks/', 'features/search/'];
// What only main runs: the conversation data, the realtime connection, the message cache's
// database and the call's signalling. A call window renders the broadcast call and owns its media.
const MAIN_ONLY = [
  'conversations/',
  'realtime/',
  'features/calls/signal/',
  'features/notifications/',
  'node_modules/dexie/',
  'node_modules/socket.io-client/',
];

describe("a window's scripts", () => {
  it.each([
    [
      'call-toast',
      'windows/call-toast/CallToastWindow.tsx',
      [
        'windows/main/',
        'windows/login/',
        'windows/settings/',
        'windows/call-video/',
        'features/settings/',
        ...CHAT,
        ...MAIN_ONLY,
      ],
    ],
    [
      'call-video',
      'windows/call-video/CallVideoWindow.tsx',
      [
        'windows/main/',
        'windows/login/',
        'windows/settings/',
        'windows/call-toast/',
        'features/settings/',
        ...CHAT,
        ...MAIN_ONLY,
      ],
    ],
    [
      'call-compact',
      'windows/call-compact/CallCompactWindow.tsx',
      [
        'windows/main/',
        'windows/login/',
        'windows/settings/',
        'windows/call-video/',
        'features/settings/',
        ...CHAT,
        ...MAIN_ONLY,
      ],
    ],
    [
      'login',
      'windows/login/LoginWindow.tsx',
      ['windows/main/', 'windows/settings/', 'windows/call-', 'features/calls/', 'features/settings/', ...CHAT],
    ],
    [
      'settings',
      'windows/settings/SettingsWindow.tsx',
      [
        'windows/main/',
        'windows/login/LoginWindow',
        'windows/call-',
        'features/messages/',
        'features/composer/',
        'features/search/',
      ],
    ],
    ['main', 'windows/main/MainWindow.tsx', ['windows/settings/', 'windows/login/LoginWindow', 'windows/call-']],
  ])('%s loads none of another window', (_label, rootModule, foreign) => {
    const loaded = modulesLoadedFor(rootModule);
    expect(loaded).toContain(rootModule);
    expect(loaded.filter((id) => foreign.some((f) => id.startsWith(f)))).toEqual([]);
  });
});
