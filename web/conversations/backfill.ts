// The back-fill: fills the message cache in the background with each conversation's whole history,
// spaced so that it never competes with the user's own requests. A newer start, a cancel or a
// wipe moves the epoch on, and a running loop stops at its next check.
import { api, sessionScope } from '../session';
import { toCoreMessage } from '../realtime';
import {
  bumpCacheEpoch,
  cacheConvStats,
  cacheEpoch,
  cacheGaps,
  isCacheOpen,
  markBackfillDone,
  upsertCachedMessages,
} from '../cache';
import { historyFloor } from './deviceLists';

export const PAGE_SIZE = 50;
export const PAGE_GAP_MS = 350;
export const CONV_GAP_MS = 400;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

interface Page {
  seqs: number[];
  hasMore: boolean;
}

// A page that comes back after its run was stopped (a cancel, a newer start, a wipe) is not
// stored: the cache may belong to someone else by then.
async function fetchAndStore(convId: string, runEpoch: number, beforeSeq?: number): Promise<Page | null> {
  const page = await api.messages(convId, { beforeSeq, limit: PAGE_SIZE });
  if (runEpoch !== cacheEpoch()) return null;
  const core = (page.items ?? []).map((item) => toCoreMessage(item));
  await upsertCachedMessages(core);
  return { seqs: core.map((m) => m.seq).filter((s) => typeof s === 'number' && s > 0), hasMore: page.hasMore === true };
}

/** Pages backwards from beforeSeq down to floor; true when the beginning was reached. */
async function pageBackwards(convId: string, beforeSeq: number, floor: number, runEpoch: number): Promise<boolean> {
  let before = beforeSeq;
  for (;;) {
    if (runEpoch !== cacheEpoch()) return false;
    const page = await fetchAndStore(convId, runEpoch, before);
    if (!page) return false;
    if (!page.hasMore) return true;
    if (page.seqs.length === 0) return false;
    const lowest = Math.min(...page.seqs);
    if (lowest <= floor) return false;
    before = lowest;
    await sleep(PAGE_GAP_MS);
  }
}

async function fillGaps(convId: string, runEpoch: number): Promise<void> {
  const gaps = await cacheGaps(convId);
  for (const [from, to] of gaps) {
    if (runEpoch !== cacheEpoch()) return;
    await pageBackwards(convId, to + 1, from, runEpoch);
    await sleep(PAGE_GAP_MS);
  }
}

/** Fills the holes of one conversation's cached history; failures end it quietly. */
export async function backfillGaps(convId: string): Promise<void> {
  if (!isCacheOpen()) return;
  try {
    await fillGaps(convId, cacheEpoch());
  } catch {
    // Left for the next run.
  }
}

async function backfillConversation(convId: string, runEpoch: number): Promise<void> {
  const stats = await cacheConvStats(convId);
  if (runEpoch !== cacheEpoch()) return;
  if (!stats.count) {
    const first = await fetchAndStore(convId, runEpoch);
    if (!first) return;
    if (!first.hasMore) {
      await markBackfillDone(convId);
      return;
    }
    await sleep(PAGE_GAP_MS);
  }
  await fillGaps(convId, runEpoch);
  if (runEpoch !== cacheEpoch() || stats.backfillDone) return;
  const now = await cacheConvStats(convId);
  if (now.minSeq === null || now.minSeq === undefined) return;
  // A history deleted for me begins above its floor: nothing below it is fetched again.
  const beginning = historyFloor(convId) + 1;
  if (now.minSeq <= beginning) {
    await markBackfillDone(convId);
    return;
  }
  const complete = await pageBackwards(convId, now.minSeq, beginning, runEpoch);
  if (complete && runEpoch === cacheEpoch()) await markBackfillDone(convId);
}

/** Walks the conversations of the provider (read once), one after another. */
export async function startBackfill(ids: () => readonly string[]): Promise<void> {
  const runEpoch = bumpCacheEpoch();
  // The run belongs to the session it starts in (its requests end with it, too).
  const scope = sessionScope();
  for (const convId of [...ids()]) {
    if (runEpoch !== cacheEpoch() || !isCacheOpen() || !scope.alive) return;
    try {
      await backfillConversation(convId, runEpoch);
    } catch {
      // This conversation is left for the next run; its done mark stays unset.
    }
    await sleep(CONV_GAP_MS);
  }
}

export function cancelBackfill(): void {
  bumpCacheEpoch();
}
