// The last sign of life from the server for the current call, and the verdicts that liveness
// draws from it: whether a heartbeat answer says the call is alive or gone, whether the local
// call has outlived its phase, and what the server's `call:sync` snapshot says to do.
import type { CallState } from '../../../store';

export const PHASE_STALE_MS = 90_000;
export const SIGNAL_STALE_MS = 300_000;

/** The one tracked call: its phase and since when, the last server signal, media, dead heartbeats. */
export interface CallSignalTracker {
  callId: string;
  phase: string;
  phaseAt: number;
  serverSignalAt: number;
  mediaUp: boolean;
  hbDeadStreak: number;
}

const IDLE_TRACKER: Readonly<CallSignalTracker> = Object.freeze({
  callId: '',
  phase: 'idle',
  phaseAt: 0,
  serverSignalAt: 0,
  mediaUp: false,
  hbDeadStreak: 0,
});

let tracker: CallSignalTracker = { ...IDLE_TRACKER };

/** A copy of the tracker as it stands. */
export function signalTracker(): CallSignalTracker {
  return { ...tracker };
}

/** Back to the idle tracker. */
export function resetSignalTracker(): void {
  tracker = { ...IDLE_TRACKER };
}

/** Follows a broadcast call: a new call starts fresh, a new phase of the same call restarts its age. */
export function trackCallSignal(call: CallState, now: number): void {
  if (call.phase === 'idle' || !call.callId) {
    resetSignalTracker();
    return;
  }
  if (call.callId !== tracker.callId) {
    tracker = { ...IDLE_TRACKER, callId: call.callId, phase: call.phase, phaseAt: now, serverSignalAt: now };
    return;
  }
  if (call.phase !== tracker.phase) tracker = { ...tracker, phase: call.phase, phaseAt: now };
}

/** The server showed life for the tracked call: its dead heartbeats no longer count. */
export function touchTracker(callId: string, now: number): void {
  if (callId && tracker.callId === callId) tracker = { ...tracker, serverSignalAt: now, hbDeadStreak: 0 };
}

/** The media owner reported a working link for the tracked call. */
export function markMediaUp(callId: string): void {
  if (callId && tracker.callId === callId) tracker = { ...tracker, mediaUp: true };
}

/** Counts one more dead heartbeat answer for the tracked call; gives the streak. */
export function noteDeadHeartbeat(callId: string): number {
  if (!callId || tracker.callId !== callId) return 0;
  tracker = { ...tracker, hbDeadStreak: tracker.hbDeadStreak + 1 };
  return tracker.hbDeadStreak;
}

export type HbAckClass = 'alive' | 'dead' | 'unknown';

/** What one `call:hb` acknowledgement says about the call. */
export function classifyCallHbAck(ack: unknown): HbAckClass {
  if (!ack || typeof ack !== 'object' || typeof (ack as { ok?: unknown }).ok !== 'boolean') return 'unknown';
  const { ok, code } = ack as { ok: boolean; code?: unknown };
  if (ok) return 'alive';
  if (code === 'CALL_NOT_FOUND' || code === 'NOT_IN_CALL') return 'dead';
  // A throttled heartbeat still reached a server that knows the call.
  if (code === 'RATE_LIMITED') return 'alive';
  return 'unknown';
}

/** Whether the local call has outlived what the server could still be doing with it. */
export function judgeStaleCall(call: CallState, t: CallSignalTracker, now: number): boolean {
  if (call.phase === 'idle') return false;
  const mine = t.callId === call.callId;
  const phaseAge = mine ? now - t.phaseAt : Infinity;
  if (call.phase === 'active') {
    if (mine && t.mediaUp) return false;
    const signalAge = mine && t.serverSignalAt > 0 ? now - t.serverSignalAt : Infinity;
    return signalAge > SIGNAL_STALE_MS;
  }
  return phaseAge > PHASE_STALE_MS;
}

/** The server's call snapshot as `call:sync` answers it. */
export interface CallSyncData {
  active: boolean;
  call?: { callId: string; media?: string; upgradePendingFrom?: string };
}

export type SyncVerdict =
  | { kind: 'none' }
  | { kind: 'drift'; serverCallId: string }
  | { kind: 'clear'; why: string }
  | { kind: 'align'; toVideo: boolean; prompt: 'set' | 'clear' | 'keep' };

/** Reads a `call:sync` answer's data; anything else is not a snapshot. */
export function callSyncDataOf(data: unknown): CallSyncData | null {
  if (!data || typeof data !== 'object' || typeof (data as { active?: unknown }).active !== 'boolean') return null;
  const d = data as { active: boolean; call?: unknown };
  const c = d.call as Record<string, unknown> | undefined;
  if (!c || typeof c !== 'object' || typeof c.callId !== 'string') return { active: d.active };
  return {
    active: d.active,
    call: {
      callId: c.callId,
      ...(typeof c.media === 'string' ? { media: c.media } : {}),
      ...(typeof c.upgradePendingFrom === 'string' ? { upgradePendingFrom: c.upgradePendingFrom } : {}),
    },
  };
}

/** What the server's snapshot means for the local call. */
export function judgeCallSync(call: CallState, data: CallSyncData, myUserId: string): SyncVerdict {
  const localIdle = call.phase === 'idle' || !call.callId;
  if (localIdle && data.active) return { kind: 'drift', serverCallId: data.call?.callId ?? '' };
  if (localIdle || call.phase === 'ended') return { kind: 'none' };
  if (!data.active) return { kind: 'clear', why: 'sunucu: aktif arama yok' };
  if (!data.call)
    return { kind: 'clear', why: 'sunucu: aktif ama snapshot yok (savunmacı — active:true kontratı call taşır)' };
  if (data.call.callId !== call.callId) return { kind: 'clear', why: 'sunucu: kullanıcı kilidi FARKLI aramada' };
  const pendingFrom = data.call.upgradePendingFrom;
  const toVideo = data.call.media === 'video' && call.kind === 'audio' && !pendingFrom;
  let prompt: 'set' | 'clear' | 'keep' = 'keep';
  if (toVideo || !pendingFrom || pendingFrom === myUserId) prompt = 'clear';
  else if (call.phase === 'active' && call.kind === 'audio') prompt = 'set';
  return { kind: 'align', toVideo, prompt };
}
