// The native command harness (`varnela-invoke`, built with the native tests) as the native side of
// a browser-less main window: the real message and media cache commands in a home folder of
// their own. One JSON request per line in, one answer per line out.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { WEB_ROOT } from './harness';

export const INVOKE_PATH =
  process.env.VARNELA_INVOKE ??
  resolve(WEB_ROOT, '..', process.env.BUILD_DIR ?? 'build', 'tools', 'invoke', 'varnela-invoke');

export interface InvokeHarness {
  home: string;
  call(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  close(): Promise<void>;
}

export function harnessAvailable(): boolean {
  return existsSync(INVOKE_PATH);
}

/** Starts the harness with HOME and the XDG folders in a fresh temporary folder. */
export function startInvokeHarness(): InvokeHarness {
  const home = mkdtempSync(join(tmpdir(), 'varnela-data-e2e-'));
  const env: Record<string, string> = {
    PATH: process.env.PATH ?? '/usr/bin:/bin',
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_RUNTIME_DIR: join(home, 'run'),
  };
  const child: ChildProcessWithoutNullStreams = spawn(INVOKE_PATH, [], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  const waiting = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  let next = 1;
  let buffer = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk: string) => {
    buffer += chunk;
    let at: number;
    while ((at = buffer.indexOf('\n')) >= 0) {
      const line = buffer.slice(0, at);
      buffer = buffer.slice(at + 1);
      if (!line.trim()) continue;
      const answer = JSON.parse(line) as { id?: number; ok?: unknown; err?: string };
      if (typeof answer.id !== 'number') continue;
      const w = waiting.get(answer.id);
      if (!w) continue;
      waiting.delete(answer.id);
      if ('err' in answer) w.reject(answer.err);
      else w.resolve(answer.ok ?? null);
    }
  });
  child.stderr.resume();
  return {
    home,
    call(cmd, args = {}) {
      const id = next++;
      return new Promise((res, rej) => {
        waiting.set(id, { resolve: res, reject: rej });
        child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
      });
    },
    async close() {
      child.stdin.end();
      await new Promise((r) => child.once('exit', r));
      rmSync(home, { recursive: true, force: true });
    },
  };
}
