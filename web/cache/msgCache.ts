// The encrypted message cache of the signed-in user, seen from the web side: the only caller of
// the msgdb_* commands. Writes are batched and never fail their caller; reads give empty results
// while the cache is closed or failing; search builds a prefix query from the user's words.
import { invoke } from '../platform/native';
import type { CoreMessage } from './message';
import type { MsgDbStats, MsgDbConvStats, MsgDbSearchItem, MsgDbSearchPage, MsgRowIn } from '../platform/commands';

export type CacheRow = MsgRowIn;

export type SearchHit = MsgDbSearchItem;
export type SearchResult = MsgDbSearchPage;
export type ConvStats = MsgDbConvStats;

export const UPSERT_BATCH = 200;
/** The widest range one msgdb_range call may ask for (the native side refuses a wider one). */
export const RANGE_SPAN = 1000;
export const SEARCH_LIMIT = 80;
const SNIPPET_BEFORE = 44;
const SNIPPET_AFTER = 88;

let openKey: string | null = null;
// The owner the media cache was last bound to; none before the first binding and after a wipe.
let mediaOwner: string | null = null;
let epoch = 0;
// Moves on at every open for another owner and at every wipe: a write begun for one opening of
// the cache writes nothing into the next.
let opening = 0;
// The open on its way: a second open for the same owner waits for it instead of starting over.
let pendingOpen: { key: string; done: Promise<void> } | null = null;

/** The key that binds the caches to one user: host, "|", slug, ":", user id. */
export function cacheOwnerKey(host: string, slug: string, userId: string): string {
  return `${host}|${slug}:${userId}`;
}

export function isCacheOpen(): boolean {
  return openKey !== null;
}

/** The current cache epoch: it moves on at every wipe, so late work of an older owner stops. */
export function cacheEpoch(): number {
  return epoch;
}

/** Bumps the epoch; running back-fills stop at their next check. */
export function bumpCacheEpoch(): number {
  epoch += 1;
  return epoch;
}

/**
 * Opens the cache for the user unless it is already open for the same owner. It counts as open
 * only when no wipe and no other open came while it was on its way: a sign-out meanwhile leaves
 * it closed, so the next open, for the same owner too, opens it again.
 */
export async function openMessageCache(userId: string, slug: string, host: string): Promise<void> {
  const key = cacheOwnerKey(host, slug, userId);
  if (openKey === key) return;
  if (pendingOpen?.key === key) return pendingOpen.done;
  openKey = null;
  const mine = ++opening;
  const done = invoke('msgdb_open', { userId, slug, host }).then(() => {
    if (opening === mine) openKey = key;
  });
  pendingOpen = { key, done };
  await done.finally(() => {
    if (pendingOpen?.done === done) pendingOpen = null;
  });
}

/** Closes the cache here, stops the back-fill and wipes the database. */
export async function wipeMessageCache(): Promise<void> {
  openKey = null;
  pendingOpen = null;
  opening += 1;
  bumpCacheEpoch();
  await invoke('msgdb_wipe');
}

// Every write names the owner key it is made for (by default the one open when it is asked for):
// one whose owner is no longer open is not sent, and the native side refuses one that reaches a
// cache opened for someone else meanwhile.

/** Removes one conversation's history from the cache; failures are ignored. */
export async function purgeCachedConversation(convId: string, owner: string | null = openKey): Promise<void> {
  if (!owner || owner !== openKey) return;
  try {
    await invoke('msgdb_purge_conv', { convId, owner });
  } catch {
    // The next wipe or owner change removes it.
  }
}

/** Lower case with Turkish rules, so "I" becomes "ı" and "İ" becomes "i". */
export function foldForSearch(text: string): string {
  return text.toLocaleLowerCase('tr-TR');
}

/**
 * The cache row of a core message, or null when it has no id, conversation or sequence number.
 * Captions, system messages and deleted messages are not searchable; a deleted message keeps
 * no text in its row.
 */
export function toCacheRow(c: CoreMessage): CacheRow | null {
  if (!c || !c.id || !c.convId || !(typeof c.seq === 'number' && c.seq > 0)) return null;
  const x = (c.extraData ?? {}) as Record<string, unknown>;
  const file = x.file as { name?: unknown } | undefined;
  const deleted = !!c.deletedAt;
  let body = '';
  if (!deleted) body = c.type === 'text' ? (c.body ?? '') : typeof file?.name === 'string' ? file.name : '';
  return {
    id: String(c.id),
    convId: String(c.convId),
    seq: c.seq,
    senderId: String(c.senderId ?? ''),
    senderName: typeof x.senderName === 'string' ? x.senderName : null,
    type: String(c.type ?? 'text'),
    sentAt: String(c.createdAt ?? ''),
    body,
    bodyNorm: foldForSearch(body),
    deleted,
    wire: JSON.stringify(c),
  };
}

// The seq up to which each conversation's history was deleted for me: the conversation layer
// keeps it, and below it nothing is written to the cache nor found in it.
let historyFloorOf: (convId: string) => number = () => 0;

/** Tells the cache where each conversation's history begins for me. */
export function setCacheHistoryFloor(floor: (convId: string) => number): void {
  historyFloorOf = floor;
}

const aboveFloor = (m: { convId: string; seq: number }) => !(m.seq > 0 && m.seq <= historyFloorOf(m.convId));

/**
 * Writes the messages in batches of 200, one after another; the first failure, or a wipe or
 * another owner opening the cache meanwhile, ends it quietly.
 */
export async function upsertCachedMessages(
  messages: readonly CoreMessage[],
  owner: string | null = openKey,
): Promise<void> {
  if (!owner) return;
  const opened = opening;
  const rows = messages
    .filter(aboveFloor)
    .map(toCacheRow)
    .filter((r): r is CacheRow => r !== null);
  for (let i = 0; i < rows.length; i += UPSERT_BATCH) {
    if (owner !== openKey || opening !== opened) return;
    try {
      await invoke('msgdb_upsert', { items: rows.slice(i, i + UPSERT_BATCH), owner });
    } catch {
      return;
    }
  }
}

/** The words of a search text, folded. */
export function searchTokens(text: string): string[] {
  return foldForSearch(text)
    .split(/[^\p{L}\p{N}_]+/u)
    .filter((t) => t.length > 0);
}

/**
 * The full-text query of a search text: each word as a quoted prefix term `"tok"*`, all of them
 * required (a star inside the quotes would be part of the phrase, which matches nothing). Quotes
 * and operators cannot survive the split, so the user's text never becomes query syntax. Null
 * when the text has no word.
 */
export function buildMatchQuery(text: string): string | null {
  const tokens = searchTokens(text);
  if (tokens.length === 0) return null;
  return tokens.map((t) => `"${t}"*`).join(' ');
}

/** A short excerpt of a message around the first word of the query that it contains. */
export function searchSnippet(text: string, query: string): string {
  const clean = text.replace(/\s+/g, ' ').trim();
  const folded = foldForSearch(clean);
  const head = () => clean.slice(0, SNIPPET_AFTER);
  if (folded.length !== clean.length) return head();
  let at = -1;
  let len = 0;
  for (const token of searchTokens(query)) {
    at = folded.indexOf(token);
    if (at >= 0) {
      len = token.length;
      break;
    }
  }
  if (at < 0) return head();
  const start = Math.max(0, at - SNIPPET_BEFORE);
  const end = Math.min(clean.length, at + len + SNIPPET_AFTER);
  return `${start > 0 ? '…' : ''}${clean.slice(start, end)}${end < clean.length ? '…' : ''}`;
}

/** Searches the cache; no words or a closed cache give no hits without asking the native side. */
export async function searchCache(
  text: string,
  options: { convId?: string | null; limit?: number; offset?: number } = {},
): Promise<SearchResult> {
  const matchQ = buildMatchQuery(text);
  if (!openKey || !matchQ) return { total: 0, items: [] };
  const result = await invoke('msgdb_search', {
    matchQ,
    convId: options.convId ?? null,
    limit: options.limit ?? SEARCH_LIMIT,
    offset: options.offset ?? 0,
    owner: openKey,
  });
  // Rows written before their conversation's history was deleted are never listed.
  const items = result.items.filter(aboveFloor);
  return items.length === result.items.length
    ? result
    : { total: result.total - (result.items.length - items.length), items };
}

function parseWires<T extends CoreMessage>(wires: unknown): T[] {
  if (!Array.isArray(wires)) return [];
  const out: T[] = [];
  for (const w of wires) {
    try {
      const m = JSON.parse(String(w)) as T;
      if (m && typeof m === 'object') out.push(m);
    } catch {
      // A row that does not parse is skipped.
    }
  }
  return out;
}

/**
 * The messages of [fromSeq, toSeq] when the cache holds every one of them, else null. A long
 * range is read in stretches of RANGE_SPAN, one call each, so that no call holds the native
 * side's main thread for long.
 */
export async function cacheRange<T extends CoreMessage = CoreMessage>(
  convId: string,
  fromSeq: number,
  toSeq: number,
): Promise<T[] | null> {
  const owner = openKey;
  if (!owner) return null;
  const out: T[] = [];
  try {
    for (let from = fromSeq; from <= toSeq; from += RANGE_SPAN) {
      const reply = await invoke('msgdb_range', {
        convId,
        fromSeq: from,
        toSeq: Math.min(toSeq, from + RANGE_SPAN - 1),
        owner,
      });
      if (!reply?.contiguous) return null;
      out.push(...parseWires<T>(reply.wires));
    }
  } catch {
    return null;
  }
  return out;
}

/** The newest cached messages of a conversation, ascending. */
export async function cacheLatestPage<T extends CoreMessage = CoreMessage>(convId: string, limit = 50): Promise<T[]> {
  if (!openKey) return [];
  try {
    return parseWires<T>(await invoke('msgdb_latest_page', { convId, limit, owner: openKey }));
  } catch {
    return [];
  }
}

export async function cacheGetById<T extends CoreMessage = CoreMessage>(id: string): Promise<T | null> {
  if (!openKey) return null;
  try {
    const wire = await invoke('msgdb_get_by_id', { id, owner: openKey });
    return wire ? (parseWires<T>([wire])[0] ?? null) : null;
  } catch {
    return null;
  }
}

/**
 * The cache's statistics (also while closed); null when they cannot be read. A window that has
 * not opened the cache itself (settings) names no owner.
 */
export async function cacheStats(): Promise<MsgDbStats | null> {
  try {
    return await invoke('msgdb_stats', openKey ? { owner: openKey } : {});
  } catch {
    return null;
  }
}

export function cacheConvStats(convId: string): Promise<ConvStats> {
  return invoke('msgdb_conv_stats', openKey ? { convId, owner: openKey } : { convId });
}

export function cacheGaps(convId: string): Promise<Array<[number, number]>> {
  return invoke('msgdb_gaps', openKey ? { convId, owner: openKey } : { convId });
}

export async function markBackfillDone(convId: string, owner: string | null = openKey): Promise<void> {
  if (owner !== openKey) return;
  await invoke('msgdb_set_backfill_done', owner ? { convId, done: true, owner } : { convId, done: true });
}

// ---- media cache ----

/**
 * Binds the media cache to the owner; failures are ignored. Puts and reads asked for from now on
 * name it, and the native side refuses them once the cache has another owner.
 */
export async function bindMediaCache(owner: string): Promise<void> {
  mediaOwner = owner;
  try {
    await invoke('media_cache_ensure_owner', { owner });
  } catch {
    // The media cache then serves nothing from an earlier owner either way.
  }
}

/** The owner the media cache is bound to; null while it is bound to nobody. */
export function mediaCacheOwner(): string | null {
  return mediaOwner;
}

export async function wipeMediaCache(): Promise<void> {
  mediaOwner = null;
  await invoke('media_cache_wipe');
}

/** Forgets the open state; for tests that start afresh. */
export function resetCacheStateForTesting(): void {
  openKey = null;
  mediaOwner = null;
  pendingOpen = null;
  epoch = 0;
}
