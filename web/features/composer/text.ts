// The composer's text rules: the mention query at the caret, the mentions of the final text, and
// typed emoticons turned into emojis.
import type { Mention } from '../../store';

export const MENTION_QUERY_MAX = 32;

/** The open mention query before the caret: an "@" at the start or after white space, then up to 32 characters without a line break. */
export function findMentionQuery(text: string, caret: number): { start: number; query: string } | null {
  const before = text.slice(0, caret);
  const start = before.lastIndexOf('@');
  if (start < 0) return null;
  if (start > 0 && !/\s/.test(before[start - 1])) return null;
  const query = before.slice(start + 1);
  if (query.includes('\n') || query.length > MENTION_QUERY_MAX) return null;
  return { start, query };
}

const WORD_AFTER = /[\p{L}\p{N}_]/u;

/** Every "@name" of a remembered name, longest names first, without overlaps or a word character right after. */
export function collectMentions(text: string, names: ReadonlyMap<string, string>): Mention[] {
  const taken: Mention[] = [];
  const byLength = [...names.entries()].sort((a, b) => b[0].length - a[0].length);
  for (const [name, userId] of byLength) {
    const needle = `@${name}`;
    for (let at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + 1)) {
      const end = at + needle.length;
      if (end < text.length && WORD_AFTER.test(text[end])) continue;
      if (taken.some((m) => at < m.offset + m.length && m.offset < end)) continue;
      taken.push({ userId, offset: at, length: needle.length });
    }
  }
  return taken.sort((a, b) => a.offset - b.offset);
}

export const EMOTICONS: Readonly<Record<string, string>> = {
  ':)': '🙂',
  ':-)': '🙂',
  ':(': '🙁',
  ':-(': '🙁',
  ':D': '😃',
  ':-D': '😃',
  ';)': '😉',
  ';-)': '😉',
  ':P': '😛',
  ':-P': '😛',
  ':p': '😛',
  ':-p': '😛',
  ':O': '😮',
  ':-O': '😮',
  ':o': '😮',
  ':-o': '😮',
  ':|': '😐',
  ':-|': '😐',
  ':/': '😕',
  ':-/': '😕',
  ':*': '😘',
  ':-*': '😘',
  '<3': '❤️',
  '</3': '💔',
  ":'(": '😢',
  xD: '😆',
  XD: '😆',
  '8)': '😎',
  ':S': '😖',
  ':s': '😖',
  o7: '🫡',
  '>:(': '😠',
};

/** Converts the emoticon that the white space just typed before the caret ends. */
export function convertEmoticonAtCaret(text: string, caret: number): { text: string; caret: number } {
  if (caret < 2 || !/\s/.test(text[caret - 1])) return { text, caret };
  const before = text.slice(0, caret - 1);
  const run = /(^|\s)(\S+)$/.exec(before);
  const emoji = run ? EMOTICONS[run[2]] : undefined;
  if (!run || !emoji) return { text, caret };
  const start = before.length - run[2].length;
  const next = text.slice(0, start) + emoji + text.slice(caret - 1);
  return { text: next, caret: start + emoji.length + 1 };
}

/** Converts an emoticon that ends the whole text. */
export function convertTrailingEmoticon(text: string): string {
  const run = /(^|\s)(\S+)$/.exec(text);
  const emoji = run ? EMOTICONS[run[2]] : undefined;
  return run && emoji ? text.slice(0, text.length - run[2].length) + emoji : text;
}
