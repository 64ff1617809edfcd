// The events that only their newest payload matters for, held while the connection is down: one
// per key, and a read position in it never moves backwards.
import { latestWinsKey } from './protocol';

export interface HeldEvent {
  event: string;
  payload: unknown;
}

export class LatestWinsBuffer {
  private readonly held = new Map<string, HeldEvent>();

  /** Keeps the newest payload of its key; a lower `upToSeq` than the one held keeps the held one. */
  hold(event: string, payload: unknown): void {
    const key = latestWinsKey(event, payload);
    const kept = this.held.get(key);
    const keptSeq = upToSeqOf(kept?.payload);
    const newSeq = upToSeqOf(payload);
    if (keptSeq !== null && newSeq !== null && keptSeq > newSeq) {
      this.held.set(key, { event, payload: { ...(payload as object), upToSeq: keptSeq } });
      return;
    }
    this.held.set(key, { event, payload });
  }

  /** Everything held, in the order first held; the buffer is empty after. */
  drain(): HeldEvent[] {
    const entries = [...this.held.values()];
    this.held.clear();
    return entries;
  }

  clear(): void {
    this.held.clear();
  }
}

function upToSeqOf(payload: unknown): number | null {
  if (!payload || typeof payload !== 'object') return null;
  const value = (payload as { upToSeq?: unknown }).upToSeq;
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}
