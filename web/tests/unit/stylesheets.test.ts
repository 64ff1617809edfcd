// The component stylesheets and the components that read them agree:
// - a name the sheet does not define reads as undefined and draws the element unstyled, without a
//   type error;
// - a class that composes a class of another sheet sets none of the properties that class sets:
//   which of two sheets comes first in the bundle follows the order the modules are first imported
//   in, not the `composes` line, so such an override holds in one build and is lost in another.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const WEB_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const SKIP = new Set(['node_modules', 'dist', 'dist-test']);

/** The files below `dir` whose names end in `suffix`, leaving out the installed and built folders. */
function filesEnding(dir: string, suffix: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    if (SKIP.has(entry.name)) return [];
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return filesEnding(path, suffix);
    return entry.name.endsWith(suffix) ? [path] : [];
  });
}

/** The class names a stylesheet defines, leaving out those it only composes from another sheet. */
function definedClasses(css: string): Set<string> {
  const own = css.replace(/\/\*[\s\S]*?\*\//g, '').replace(/composes:[^;]*;/g, '');
  return new Set(Array.from(own.matchAll(/\.(-?[_a-zA-Z][\w-]*)/g), (m) => m[1]));
}

/** The names a component reads as `styles.name` that its sheet does not define. */
function undefinedReads(tsx: string, css: string): string[] {
  const defined = definedClasses(css);
  const read = new Set(Array.from(tsx.matchAll(/\bstyles\.([A-Za-z_]\w*)/g), (m) => m[1]));
  return [...read].filter((name) => !defined.has(name)).sort();
}

describe('component stylesheets: the classes a component reads', () => {
  it.each([
    ['a defined class', '.row {\n  gap: 4px;\n}', 'styles.row', []],
    ['a class used only in a compound selector', '.row.on {\n  color: red;\n}', 'styles.on', []],
    ['a name the sheet lacks', '.row {\n  gap: 4px;\n}', 'styles.rows', ['rows']],
    [
      'a name only composed from elsewhere',
      ".row {\n  composes: ellipsis from './text.module.css';\n}",
      'styles.ellipsis',
      ['ellipsis'],
    ],
    ['a name only in a comment', '/* .row */\n.col {\n  gap: 0;\n}', 'styles.row', ['row']],
  ])('%s', (_, css, tsx, missing) => {
    expect(undefinedReads(tsx, css)).toEqual(missing);
  });

  it('every component reads only the classes its own stylesheet defines', () => {
    const faults: string[] = [];
    for (const file of filesEnding(WEB_ROOT, '.tsx')) {
      const tsx = readFileSync(file, 'utf8');
      const sheet = /import styles from '(\.\/[^']+\.module\.css)';/.exec(tsx)?.[1];
      if (!sheet) continue;
      const css = readFileSync(join(dirname(file), sheet), 'utf8');
      for (const name of undefinedReads(tsx, css)) faults.push(`${relative(WEB_ROOT, file)}: styles.${name}`);
    }
    expect(faults).toEqual([]);
  });
});

interface Rule {
  props: string[];
  composes: { name: string; from: string | null }[];
}

/** The classes of a sheet written as a lone `.name { … }`, with their properties and compositions. */
function classesOf(css: string): Map<string, Rule> {
  const rules = new Map<string, Rule>();
  const body = css.replace(/\/\*[\s\S]*?\*\//g, '');
  for (const match of body.matchAll(/(?<=^|\})\s*\.([A-Za-z_][\w-]*)\s*\{([^}]*)\}/g)) {
    const rule: Rule = { props: [], composes: [] };
    for (const decl of match[2].split(';')) {
      const [prop, ...rest] = decl.split(':');
      const name = prop.trim();
      const value = rest.join(':').trim();
      if (!name) continue;
      if (name !== 'composes') {
        rule.props.push(name);
        continue;
      }
      const from = /from\s+['"]([^'"]+)['"]/.exec(value)?.[1] ?? null;
      for (const composed of value
        .replace(/from\s+['"][^'"]+['"]/, '')
        .trim()
        .split(/\s+/)) {
        rule.composes.push({ name: composed, from });
      }
    }
    rules.set(match[1], rule);
  }
  return rules;
}

/** The properties a class sets itself and through the classes it composes within its own sheet. */
function propsOf(rules: Map<string, Rule>, name: string): string[] {
  const rule = rules.get(name);
  if (!rule) return [];
  const local = rule.composes.filter((c) => c.from === null).flatMap((c) => propsOf(rules, c.name));
  return [...rule.props, ...local];
}

/** "sheet .class: property" for each property a class sets over a class composed from another sheet. */
function overrides(sheets: Record<string, string>): string[] {
  const parsed = new Map(Object.entries(sheets).map(([path, css]) => [path, classesOf(css)]));
  const found: string[] = [];
  for (const [path, rules] of parsed) {
    for (const [name, rule] of rules) {
      for (const composed of rule.composes) {
        if (composed.from === null) continue;
        const other = parsed.get(join(dirname(path), composed.from));
        if (!other) continue;
        const theirs = new Set(propsOf(other, composed.name));
        for (const prop of rule.props) if (theirs.has(prop)) found.push(`${path} .${name}: ${prop}`);
      }
    }
  }
  return found;
}

/** Every component stylesheet of the tree, by its path from the web root. */
function moduleSheets(): Record<string, string> {
  return Object.fromEntries(
    filesEnding(WEB_ROOT, '.module.css').map((path) => [relative(WEB_ROOT, path), readFileSync(path, 'utf8')]),
  );
}

describe('component stylesheets: compositions across sheets', () => {
  it.each([
    [
      'a class over a composed class of another sheet',
      {
        'a/field.module.css': '.field { height: 34px; color: red; }',
        'a/note.module.css': ".note { composes: field from './field.module.css'; height: auto; }",
      },
      ['a/note.module.css .note: height'],
    ],
    [
      'through a class the composed one composes in its own sheet',
      {
        'a/field.module.css': '.look { padding: 0 10px; }\n.line { composes: look; height: 34px; }',
        'a/note.module.css': ".note { composes: line from './field.module.css'; padding: 8px; }",
      },
      ['a/note.module.css .note: padding'],
    ],
    [
      'a class that only adds properties',
      {
        'a/field.module.css': '.field { color: red; }',
        'a/note.module.css': ".note { composes: field from './field.module.css'; height: auto; }",
      },
      [],
    ],
    [
      'a class over a class of its own sheet',
      { 'a/row.module.css': '.row { gap: 1px; }\n.wide { composes: row; gap: 2px; }' },
      [],
    ],
  ])('%s', (_, sheets, expected) => {
    expect(overrides(sheets)).toEqual(expected);
  });

  it('no class of the tree sets a property of a class it composes from another sheet', () => {
    const sheets = moduleSheets();
    expect(Object.keys(sheets).length).toBeGreaterThan(0);
    expect(overrides(sheets)).toEqual([]);
  });
});
