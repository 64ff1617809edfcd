// The lint rules of the folders that show a face: a folder named in the `faces` option (a path
// below web/, or `features/*` for each feature) is reached from outside only through its index.ts,
// and what that face does not export is private to the folder. Tests outside may also reach the
// folder's testSupport.ts, and may mock its inner modules (a mock takes the module's own path).
// A face lists the names it exports, so that an import of a name it does not export is refused
// here as well as by the compiler.
import { readFileSync, statSync } from 'node:fs';
import { dirname, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

const WEB_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const TEST_FILE = /(\.test\.tsx?|\/testSupport\.ts)$|(^|\/)(testing|tests)\//;

const facesOption = {
  type: 'array',
  items: { type: 'string' },
};

/** The path below web/ of a file or import target, with '/' between folders. */
function webPath(absolute) {
  return relative(WEB_ROOT, absolute).split(sep).join('/');
}

// Whether a path below web/ is a folder, asked once per path.
const folders = new Map();
function isFolder(path) {
  if (!folders.has(path)) {
    let folder = false;
    try {
      folder = statSync(resolve(WEB_ROOT, path)).isDirectory();
    } catch {
      folder = false;
    }
    folders.set(path, folder);
  }
  return folders.get(path);
}

/** The faced folder a path below web/ lies in, or null. */
function facedFolder(path, faces) {
  for (const face of faces) {
    if (face.endsWith('/*')) {
      const parent = face.slice(0, -1);
      if (!path.startsWith(parent)) continue;
      const name = path.slice(parent.length).split('/')[0];
      if (name && isFolder(parent + name)) return parent + name;
      continue;
    }
    if (path === face || path.startsWith(`${face}/`)) return face;
  }
  return null;
}

/** Where a relative import of a linted file points: the target below web/ and its faced folder. */
function target(context, specifier, faces) {
  if (typeof specifier !== 'string' || !specifier.startsWith('.')) return null;
  const from = webPath(context.filename);
  const path = webPath(resolve(dirname(context.filename), specifier)).replace(/\.(tsx?|js)$/, '');
  const folder = facedFolder(path, faces);
  if (!folder || facedFolder(from, faces) === folder) return null;
  return { from, path, folder, face: path === folder || path === `${folder}/index` };
}

// The names a face exports, read from its index.ts, or null when it re-exports a whole module
// (the names cannot be listed then; the face itself is reported). Kept while the file is unchanged.
const faceNames = new Map();
function exportedNames(folder) {
  const file = resolve(WEB_ROOT, folder, 'index.ts');
  let mtime;
  try {
    mtime = statSync(file).mtimeMs;
  } catch {
    return null;
  }
  const known = faceNames.get(file);
  if (known && known.mtime === mtime) return known.names;
  const source = ts.createSourceFile(file, readFileSync(file, 'utf8'), ts.ScriptTarget.Latest, true);
  let names = new Set();
  for (const statement of source.statements) {
    if (ts.isExportDeclaration(statement)) {
      if (!statement.exportClause) names = null;
      else if (names && ts.isNamedExports(statement.exportClause)) {
        for (const element of statement.exportClause.elements) names.add(element.name.text);
      } else if (names) names.add(statement.exportClause.name.text);
      if (!names) break;
      continue;
    }
    const modifiers = ts.canHaveModifiers(statement) ? (ts.getModifiers(statement) ?? []) : [];
    if (!modifiers.some((m) => m.kind === ts.SyntaxKind.ExportKeyword)) continue;
    if (modifiers.some((m) => m.kind === ts.SyntaxKind.DefaultKeyword)) names.add('default');
    else if (ts.isVariableStatement(statement)) {
      for (const declaration of statement.declarationList.declarations) {
        if (ts.isIdentifier(declaration.name)) names.add(declaration.name.text);
      }
    } else if (statement.name) names.add(statement.name.text);
  }
  faceNames.set(file, { mtime, names });
  return names;
}

const throughFace = {
  meta: {
    type: 'problem',
    docs: { description: 'A folder that shows a face is reached from outside only through its index.ts.' },
    schema: [{ type: 'object', properties: { faces: facesOption }, additionalProperties: false }],
    messages: {
      pastFace:
        'A folder shows a face: reach {{folder}}/ through {{folder}}/index.ts{{tests}}; its other files are private to it.',
    },
  },
  create(context) {
    const faces = context.options[0]?.faces ?? [];
    const test = TEST_FILE.test(webPath(context.filename));
    const check = (node, specifier) => {
      const found = target(context, specifier, faces);
      if (!found || found.face) return;
      // A testing/ folder is open to tests; in the product another rule refuses it with its own words.
      if (`${found.path}/`.startsWith(`${found.folder}/testing/`)) return;
      if (test && found.path === `${found.folder}/testSupport`) return;
      const tests = test ? ' (or its testSupport.ts or testing/)' : '';
      context.report({ node, messageId: 'pastFace', data: { folder: found.folder, tests } });
    };
    const fromSource = (node) => node.source && check(node.source, node.source.value);
    return {
      ImportDeclaration: fromSource,
      ExportNamedDeclaration: fromSource,
      ExportAllDeclaration: fromSource,
      ImportExpression: (node) => node.source.type === 'Literal' && check(node.source, node.source.value),
      // A test's import types name the modules it mocks, which may lie inside a face.
      TSImportType: (node) => {
        if (test) return;
        const literal = node.source ?? (node.argument?.type === 'TSLiteralType' ? node.argument.literal : null);
        if (literal) check(literal, literal.value);
      },
    };
  },
};

const exportedName = {
  meta: {
    type: 'problem',
    docs: { description: 'Only what a face exports may be imported from it, and a face lists its names.' },
    schema: [{ type: 'object', properties: { faces: facesOption }, additionalProperties: false }],
    messages: {
      notExported:
        'A folder shows a face: {{folder}}/index.ts does not export `{{name}}`, which is private to {{folder}}/.',
      wholeModule: 'A face lists the names it exports: name them instead of re-exporting a whole module.',
    },
  },
  create(context) {
    const faces = context.options[0]?.faces ?? [];
    const own = webPath(context.filename).replace(/\.tsx?$/, '');
    const folder = facedFolder(own, faces);
    const isFace = folder !== null && own === `${folder}/index`;
    const check = (node, names) => {
      const found = target(context, node.source?.value, faces);
      if (!found || !found.face) return;
      const exported = exportedNames(found.folder);
      if (!exported) return;
      for (const [where, name] of names) {
        if (!exported.has(name))
          context.report({ node: where, messageId: 'notExported', data: { folder: found.folder, name } });
      }
    };
    const nameOf = (id) => (id.type === 'Identifier' ? id.name : id.value);
    return {
      ImportDeclaration: (node) =>
        check(
          node,
          node.specifiers
            .filter((s) => s.type === 'ImportSpecifier' || s.type === 'ImportDefaultSpecifier')
            .map((s) => [s, s.type === 'ImportDefaultSpecifier' ? 'default' : nameOf(s.imported)]),
        ),
      ExportNamedDeclaration: (node) =>
        node.source &&
        check(
          node,
          node.specifiers.map((s) => [s, nameOf(s.local)]),
        ),
      ExportAllDeclaration: (node) => {
        if (isFace && !node.exported) context.report({ node, messageId: 'wholeModule' });
      },
    };
  },
};

export default { rules: { 'through-face': throughFace, 'exported-name': exportedName } };
