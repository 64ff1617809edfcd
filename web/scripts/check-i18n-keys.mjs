#!/usr/bin/env node
// Checks the text tables: the four languages hold the same keys, each key draws on the same
// interpolation names in every language, every plural key has exactly the forms its language
// needs, and no text carries markup. Exits 1 and lists the faults when any is found.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const localeDir = join(here, '..', 'i18n', 'locales');

export const LANGUAGES = ['tr', 'en', 'fr', 'ru'];
export const PLURAL_FORMS = {
  tr: ['one', 'other'],
  en: ['one', 'other'],
  fr: ['one', 'other'],
  ru: ['one', 'few', 'many', 'other'],
};
const SUFFIX = /_(zero|one|two|few|many|other)$/;
const PLACEHOLDER = /\{\{\s*([^}\s,]+)[^}]*\}\}/g;
const MARKUP = /<\/?[a-zA-Z][^>]*>|&[a-zA-Z]+;|&#\d+;/;

function leaves(tree, prefix, out) {
  for (const [key, value] of Object.entries(tree)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (value !== null && typeof value === 'object') leaves(value, path, out);
    else out.set(path, value);
  }
  return out;
}

function placeholders(text) {
  return [...String(text).matchAll(PLACEHOLDER)].map((m) => m[1]);
}

/** Reduces one language's table to base keys with their plural forms and interpolation names. */
export function describe(table) {
  const keys = new Map();
  const problems = [];
  for (const [namespace, tree] of Object.entries(table)) {
    for (const [path, text] of leaves(tree, '', new Map())) {
      const full = `${namespace}:${path}`;
      if (typeof text !== 'string') problems.push(`${full}: not a text`);
      else if (text.trim() === '') problems.push(`${full}: empty text`);
      else if (MARKUP.test(text)) problems.push(`${full}: markup in text`);
      const match = SUFFIX.exec(path);
      const base = match ? `${namespace}:${path.slice(0, match.index)}` : full;
      const entry = keys.get(base) ?? { forms: new Set(), names: new Set() };
      if (match) entry.forms.add(match[1]);
      for (const name of placeholders(text)) entry.names.add(name);
      keys.set(base, entry);
    }
  }
  return { keys, problems };
}

/** All faults between the tables, as lines of text; empty when they agree. */
export function compareTables(tables) {
  const faults = [];
  const described = {};
  for (const lang of LANGUAGES) {
    const d = describe(tables[lang]);
    described[lang] = d.keys;
    for (const p of d.problems) faults.push(`${lang} ${p}`);
  }
  const reference = described.tr;
  for (const lang of LANGUAGES) {
    const keys = described[lang];
    for (const key of reference.keys()) if (!keys.has(key)) faults.push(`${lang} lacks ${key}`);
    for (const key of keys.keys()) if (!reference.has(key)) faults.push(`${lang} has extra key ${key}`);
  }
  for (const [key, ref] of reference) {
    const plural = ref.forms.size > 0;
    for (const lang of LANGUAGES) {
      const entry = described[lang].get(key);
      if (!entry) continue;
      if (plural || entry.forms.size > 0) {
        const want = PLURAL_FORMS[lang];
        const have = [...entry.forms];
        const missing = want.filter((f) => !entry.forms.has(f));
        const extra = have.filter((f) => !want.includes(f));
        if (missing.length) faults.push(`${lang} ${key}: missing plural forms ${missing.join(', ')}`);
        if (extra.length) faults.push(`${lang} ${key}: unexpected plural forms ${extra.join(', ')}`);
        if (!plural) faults.push(`${lang} ${key}: plural here but not in tr`);
      }
      const a = [...ref.names].sort().join(',');
      const b = [...entry.names].sort().join(',');
      if (a !== b) faults.push(`${lang} ${key}: interpolation names {${b}} differ from tr {${a}}`);
    }
  }
  return faults;
}

function loadTables() {
  const tables = {};
  for (const lang of LANGUAGES) {
    tables[lang] = JSON.parse(readFileSync(join(localeDir, `${lang}.json`), 'utf8'));
  }
  return tables;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const faults = compareTables(loadTables());
  if (faults.length) {
    console.error(`i18n key check: ${faults.length} fault(s)`);
    for (const f of faults) console.error(`  ${f}`);
    process.exit(1);
  }
}
