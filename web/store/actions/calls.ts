// The actions of the current call, the call history and telephony: the listed rows, the parked call, the dial
// failure and the telephony status.
import { setState } from '../appStore';
import type { CallState } from '../call';
import type { CallHistoryRow } from '../callHistory';
import type { PstnStatus } from '../pstn';

/** The current call as the signalling sees it; `idleCall()` when there is none. */
export function setCall(call: CallState): void {
  setState({ call });
}

export function setCallHistory(callHistory: CallHistoryRow[], callCursor: string | null): void {
  setState({ callHistory, callCursor });
}

export function setCallHistoryRows(callHistory: CallHistoryRow[]): void {
  setState({ callHistory });
}

export function setCallsSeenAt(callsSeenAt: number): void {
  setState({ callsSeenAt });
}

export function setPstnParked(pstnParked: CallState | null): void {
  setState({ pstnParked });
}

export function setPstnDialError(pstnDialError: string | null): void {
  setState({ pstnDialError });
}

export function setPstnStatus(pstnStatus: PstnStatus | null): void {
  setState({ pstnStatus });
}

/** Forgets the telephony status and the last dial failure. */
export function clearPstnDial(): void {
  setState({ pstnStatus: null, pstnDialError: null });
}

/** Nothing of telephony stays: no parked call, no dial failure, no status. */
export function resetPstn(): void {
  setState({ pstnParked: null, pstnDialError: null, pstnStatus: null });
}
