// What the composer's tray knows about a staged file before it is sent: its kind, its extension
// and, for a PDF, its page count.
import { DEFAULT_MIME, isImage, isVideo } from './mime';

export type StagedKind = 'image' | 'video' | 'pdf' | 'other';

/** The preview kind of a staged file, from its type and, for untyped files, its name. */
export function stagedKind(file: { type: string; name: string }): StagedKind {
  if (isImage(file.type)) return 'image';
  if (isVideo(file.type)) return 'video';
  if (file.type === 'application/pdf') return 'pdf';
  if ((file.type === '' || file.type === DEFAULT_MIME) && file.name.toLowerCase().endsWith('.pdf')) return 'pdf';
  return 'other';
}

/** The extension in capitals (1 to 6 letters or digits after the last dot), or an empty text. */
export function extensionLabel(name: string): string {
  const m = /\.([\p{L}\p{N}]{1,6})$/u.exec(name);
  return m ? m[1].toUpperCase() : '';
}

const WHOLE_READ_BYTES = 4 * 1024 * 1024;
const EDGE_BYTES = 2 * 1024 * 1024;
const LINEARIZED_HEAD = 4096;
const LINEARIZED_REACH = 256;
const COUNT_REACH = 512;

/** The page count written in a PDF's text (decoded as Latin-1): the linearization dictionary's
 * when it stands near the start, else the largest page-tree count; null when none is found. */
export function countPdfPages(text: string): number | null {
  if (!text.startsWith('%PDF-')) return null;
  const head = text.slice(0, LINEARIZED_HEAD);
  const lin = head.indexOf('/Linearized');
  if (lin >= 0) {
    const after = text.slice(lin + '/Linearized'.length, lin + '/Linearized'.length + LINEARIZED_REACH);
    const n = /\/N\s+(\d+)/.exec(after);
    if (n && Number(n[1]) > 0) return Number(n[1]);
  }
  let best = 0;
  for (const node of text.matchAll(/\/Type\s*\/Pages(?![A-Za-z])/g)) {
    const at = node.index ?? 0;
    const near = text.slice(Math.max(0, at - COUNT_REACH), at + node[0].length + COUNT_REACH);
    for (const c of near.matchAll(/\/Count\s+(\d+)/g)) best = Math.max(best, Number(c[1]));
  }
  return best > 0 ? best : null;
}

// Latin-1 keeps one character per byte, so offsets in the text are offsets in the file.
const latin1 = (bytes: Uint8Array) => new TextDecoder('latin1').decode(bytes);

/** The bytes a page count is read from: a small file whole, a large one as its first and last 2 MiB. */
async function pdfSample(file: Blob): Promise<Uint8Array> {
  if (file.size <= WHOLE_READ_BYTES) return new Uint8Array(await file.arrayBuffer());
  const head = new Uint8Array(await file.slice(0, EDGE_BYTES).arrayBuffer());
  const tail = new Uint8Array(await file.slice(file.size - EDGE_BYTES).arrayBuffer());
  const both = new Uint8Array(head.length + tail.length);
  both.set(head);
  both.set(tail, head.length);
  return both;
}

const counted = new Map<string, Promise<number | null>>();

/** The page count of a staged PDF, read once per name, size and modification time; null when unknown. */
export function pdfPageCount(file: File): Promise<number | null> {
  const key = `${file.name}\u0000${file.size}\u0000${file.lastModified}`;
  let pending = counted.get(key);
  if (!pending) {
    pending = pdfSample(file).then(
      (bytes) => countPdfPages(latin1(bytes)),
      () => null,
    );
    counted.set(key, pending);
  }
  return pending;
}
