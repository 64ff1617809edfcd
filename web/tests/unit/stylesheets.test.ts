// A component's stylesheet and the class names the component reads from it agree: a name the
// sheet does not define reads as undefined and draws the element unstyled, without a type error.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const WEB_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const SKIP = new Set(['node_modules', 'dist', 'dist-test']);

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    if (SKIP.has(entry.name)) return [];
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sources(path);
    return entry.name.endsWith('.tsx') ? [path] : [];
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

describe('component stylesheets', () => {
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
    for (const file of sources(WEB_ROOT)) {
      const tsx = readFileSync(file, 'utf8');
      const sheet = /import styles from '(\.\/[^']+\.module\.css)';/.exec(tsx)?.[1];
      if (!sheet) continue;
      const css = readFileSync(join(dirname(file), sheet), 'utf8');
      for (const name of undefinedReads(tsx, css)) faults.push(`${relative(WEB_ROOT, file)}: styles.${name}`);
    }
    expect(faults).toEqual([]);
  });
});
