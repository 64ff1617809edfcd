// A message text cut into plain runs, search marks, links and mentions; the view draws each as
// text, so nothing in a message is ever read as markup.
import type { Mention } from '../store';

export type Segment =
  | { kind: 'text'; text: string }
  | { kind: 'mark'; text: string }
  | { kind: 'link'; text: string; href: string }
  | { kind: 'mention'; text: string; userId: string };

const LINK = /https?:\/\/[^\s<>"']+|(?:[a-z0-9-]+\.)+[a-z]{2,}\/[^\s<>"']*/gi;
const TRAILING = /[.,;:!?)\]}"'»›…]+$/;

/** Search marks of the query inside a plain run (Turkish case rules; none when lower-casing changes lengths). */
function markRuns(text: string, query: string | undefined): Segment[] {
  const q = (query ?? '').trim();
  if (!q || !text) return text ? [{ kind: 'text', text }] : [];
  const low = text.toLocaleLowerCase('tr-TR');
  const needle = q.toLocaleLowerCase('tr-TR');
  if (low.length !== text.length || needle.length !== q.length) return [{ kind: 'text', text }];
  const out: Segment[] = [];
  let at = 0;
  for (let i = low.indexOf(needle); i >= 0; i = low.indexOf(needle, at)) {
    if (i > at) out.push({ kind: 'text', text: text.slice(at, i) });
    out.push({ kind: 'mark', text: text.slice(i, i + needle.length) });
    at = i + needle.length;
  }
  if (at < text.length) out.push({ kind: 'text', text: text.slice(at) });
  return out;
}

/** The address a link opens: the https scheme put in front when it has none. */
function hrefOf(link: string): string {
  return /^https?:\/\//i.test(link) ? link : `https://${link}`;
}

/** Every match of the link pattern in a text, as matched (trailing punctuation kept), in order. */
export function linkMatches(text: string): { text: string; href: string }[] {
  return [...text.matchAll(LINK)].map((match) => ({ text: match[0], href: hrefOf(match[0]) }));
}

/** Links of a run between mentions, the rest marked for the query. */
function linkRuns(text: string, query: string | undefined): Segment[] {
  const out: Segment[] = [];
  let at = 0;
  for (const match of text.matchAll(LINK)) {
    const start = match.index ?? 0;
    const link = match[0].replace(TRAILING, '');
    if (!link) continue;
    out.push(...markRuns(text.slice(at, start), query));
    out.push({ kind: 'link', text: link, href: hrefOf(link) });
    at = start + link.length;
  }
  out.push(...markRuns(text.slice(at), query));
  return out;
}

/**
 * The segments of a message text. A mention range counts only when it lies inside the text, does
 * not overlap the one before, and reads exactly "@" and the name the lookup gives for its user;
 * any other range stays plain text, so a sender cannot dress arbitrary words up as a mention.
 */
export function textSegments(
  text: string,
  mentions: readonly Mention[] | undefined,
  query: string | undefined,
  nameOf: (userId: string) => string | undefined,
): Segment[] {
  const valid = [...(mentions ?? [])]
    .filter(
      (m) =>
        Number.isInteger(m.offset) &&
        Number.isInteger(m.length) &&
        m.offset >= 0 &&
        m.length > 0 &&
        m.offset + m.length <= text.length,
    )
    .sort((a, b) => a.offset - b.offset);
  const out: Segment[] = [];
  let at = 0;
  for (const m of valid) {
    if (m.offset < at) continue;
    const slice = text.slice(m.offset, m.offset + m.length);
    const name = nameOf(m.userId);
    if (!name || slice !== `@${name}`) continue;
    out.push(...linkRuns(text.slice(at, m.offset), query));
    out.push({ kind: 'mention', text: slice, userId: m.userId });
    at = m.offset + m.length;
  }
  out.push(...linkRuns(text.slice(at), query));
  return out;
}
