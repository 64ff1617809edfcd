#!/usr/bin/env node
// Checks the production build: no file of dist/ carries the test backend or names a testing
// hook (a page global or function meant for tests only). Exits 1 and names the files that do.
//   node scripts/check-bundle.mjs [DIST]
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const dist = process.argv[2] ? resolve(process.argv[2]) : join(dirname(fileURLToPath(import.meta.url)), '..', 'dist');
// The test backend's page globals, and the suffix every testing hook's name carries.
const MARKS = ['__VARNELA_TEST', 'ForTesting'];

const files = readdirSync(dist, { recursive: true })
  .map(String)
  .filter((name) => /\.(js|mjs|html|css|json|map)$/.test(name));
const carriers = files.flatMap((name) => {
  const text = readFileSync(join(dist, name), 'utf8');
  const found = MARKS.filter((mark) => text.includes(mark));
  return found.length ? [`${name} (${found.join(', ')})`] : [];
});
if (carriers.length) {
  console.error(`check-bundle: the production build names testing hooks: ${carriers.join('; ')}`);
  process.exit(1);
}
