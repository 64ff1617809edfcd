// Placing a person-to-person call and answering one: the checks first, the conversation and the
// ICE servers from the server, then the invitation or the acceptance.
import { ApiError, sessionScope } from '../../../session';
import { idleCall, type CallKind } from '../../../store';
import { armConnectingWatchdog, endCall } from './callTransitions';
import { sendInvite } from './invitations';
import { gateNewCall, preflightMediaPermission, webRtcMissing } from './preflight';
import { initialsOf, isLiveCall } from '../shared/callDecisions';
import { callCore } from './signalCore';
import { ignoreFailure } from './signalDeps';

const { current, deps, goIdle, hideWindows, patchCall, placeAndShow, setCall, touchServerSignal } = callCore;

export interface CallPerson {
  userId: string;
  name?: string;
  title?: string;
  initials?: string;
}

/** Places a person-to-person call; resolves once the server answered the invitation or the attempt ended. */
export async function startCall(person: CallPerson, media: CallKind): Promise<void> {
  if (!gateNewCall()) return;
  if (webRtcMissing()) return;
  // A sign-out while the probes and the lookup run ends the attempt: nothing reaches the next account.
  const scope = sessionScope();
  if (!(await preflightMediaPermission(media)) || !scope.alive) return;
  const convId = await deps().ensureChat(person.userId);
  if (!convId || !scope.alive) return;
  // An invitation may have rung while the probes and the conversation lookup ran: it stays.
  if (!gateNewCall()) return;
  const callId = deps().uuid();
  setCall({
    ...idleCall(),
    phase: 'outgoing',
    kind: media,
    callId,
    convId,
    offerer: true,
    peerId: person.userId,
    peerName: person.name ?? '',
    peerTitle: person.title ?? '',
    peerInitials: person.initials ?? initialsOf(person.name),
  });
  placeAndShow('call-compact');
  const sameCall = () => current().callId === callId;
  try {
    const ice = await deps().iceConfig();
    if (sameCall()) patchCall({ ice });
  } catch (error) {
    if (error instanceof ApiError && error.code === 'RTC_NOT_CONFIGURED') {
      if (sameCall()) endCall('failed', { endedBy: 'server' });
      return;
    }
  }
  if (!sameCall() || current().phase !== 'outgoing') return;
  await sendInvite(callId, convId, media);
}

/** Answers the incoming call. */
export async function acceptCall(): Promise<void> {
  const call = current();
  if (call.phase !== 'incoming') return;
  if (webRtcMissing()) {
    deps()
      .emit('call:decline', { callId: call.callId, deviceId: deps().deviceId(), reason: 'user' })
      .catch(ignoreFailure);
    goIdle('call-toast');
    return;
  }
  if (!(await preflightMediaPermission(call.kind))) return;
  const still = () => current().callId === call.callId && current().phase === 'incoming';
  if (!still()) return;
  if (call.pstn && !call.ice) {
    await callCore.pstnHooks.prefetchIce(call.callId);
    if (!still()) return;
  }
  deps()
    .emit('call:accept', { callId: call.callId, deviceId: deps().deviceId() })
    .then((ack) => {
      if (current().callId !== call.callId) return;
      if (ack?.ok) touchServerSignal(call.callId);
      else endCall('failed', { endedBy: 'server' });
    })
    // Whether offline or without an answer, the acceptance was lost on the way.
    .catch(() => {
      if (current().callId === call.callId) endCall('dropped');
    });
  const answered = patchCall({ phase: 'connecting' });
  armConnectingWatchdog(call.callId);
  hideWindows('call-toast');
  if (answered.kind === 'video') placeAndShow('call-video');
  else placeAndShow('call-compact');
  if (answered.ice) return;
  try {
    const ice = await deps().iceConfig();
    if (current().callId === call.callId && isLiveCall(current())) patchCall({ ice });
  } catch {
    // the owner goes on without servers; loopback and host candidates still connect
  }
}
