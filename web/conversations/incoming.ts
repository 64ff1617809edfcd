// Coalesces the realtime core's deliveries. A lone message is merged at once (in the next task);
// a burst is merged a few times a frame's worth of time apart, each conversation's messages in one
// store update, so that the list renders once per merge and the socket's other events (the
// heartbeat's answers among them) are never queued behind one render per message. What is queued
// belongs to the session it came in: its end drops it with the timer.
import type { CoreMessage } from '../realtime';
import { sessionOwned, type SessionLife } from '../session';

export const INCOMING_SPACING_MS = 40;

type Apply = (convId: string, batch: CoreMessage[], syncing: boolean) => void;

class IncomingQueue {
  readonly pending = new Map<string, { convId: string; syncing: boolean; list: CoreMessage[] }>();
  timer: ReturnType<typeof setTimeout> | null = null;
  lastFlushAt = -Infinity;
  apply: Apply | null = null;
  constructor(life: SessionLife) {
    life.onEnd(() => {
      if (this.timer) clearTimeout(this.timer);
      this.pending.clear();
    });
  }
}

const incoming = sessionOwned((life) => new IncomingQueue(life));

/** Queues one delivery; the merge runs within `INCOMING_SPACING_MS` of the previous one. */
export function queueIncomingMessages(convId: string, batch: CoreMessage[], syncing: boolean, to: Apply): void {
  const queue = incoming();
  queue.apply = to;
  const key = `${syncing ? 's' : 'l'}:${convId}`;
  const entry = queue.pending.get(key);
  if (entry) entry.list.push(...batch);
  else queue.pending.set(key, { convId, syncing, list: batch.slice() });
  if (queue.timer) return;
  const wait = Math.max(0, queue.lastFlushAt + INCOMING_SPACING_MS - performance.now());
  queue.timer = setTimeout(flushIncomingMessages, wait);
}

/** Merges what is queued now; every other realtime event runs this first, so that events keep their order. */
export function flushIncomingMessages(): void {
  const queue = incoming();
  if (queue.timer) clearTimeout(queue.timer);
  queue.timer = null;
  const { apply, pending } = queue;
  if (pending.size === 0 || !apply) return;
  queue.lastFlushAt = performance.now();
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
