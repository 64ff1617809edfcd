#!/usr/bin/env node
// Checks the production build: no script of dist/ carries the test backend. Exits 1 and names
// the files that do.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const dist = join(dirname(fileURLToPath(import.meta.url)), '..', 'dist');
const MARKS = ['__VARNELA_TEST_BACKEND__', '__VARNELA_TEST__'];

const scripts = readdirSync(dist, { recursive: true })
  .map(String)
  .filter((name) => name.endsWith('.js') || name.endsWith('.html'));
const carriers = scripts.filter((name) => {
  const text = readFileSync(join(dist, name), 'utf8');
  return MARKS.some((mark) => text.includes(mark));
});
if (carriers.length) {
  console.error(`check-bundle: the test backend is in the production build: ${carriers.join(', ')}`);
  process.exit(1);
}
