// Invitations, the own and the peer's: the own invitation waits for the server's answer, which
// also settles which of two crossing invitations stands; the peer's invitation rings, is declined
// as busy, or clears a stale local call first, as the invitation table decides.
import { i18n } from '../../../i18n';
import { getState, idleCall, type CallKind } from '../../../store';
import type { AckEnvelope } from '../../../realtime';
import { NotConnectedError } from '../../../realtime';
import { endCall } from './callTransitions';
import { decideIncomingInvite, initialsOf, inviteAckOutcome, type InviteDecision } from '../shared/callDecisions';
import { callCore } from './signalCore';
import { ignoreFailure, TAG, type Payload } from './signalDeps';
import { signalTracker } from './signalTracker';

const { announceIncomingCall, current, deps, goIdle, placeAndShow, setCall, stopCallTimers, touchServerSignal } =
  callCore;

/** Invites the peer of the outgoing call `callId` and ends the attempt when the server refuses it. */
export async function sendInvite(callId: string, convId: string, media: CallKind): Promise<void> {
  const flight = { callId, held: null as Payload | null };
  callCore.inviteInFlight = flight;
  try {
    await settleInvite(callId, convId, media);
  } finally {
    if (callCore.inviteInFlight === flight) callCore.inviteInFlight = null;
    // The peer's invitation that crossed this one is decided now that the server has spoken.
    if (flight.held) onInvite(flight.held);
  }
}

async function settleInvite(callId: string, convId: string, media: CallKind): Promise<void> {
  const sameCall = () => current().callId === callId;
  let ack: AckEnvelope;
  try {
    ack = await deps().emit('call:invite', { callId, convId, media });
  } catch (error) {
    if (sameCall()) endCall(error instanceof NotConnectedError ? 'dropped' : 'failed', { endedBy: 'local' });
    return;
  }
  if (!sameCall()) return;
  const outcome = inviteAckOutcome(ack);
  if (outcome.kind === 'placed') {
    touchServerSignal(callId);
    return;
  }
  if (outcome.glare) console.info(`${TAG} eşzamanlı arama — karşı tarafın daveti geçerli`, callId);
  endCall(outcome.reason, { endedBy: outcome.endedBy, glare: outcome.glare });
}

// Both sides called each other at once: the server settles which call stands in the
// acknowledgement of this side's invitation, so the peer's invitation waits for it.
function holdCrossingInvite(p: Payload): boolean {
  const call = current();
  const crossing =
    !!callCore.inviteInFlight &&
    callCore.inviteInFlight.callId === call.callId &&
    call.phase === 'outgoing' &&
    p.callId !== call.callId &&
    typeof p.fromUserId === 'string' &&
    p.fromUserId === call.peerId;
  if (crossing) callCore.inviteInFlight!.held = p;
  return crossing;
}

function directoryEntry(userId: string) {
  return getState().directory.find((d) => d.userId === userId);
}

function ring(p: Payload): void {
  const callId = String(p.callId);
  const fromUserId = typeof p.fromUserId === 'string' ? p.fromUserId : '';
  const fromName = typeof p.fromName === 'string' ? p.fromName.trim() : '';
  const listed = fromUserId ? directoryEntry(fromUserId) : undefined;
  // The directory knows the caller better than the invitation, which the caller's side fills.
  const name = listed?.name || fromName || i18n.t('calls:peer.unknown', { defaultValue: 'Bilinmeyen' });
  setCall({
    ...idleCall(),
    phase: 'incoming',
    kind: p.media === 'video' ? 'video' : 'audio',
    direction: 'in',
    callId,
    convId: typeof p.convId === 'string' ? p.convId : null,
    offerer: false,
    peerId: fromUserId,
    peerName: name,
    peerTitle: typeof listed?.title === 'string' ? listed.title : '',
    peerInitials: initialsOf(listed?.name || fromName) || '?',
  });
  deps().emit('call:ringing', { callId }).catch(ignoreFailure);
  placeAndShow('call-toast', false);
  announceIncomingCall();
}

/** What an invitation for `callId` does to the current call. */
export function inviteDecisionFor(callId: string): InviteDecision {
  const call = current();
  const tracker = signalTracker();
  const signalAgeMs =
    tracker.callId === call.callId && tracker.serverSignalAt > 0 ? deps().now() - tracker.serverSignalAt : Infinity;
  return decideIncomingInvite({
    phase: call.phase,
    sameCall: call.callId === callId,
    mediaUp: tracker.callId === call.callId && tracker.mediaUp,
    signalAgeMs,
  });
}

/** An invitation from the server (`call:invite`). */
export function onInvite(p: Payload): void {
  if (typeof p.callId !== 'string' || !p.callId) return;
  if (holdCrossingInvite(p)) return;
  const call = current();
  const decision = inviteDecisionFor(p.callId);
  if (decision === 'ignore') {
    touchServerSignal(call.callId);
    return;
  }
  if (decision === 'busy-decline') {
    deps().emit('call:decline', { callId: p.callId, deviceId: deps().deviceId(), reason: 'auto' }).catch(ignoreFailure);
    return;
  }
  if (decision === 'stale-clear') {
    console.warn(`[arama] bayat yerel oturum temizlendi — gelen davet zile düşüyor`, call.callId, p.callId, call.phase);
    goIdle('call-toast', 'call-compact', 'call-video');
  } else if (call.phase === 'ended') stopCallTimers();
  ring(p);
}
