// The emoji catalogue offered by the composer; a chunk of its own, loaded the first time the
// picker opens. Its data is generated at build time from the emoji data packages.
import data from 'virtual:emoji-catalog';

/** One emoji: its text, Turkish name and search keywords (lower case, blank-separated). */
export interface EmojiRecord {
  e: string;
  n: string;
  k: string;
}

export interface EmojiGroup {
  id: string;
  label: string;
  emojis: EmojiRecord[];
}

export interface EmojiCatalog {
  meta: { v: number; source: string; locale: string; count: number };
  groups: EmojiGroup[];
}

export const emojiCatalog: EmojiCatalog = data;
