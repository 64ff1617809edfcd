// The store keys of the call history: the rows of the calls tab, the server's next-page cursor,
// and when the calls tab was last seen (which the missed-call badge counts from).

/** One row of the call history as the calls tab and the badge read it. */
export interface CallHistoryRow {
  id: string;
  callId: string;
  peerUserId: string | null;
  peerName: string;
  peerTitle: string;
  dir: 'in' | 'out' | 'missed';
  kind: 'audio' | 'video';
  when: string;
  startedAtMs: number;
  dur?: string;
  outcome: string;
  pstn: boolean;
  peerNumber?: string;
  toLabel?: string;
}

export interface CallHistoryState {
  // Newest first, as the server sends them.
  callHistory: CallHistoryRow[];
  callCursor: string | null;
  // Ms of the last visit of the calls tab; 0 when never.
  callsSeenAt: number;
}

export const CALLS_SEEN_KEY = 'varnela.callsSeenAt';

/** The stored seen time; a missing, non-numeric or non-positive value reads as 0. */
export function readCallsSeenAt(): number {
  try {
    const value = Number(localStorage.getItem(CALLS_SEEN_KEY) ?? '');
    return Number.isFinite(value) && value > 0 ? value : 0;
  } catch {
    return 0;
  }
}

export function initialCallHistoryState(): CallHistoryState {
  return { callHistory: [], callCursor: null, callsSeenAt: readCallsSeenAt() };
}
