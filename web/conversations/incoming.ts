// Coalesces the realtime core's deliveries. A lone message is merged at once (in the next task);
// a burst is merged a few times a frame's worth of time apart, each conversation's messages in one
// store update, so that the list renders once per merge and the socket's other events (the
// heartbeat's answers among them) are never queued behind one render per message.
import type { CoreMessage } from '../realtime';

export const INCOMING_SPACING_MS = 40;

type Apply = (convId: string, batch: CoreMessage[], syncing: boolean) => void;

const pending = new Map<string, { convId: string; syncing: boolean; list: CoreMessage[] }>();
let timer: ReturnType<typeof setTimeout> | null = null;
let lastFlushAt = -Infinity;
let apply: Apply | null = null;

/** Queues one delivery; the merge runs within `INCOMING_SPACING_MS` of the previous one. */
export function queueIncomingMessages(convId: string, batch: CoreMessage[], syncing: boolean, to: Apply): void {
  apply = to;
  const key = `${syncing ? 's' : 'l'}:${convId}`;
  const entry = pending.get(key);
  if (entry) entry.list.push(...batch);
  else pending.set(key, { convId, syncing, list: batch.slice() });
  if (timer) return;
  const wait = Math.max(0, lastFlushAt + INCOMING_SPACING_MS - performance.now());
  timer = setTimeout(flushIncomingMessages, wait);
}

/** Merges what is queued now; every other realtime event runs this first, so that events keep their order. */
export function flushIncomingMessages(): void {
  if (timer) clearTimeout(timer);
  timer = null;
  if (pending.size === 0 || !apply) return;
  lastFlushAt = performance.now();
  const runs = [...pending.values()];
  pending.clear();
  for (const run of runs) {
    try {
      apply(run.convId, run.list, run.syncing);
    } catch (error) {
      console.error('[incoming] merge failed:', error);
    }
  }
}

/** Drops what is queued (sign-out). */
export function dropIncomingMessages(): void {
  if (timer) clearTimeout(timer);
  timer = null;
  pending.clear();
  lastFlushAt = -Infinity;
}
