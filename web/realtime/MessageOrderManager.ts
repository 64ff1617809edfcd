// Hands each conversation's messages on in sequence order: drops what was delivered already,
// holds pushed messages back behind a hole until a repair fills it, and never lets the
// watermark pass a hole that nothing filled.
import type { CoreMessage } from './coreMessage';

export interface HeldMessage {
  message: CoreMessage;
  source: 'realtime';
  receivedAt: number;
}

export interface FlushResult {
  delivered: number;
  held: number;
  outOfOrder: boolean;
  watermark: number | null;
}

export interface DegradedFlushInfo {
  delivered: number;
  outOfOrder: boolean;
  watermark: number | null;
  heldMs: number;
}

export interface OrderStats {
  totalBuffered: number;
  totalMerged: number;
  duplicatesRemoved: number;
  gapsDetected: number;
  degradedFlushes: number;
}

interface ConvState {
  lastDeliveredSeq: number | null;
  seeded: boolean;
  syncing: boolean;
  held: HeldMessage[];
  watchdog: ReturnType<typeof setTimeout> | null;
  syncStartedAt: number;
}

export const DEFAULT_SYNC_WATCHDOG_MS = 30000;

function freshStats(): OrderStats {
  return { totalBuffered: 0, totalMerged: 0, duplicatesRemoved: 0, gapsDetected: 0, degradedFlushes: 0 };
}

/** Whether a message carries a usable sequence number; one that does not is dropped loudly. */
export function hasIntegerSeq(message: CoreMessage, tag: string): boolean {
  if (Number.isInteger(message?.seq)) return true;
  console.warn(
    `[${tag}] Dropping message ${String(message?.id)} of conv ${String(message?.convId)}: seq ${String(message?.seq)} is not an integer`,
  );
  return false;
}

const bySeq = (a: CoreMessage, b: CoreMessage) => a.seq - b.seq;

export class MessageOrderManager {
  private readonly convs = new Map<string, ConvState>();
  private stats: OrderStats = freshStats();
  private messageCallback: ((convId: string, messages: CoreMessage[]) => void) | null = null;
  private gapCallback: ((convId: string, lastSeq: number, incomingSeq: number) => void) | null = null;
  private degradedCallback: ((convId: string, info: DegradedFlushInfo) => void) | null = null;

  constructor(private readonly syncWatchdogMs: number = DEFAULT_SYNC_WATCHDOG_MS) {}

  seedLastSeq(convId: string, seq: number): void {
    const c = this.conv(convId);
    c.lastDeliveredSeq = seq;
    c.seeded = true;
  }

  getLastDeliveredSeq(convId: string): number | null {
    return this.convs.get(convId)?.lastDeliveredSeq ?? null;
  }

  isSeeded(convId: string): boolean {
    return this.convs.get(convId)?.seeded ?? false;
  }

  /** A pushed message: delivered, dropped as already seen, or held behind a hole. */
  handleRealtimeMessage(message: CoreMessage): void {
    if (!hasIntegerSeq(message, 'MessageOrderManager')) return;
    const convId = message.convId;
    const c = this.conv(convId);
    if (c.syncing) {
      this.hold(c, convId, message);
      return;
    }
    const last = c.lastDeliveredSeq;
    if (last === null) {
      if (message.seq <= 1) {
        c.seeded = true;
        this.deliver(c, convId, [message]);
        return;
      }
      this.stats.gapsDetected++;
      console.warn(
        `[MessageOrderManager] First realtime message for UNSEEDED conv ${convId} at seq ${message.seq} (>1) — buffering + requesting a delta sync (cannot prove no earlier messages were missed; seed on startup to avoid this)`,
      );
      this.startSync(convId);
      this.hold(c, convId, message);
      this.gapCallback?.(convId, -1, message.seq);
      return;
    }
    if (message.seq <= last) {
      this.stats.duplicatesRemoved++;
      console.log(
        `[MessageOrderManager] Dropping stale/duplicate seq ${message.seq} (last: ${last}) for conv ${convId}`,
      );
      return;
    }
    if (message.seq > last + 1) {
      this.stats.gapsDetected++;
      console.warn(
        `[MessageOrderManager] Seq gap for conv ${convId}: last delivered ${last}, incoming ${message.seq} — buffering until delta sync completes`,
      );
      this.startSync(convId);
      this.hold(c, convId, message);
      this.gapCallback?.(convId, last, message.seq);
      return;
    }
    this.deliver(c, convId, [message]);
  }

  startSync(convId: string): void {
    const c = this.conv(convId);
    if (c.syncing) {
      console.warn(`[MessageOrderManager] Sync already in progress for conv ${convId}`);
      return;
    }
    c.syncing = true;
    c.syncStartedAt = Date.now();
    if (!c.watchdog && this.syncWatchdogMs > 0) {
      c.watchdog = setTimeout(() => this.watchdogFired(convId), this.syncWatchdogMs);
    }
    console.log(`[MessageOrderManager] Sync started for conv ${convId}, buffering real-time messages`);
  }

  /** Ends a repair with everything it fetched (all messages after its starting point). */
  completeSync(convId: string, fetched: CoreMessage[]): void {
    const c = this.conv(convId);
    c.seeded = true;
    this.cancelWatchdog(c);
    if (!c.syncing) {
      console.warn(`[MessageOrderManager] No sync in progress for conv ${convId}`);
      this.merge(c, convId, fetched, []);
      return;
    }
    c.syncing = false;
    const held = c.held.map((h) => h.message);
    c.held = [];
    this.merge(c, convId, fetched, held);
  }

  /** Ends a repair that fetched nothing usable: the held run up to the first hole goes out. */
  cancelSync(convId: string): void {
    const c = this.convs.get(convId);
    if (!c) return;
    this.cancelWatchdog(c);
    c.syncing = false;
    const result = this.flush(c, convId, false);
    if (result && (result.held > 0 || result.outOfOrder)) {
      console.warn(
        `[MessageOrderManager] Sync cancelled for conv ${convId}: delivered ${result.delivered} contiguous, held ${result.held} behind a hole (watermark pinned at ${result.watermark ?? 'unseeded'}) — delta retry must re-fetch the gap`,
      );
    }
  }

  cancelAllSyncs(): void {
    for (const [convId, c] of this.convs) if (c.syncing) this.cancelSync(convId);
  }

  onMessage(callback: ((convId: string, messages: CoreMessage[]) => void) | null): void {
    this.messageCallback = callback;
  }

  onGap(callback: ((convId: string, lastSeq: number, incomingSeq: number) => void) | null): void {
    this.gapCallback = callback;
  }

  onDegradedFlush(callback: ((convId: string, info: DegradedFlushInfo) => void) | null): void {
    this.degradedCallback = callback;
  }

  isSyncing(convId: string): boolean {
    return this.convs.get(convId)?.syncing ?? false;
  }

  hasActiveSyncs(): boolean {
    return [...this.convs.values()].some((c) => c.syncing);
  }

  getSyncingConversations(): string[] {
    return [...this.convs.entries()].filter(([, c]) => c.syncing).map(([id]) => id);
  }

  getBufferedCount(convId: string): number {
    return this.convs.get(convId)?.held.length ?? 0;
  }

  getTotalBufferedCount(): number {
    let n = 0;
    for (const c of this.convs.values()) n += c.held.length;
    return n;
  }

  getStats(): OrderStats {
    return { ...this.stats };
  }

  resetStats(): void {
    this.stats = freshStats();
  }

  destroy(): void {
    this.cancelAllSyncs();
    for (const c of this.convs.values()) this.cancelWatchdog(c);
    this.messageCallback = null;
    this.gapCallback = null;
    this.degradedCallback = null;
    this.convs.clear();
    this.resetStats();
  }

  private conv(convId: string): ConvState {
    let c = this.convs.get(convId);
    if (!c) {
      c = { lastDeliveredSeq: null, seeded: false, syncing: false, held: [], watchdog: null, syncStartedAt: 0 };
      this.convs.set(convId, c);
    }
    return c;
  }

  private hold(c: ConvState, convId: string, message: CoreMessage): void {
    c.held.push({ message, source: 'realtime', receivedAt: Date.now() });
    this.stats.totalBuffered++;
    console.log(
      `[MessageOrderManager] Buffered real-time message ${message.id} for conv ${convId} (${c.held.length} messages buffered)`,
    );
  }

  // Delivers messages; the watermark moves to `watermark` when given, else to their highest seq.
  private deliver(c: ConvState, convId: string, messages: CoreMessage[], watermark?: number | null): void {
    if (messages.length === 0) return;
    const top = watermark !== undefined ? watermark : Math.max(...messages.map((m) => m.seq));
    if (top !== null) c.lastDeliveredSeq = Math.max(c.lastDeliveredSeq ?? 0, top);
    this.messageCallback?.(convId, messages);
  }

  // The fetched messages are everything after the repair's starting point up to the highest
  // fetched seq; held messages extend that run only while they continue it. Messages past a
  // hole still go out, but the watermark stays before the hole and a further repair is asked for.
  private merge(c: ConvState, convId: string, fetched: CoreMessage[], held: CoreMessage[]): void {
    const byId = new Map<string, CoreMessage>();
    let dupes = 0;
    for (const m of [...fetched, ...held]) {
      if (!hasIntegerSeq(m, 'MessageOrderManager')) continue;
      if (byId.has(m.id)) {
        byId.delete(m.id);
        dupes++;
      }
      byId.set(m.id, m);
    }
    this.stats.duplicatesRemoved += dupes;
    const last = c.lastDeliveredSeq;
    const kept = [...byId.values()].filter((m) => last === null || m.seq > last).sort(bySeq);
    this.stats.totalMerged += kept.length;
    console.log(
      `[MessageOrderManager] Sync complete for conv ${convId}: ${fetched.length} delta + ${held.length} buffered = ${kept.length} to deliver (${dupes} duplicates removed)`,
    );
    const fetchedSeqs = fetched.filter((m) => Number.isInteger(m.seq)).map((m) => m.seq);
    let watermark: number | null = fetchedSeqs.length ? Math.max(last ?? 0, ...fetchedSeqs) : last;
    let hole = false;
    for (const m of kept) {
      if (watermark !== null && m.seq <= watermark) continue;
      if ((watermark === null && m.seq <= 1) || (watermark !== null && m.seq === watermark + 1)) {
        watermark = m.seq;
        continue;
      }
      hole = true;
      break;
    }
    if (kept.length > 0) this.deliver(c, convId, kept, watermark);
    else if (watermark !== null) c.lastDeliveredSeq = watermark;
    if (hole) {
      this.stats.gapsDetected++;
      console.warn(
        `[MessageOrderManager] Hole left after sync for conv ${convId} (watermark ${watermark ?? 'unseeded'}) — requesting another delta sync`,
      );
      const first = kept.find((m) => watermark === null || m.seq > watermark);
      this.gapCallback?.(convId, watermark ?? -1, first ? first.seq : -1);
    }
  }

  // Sends the held messages in order; past the first hole only when allowed (degraded).
  private flush(c: ConvState, convId: string, pastHoleAllowed: boolean): FlushResult | null {
    const held = c.held.map((h) => h.message).sort(bySeq);
    c.held = [];
    if (held.length === 0) return null;
    let s = c.lastDeliveredSeq;
    const out: CoreMessage[] = [];
    let holeMet = false;
    let heldBack = 0;
    let outOfOrder = false;
    for (const m of held) {
      if (s !== null && m.seq <= s) continue;
      if (!holeMet && ((s === null && m.seq <= 1) || (s !== null && m.seq === s + 1))) {
        s = m.seq;
        out.push(m);
        continue;
      }
      holeMet = true;
      if (pastHoleAllowed) {
        outOfOrder = true;
        out.push(m);
      } else {
        heldBack++;
      }
    }
    if (s !== null && s !== c.lastDeliveredSeq) {
      if (c.lastDeliveredSeq === null) c.seeded = true;
      c.lastDeliveredSeq = s;
    }
    if (out.length > 0) this.messageCallback?.(convId, out);
    return { delivered: out.length, held: heldBack, outOfOrder, watermark: c.lastDeliveredSeq };
  }

  private watchdogFired(convId: string): void {
    const c = this.convs.get(convId);
    if (!c) return;
    c.watchdog = null;
    if (!c.syncing) return;
    c.syncing = false;
    this.stats.degradedFlushes++;
    const heldMs = Date.now() - c.syncStartedAt;
    const result = this.flush(c, convId, true) ?? {
      delivered: 0,
      held: 0,
      outOfOrder: false,
      watermark: c.lastDeliveredSeq,
    };
    console.warn(
      `[MessageOrderManager] Sync watchdog fired for conv ${convId} after ${heldMs}ms — degraded flush: ${result.delivered} delivered` +
        (result.outOfOrder
          ? ` (out-of-order past a hole; watermark pinned at ${result.watermark ?? 'unseeded'})`
          : '') +
        ' — check the delta-sync integration (onGap wired? sync layer settling?)',
    );
    this.degradedCallback?.(convId, {
      delivered: result.delivered,
      outOfOrder: result.outOfOrder,
      watermark: result.watermark,
      heldMs,
    });
  }

  private cancelWatchdog(c: ConvState): void {
    if (c.watchdog) clearTimeout(c.watchdog);
    c.watchdog = null;
  }
}
