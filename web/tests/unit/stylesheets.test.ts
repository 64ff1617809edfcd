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

// Colours come from the theme: its custom properties on the page root (`web/ui/theme.tsx`,
// `web/ui/theme.css`), so that a theme or a brand change is one edit and the dark set cannot miss
// a colour. A sheet may still give a theme colour a strength of its own, `rgba(var(--shadow-rgb), 0.2)`,
// since the engine has no colour mixing.
const RAW_COLOUR_RULE = 'a raw colour outside the theme (take a custom property of the theme)';
const TSX_COLOUR_RULE = 'a colour literal in a component (take a class or var(--…) of the theme)';

const NAMED_COLOURS = new Set(
  (
    'aliceblue antiquewhite aqua aquamarine azure beige bisque black blanchedalmond blue blueviolet brown ' +
    'burlywood cadetblue chartreuse chocolate coral cornflowerblue cornsilk crimson cyan darkblue darkcyan ' +
    'darkgoldenrod darkgray darkgreen darkgrey darkkhaki darkmagenta darkolivegreen darkorange darkorchid ' +
    'darkred darksalmon darkseagreen darkslateblue darkslategray darkslategrey darkturquoise darkviolet ' +
    'deeppink deepskyblue dimgray dimgrey dodgerblue firebrick floralwhite forestgreen fuchsia gainsboro ' +
    'ghostwhite gold goldenrod gray green greenyellow grey honeydew hotpink indianred indigo ivory khaki ' +
    'lavender lavenderblush lawngreen lemonchiffon lightblue lightcoral lightcyan lightgoldenrodyellow ' +
    'lightgray lightgreen lightgrey lightpink lightsalmon lightseagreen lightskyblue lightslategray ' +
    'lightslategrey lightsteelblue lightyellow lime limegreen linen magenta maroon mediumaquamarine ' +
    'mediumblue mediumorchid mediumpurple mediumseagreen mediumslateblue mediumspringgreen mediumturquoise ' +
    'mediumvioletred midnightblue mintcream mistyrose moccasin navajowhite navy oldlace olive olivedrab ' +
    'orange orangered orchid palegoldenrod palegreen paleturquoise palevioletred papayawhip peachpuff peru ' +
    'pink plum powderblue purple rebeccapurple red rosybrown royalblue saddlebrown salmon sandybrown ' +
    'seagreen seashell sienna silver skyblue slateblue slategray slategrey snow springgreen steelblue tan ' +
    'teal thistle tomato turquoise violet wheat white whitesmoke yellow yellowgreen'
  ).split(' '),
);

/** The raw colours in a piece of text: hex, rgb()/hsl() with channels written out, named colours. */
function coloursIn(text: string): string[] {
  const found = Array.from(text.matchAll(/#[0-9a-fA-F]{3,8}\b|\b(?:rgba?|hsla?)\(\s*[-\d.][^)]*\)/g), (m) => m[0]);
  // Custom property names (`--white-rgb`) and addresses are not colours.
  const words = text.replace(/--[\w-]+/g, '').replace(/url\([^)]*\)/g, '');
  for (const m of words.matchAll(/\b[a-z]+\b/gi)) if (NAMED_COLOURS.has(m[0].toLowerCase())) found.push(m[0]);
  return found;
}

/** "selector: property: colour" for each raw colour in a sheet's declarations. */
function rawColours(css: string): string[] {
  const body = css.replace(/\/\*[\s\S]*?\*\//g, '');
  const found: string[] = [];
  for (const rule of body.matchAll(/([^{}]*)\{([^{}]*)\}/g)) {
    for (const decl of rule[2].split(';')) {
      const at = decl.indexOf(':');
      if (at < 0) continue;
      const prop = decl.slice(0, at).trim();
      for (const colour of coloursIn(decl.slice(at + 1)))
        found.push(`${rule[1].trim().replace(/\s+/g, ' ')}: ${prop}: ${colour}`);
    }
  }
  return found;
}

/** The colour literals a component's code writes: hex and rgb()/hsl() in strings, named colours given to colour props. */
function colourLiterals(tsx: string): string[] {
  const code = tsx.replace(/\/\*[\s\S]*?\*\//g, '').replace(/^\s*\/\/.*$/gm, '');
  const found: string[] = [];
  for (const m of code.matchAll(/(['"`])((?:(?!\1)[^\\\n]|\\.)*)\1/g)) {
    found.push(...Array.from(m[2].matchAll(/#[0-9a-fA-F]{3,8}\b|\b(?:rgba?|hsla?)\(\s*[-\d.][^)]*\)/g), (c) => c[0]));
  }
  const named = /\b(?:colou?r|fill|stroke|background\w*|\w+Colou?r)\s*[=:]\s*\{?\s*['"]([a-z]+)['"]/gi;
  for (const m of code.matchAll(named)) if (NAMED_COLOURS.has(m[1].toLowerCase())) found.push(m[1]);
  return found;
}

/** The product's component files: no tests, test pages or test backends, and not the theme itself. */
function productTsx(): string[] {
  return filesEnding(WEB_ROOT, '.tsx')
    .map((path) => relative(WEB_ROOT, path))
    .filter((path) => !/\.test\.tsx$/.test(path) && !/(^|\/)(tests|testing)\//.test(path) && path !== 'ui/theme.tsx');
}

describe('colours come from the theme', () => {
  it.each([
    ['a hex colour', '.a { color: #fff; }', ['.a: color: #fff']],
    [
      'an rgba() colour in a shadow',
      '.a { box-shadow: 0 1px 2px rgba(7, 42, 51, 0.2); }',
      ['.a: box-shadow: rgba(7, 42, 51, 0.2)'],
    ],
    ['an hsl() colour', '.a { background: hsl(180 50% 20%); }', ['.a: background: hsl(180 50% 20%)']],
    ['a named colour', '.a { border: 1px solid white; }', ['.a: border: white']],
    ['a theme property', '.a { color: var(--text); background: transparent; }', []],
    ['a theme colour at a strength of its own', '.a { box-shadow: 0 1px 2px rgba(var(--shadow-rgb), 0.2); }', []],
    ['a property named after a colour', '.a { background: var(--white-rgb); fill: currentColor; }', []],
    ['an id selector and a comment', '/* #fff */\n#root .a { color: inherit; }', []],
  ])('a sheet: %s', (_, css, expected) => {
    expect(rawColours(css)).toEqual(expected);
  });

  it.each([
    ['a hex string', `<Play color="#fff" />`, ['#fff']],
    ['a colour in a template', 'const g = `linear-gradient(${a}, #0b2a30)`;', ['#0b2a30']],
    ['an rgba() string', `const rest = 'rgba(127,127,127,0.35)';`, ['rgba(127,127,127,0.35)']],
    ['a named colour for a colour prop', `<Square fill="white" /><Toggle offColour={'red'} />`, ['white', 'red']],
    ['a theme property and a text that names a colour', `<X colour="var(--rail-logo)" label="white" />`, []],
    ['a comment', `// #fff on the brand\nconst a = 1;`, []],
  ])('a component: %s', (_, tsx, expected) => {
    expect(colourLiterals(tsx)).toEqual(expected);
  });

  it('no sheet but the theme writes a raw colour', () => {
    const faults: string[] = [];
    for (const path of filesEnding(WEB_ROOT, '.css')) {
      const name = relative(WEB_ROOT, path);
      if (name === 'ui/theme.css') continue;
      for (const fault of rawColours(readFileSync(path, 'utf8'))) faults.push(`${name}: ${fault}`);
    }
    expect(faults, RAW_COLOUR_RULE).toEqual([]);
  });

  it('no component writes a colour literal', () => {
    const faults: string[] = [];
    for (const name of productTsx()) {
      for (const colour of colourLiterals(readFileSync(join(WEB_ROOT, name), 'utf8')))
        faults.push(`${name}: ${colour}`);
    }
    expect(faults, TSX_COLOUR_RULE).toEqual([]);
  });
});
