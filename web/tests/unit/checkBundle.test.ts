// The bundle check that the build runs on dist/: a build that names the test backend or a
// testing hook fails, a clean build passes.
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, describe, expect, it } from 'vitest';

const SCRIPT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', 'scripts', 'check-bundle.mjs');
const made: string[] = [];

function check(files: Record<string, string>) {
  const dist = mkdtempSync(join(tmpdir(), 'varnela-dist-'));
  made.push(dist);
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(dirname(join(dist, name)), { recursive: true });
    writeFileSync(join(dist, name), text);
  }
  const run = spawnSync(process.execPath, [SCRIPT, dist], { encoding: 'utf8' });
  return { code: run.status, err: run.stderr };
}

afterEach(() => {
  for (const dir of made.splice(0)) rmSync(dir, { recursive: true, force: true });
});

describe('check-bundle', () => {
  it.each([
    ['a page global of a testing hook', 'assets/index-1.js', 'window.__varnelaCallOwnerForTesting=o;'],
    ['a method meant for tests', 'assets/app-2.js', 'class A{resetForTesting(){}}'],
    ['the test backend', 'index.html', '<script>window.__VARNELA_TEST__={}</script>'],
  ])('fails on %s and names the file', (_what, name, text) => {
    const r = check({ 'index.html': '<!doctype html>', [name]: text });
    expect(r.code).toBe(1);
    expect(r.err).toContain(name);
  });

  it('passes a build without them', () => {
    expect(
      check({ 'index.html': '<!doctype html>', 'assets/index-1.js': 'window.__VARNELA_IPC__.invoke("x")' }).code,
    ).toBe(0);
  });
});
