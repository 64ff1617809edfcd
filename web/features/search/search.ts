// The search bar's and the detail panel's store actions, and the pure rules of the search bar,
// the link list and the quick switcher.
import { type AppState, type ChatItem, type DirectoryEntry, type ViewMessage } from '../../store';
import { searchTokens, type SearchHit } from '../../cache';
import { trLower } from '../../ui/components';
import { isDeletedForMe, linkMatches } from '../../conversations';

export const SEARCH_MIN = 2;
export const SEARCH_DEBOUNCE_MS = 200;
export const LINKS_MAX = 20;

// The search bar's and the detail panel's own state changes are the store's actions.
export {
  setChatSearch,
  setSearchScope,
  setDetail,
  takeDetailInitialTab,
  setDetailActiveTab,
  setSwitcher,
} from '../../store';

/** The scope searched: the chat's only when a chat is selected. */
export function effectiveScope(scope: AppState['searchScope'], sel: string | null): 'chat' | 'global' {
  return scope === 'chat' && sel ? 'chat' : 'global';
}

/** The hits the panel lists: in a listed chat and not deleted for the user. */
export function listedHits(hits: readonly SearchHit[], chats: readonly ChatItem[]): SearchHit[] {
  const ids = new Set(chats.map((c) => c.id));
  return hits.filter((h) => ids.has(h.convId) && !isDeletedForMe(h.convId, h.id));
}

/** The count beside the chips: none, capped, or the number. */
export function countText(
  total: number,
  listed: number,
  t: (key: string, o?: Record<string, unknown>) => string,
): string {
  if (total === 0) return t('search.zero');
  if (total > listed) return t('search.countCapped', { toplam: total, gosterilen: listed });
  return t('search.count', { count: total });
}

/** The first word of the query, as the excerpt marks it. */
export function markedToken(query: string): string {
  return searchTokens(query)[0] ?? '';
}

/** The excerpt split around the first occurrence of the marked word (Turkish lower-casing). */
export function splitMark(text: string, token: string): [string, string, string] | null {
  if (!token) return null;
  const folded = trLower(text);
  if (folded.length !== text.length) return null;
  const at = folded.indexOf(token);
  if (at < 0) return null;
  return [text.slice(0, at), text.slice(at, at + token.length), text.slice(at + token.length)];
}

export interface FoundLink {
  url: string;
  href: string;
  sentAt: string;
  msgId: string;
}

/** The last 20 links of the loaded messages, newest first (the later one first within a message). */
export function linksOf(messages: readonly ViewMessage[]): FoundLink[] {
  const out: FoundLink[] = [];
  for (let i = messages.length - 1; i >= 0 && out.length < LINKS_MAX; i--) {
    const m = messages[i];
    if (!m.text || m.deletedAt) continue;
    // The link pattern's matches as they are: unlike the bubble, the list keeps trailing punctuation.
    const found = linkMatches(m.text);
    for (let j = found.length - 1; j >= 0 && out.length < LINKS_MAX; j--) {
      out.push({ url: found[j].text, href: found[j].href, sentAt: m.sentAt, msgId: m.id });
    }
  }
  return out;
}

export interface SwitcherEntry {
  key: string;
  kind: 'chat' | 'person';
  id: string;
  name: string;
  sub: string;
}

/** Every chat, then every person without a direct chat, filtered by the Turkish lower-case name. */
export function switcherEntries(
  chats: readonly ChatItem[],
  directory: readonly DirectoryEntry[],
  query: string,
  groupText: string,
): SwitcherEntry[] {
  const q = trLower(query.trim());
  const hit = (name: string) => trLower(name).includes(q);
  const peers = new Set(chats.filter((c) => c.type === 'direct' && c.peerUserId).map((c) => c.peerUserId));
  const out: SwitcherEntry[] = [];
  for (const c of chats)
    if (hit(c.name))
      out.push({
        key: `c:${c.id}`,
        kind: 'chat',
        id: c.id,
        name: c.name,
        sub: c.type === 'group' ? groupText : (c.title ?? ''),
      });
  for (const d of directory) {
    const name = typeof d.name === 'string' ? d.name : '';
    if (!peers.has(d.userId) && hit(name))
      out.push({
        key: `p:${d.userId}`,
        kind: 'person',
        id: d.userId,
        name,
        sub: typeof d.title === 'string' ? d.title : '',
      });
  }
  return out;
}
