// The legal documents of a sign-in: their order, which must be ticked, the consents they give,
// and their text drawn as blocks with bold spans.
import type { Consent, PrivacyDocument } from '../../session';

export type Ticks = Record<string, boolean>;

const DOC_ORDER = ['aydinlatma', 'kullanim_kosullari', 'acik_riza'];

/** The documents in display order; other kinds follow in the server's order. */
export function legalDocOrder(docs: readonly PrivacyDocument[]): PrivacyDocument[] {
  const rank = (kind: string) => {
    const i = DOC_ORDER.indexOf(kind);
    return i < 0 ? DOC_ORDER.length : i;
  };
  return docs
    .map((doc, index) => ({ doc, index }))
    .sort((a, b) => rank(a.doc.kind) - rank(b.doc.kind) || a.index - b.index)
    .map((entry) => entry.doc);
}

export function isRequiredDoc(doc: PrivacyDocument): boolean {
  return doc.version > 0 && (doc.requirement === 'acknowledge' || doc.requirement === 'accept');
}

export function allRequiredTicked(docs: readonly PrivacyDocument[], ticks: Ticks): boolean {
  return docs.every((doc) => !isRequiredDoc(doc) || ticks[doc.kind] === true);
}

/** The consents of an invitation: every ticked document but the privacy notice, with a version. */
export function consentsOf(docs: readonly PrivacyDocument[], ticks: Ticks): Consent[] {
  return docs
    .filter((doc) => ticks[doc.kind] === true && doc.kind !== 'aydinlatma' && doc.version > 0)
    .map((doc) => ({ kind: doc.kind, version: doc.version, source: doc.source }));
}

export function toggleTick(ticks: Ticks, kind: string): Ticks {
  return { ...ticks, [kind]: ticks[kind] !== true };
}

export type LegalBlock =
  | { kind: 'divider' }
  | { kind: 'heading'; level: 1 | 2 | 3; text: string }
  | { kind: 'bullet'; text: string }
  | { kind: 'paragraph'; text: string };

/** The blocks of a legal text: dividers, headings, bullets and paragraphs, one per line. */
export function parseLegalText(content: string): LegalBlock[] {
  const blocks: LegalBlock[] = [];
  for (const raw of content.split('\n')) {
    const line = raw.trim();
    if (!line) continue;
    if (/^-{3,}$/.test(line)) {
      blocks.push({ kind: 'divider' });
      continue;
    }
    const heading = /^(#{1,3})\s+(.*)$/.exec(line);
    if (heading) {
      blocks.push({ kind: 'heading', level: heading[1].length as 1 | 2 | 3, text: heading[2] });
      continue;
    }
    const bullet = /^[-*]\s+(.*)$/.exec(line);
    if (bullet) {
      blocks.push({ kind: 'bullet', text: bullet[1] });
      continue;
    }
    blocks.push({ kind: 'paragraph', text: line });
  }
  return blocks;
}

/** Plain and bold runs of a line; bold is text between "**" pairs without a "*" inside. */
export function boldSpans(text: string): Array<{ text: string; bold: boolean }> {
  const spans: Array<{ text: string; bold: boolean }> = [];
  const pattern = /\*\*([^*]+?)\*\*/g;
  let at = 0;
  for (let m = pattern.exec(text); m; m = pattern.exec(text)) {
    if (m.index > at) spans.push({ text: text.slice(at, m.index), bold: false });
    spans.push({ text: m[1], bold: true });
    at = m.index + m[0].length;
  }
  if (at < text.length) spans.push({ text: text.slice(at), bold: false });
  return spans;
}
