// The signalling messages of a call, in both directions: the server's call events and the peer's
// media state over the realtime connection, the peer's WebRTC signals for the media owner, and
// the owner's signals, renewals and restart requests for the server.
import type { EventPayload } from '../../../platform/events';
import { CALL_EVENTS, onServerEvent, RTC_EVENTS } from '../../../realtime';
import type { IceConfig } from '../../../store';
import { endCall, armConnectingWatchdog, onUpgrade } from './callTransitions';
import { refreshCallHistorySoon } from './history';
import { onInvite } from './invitations';
import { notifyMissedCall } from './notifications';
import { noteRtcReceived } from './report';
import { meansOffline } from '../shared/callDecisions';
import { callCore } from './signalCore';
import { ignoreFailure, type Payload } from './signalDeps';

const { current, deps, goIdle, myUserId, openVideoWindow, patchCall, setCall, touchServerSignal } = callCore;

/** A signal from the peer: to the owner at once once it acknowledged the call, else into the buffer. */
export function onRtc(kind: 'offer' | 'answer' | 'ice', payload: Payload): void {
  callCore.handover.onRtc(kind, payload);
}

/** The owner took the call over: the buffered signals of this call go to it in their order. */
export function onMediaOwnerAck(payload: { callId?: unknown }): void {
  callCore.handover.onAck(payload);
}

/** The owner's page unloads mid-call: signals wait for the page that follows it. */
export function onMediaOwnerGone(payload: { callId?: unknown }): void {
  callCore.handover.onOwnerGone(payload);
}

/**
 * A call window asked for the call again; a reloaded owner hands the call back to the buffer, and
 * a call window with no call to show is hidden (a blank window would stay on screen otherwise).
 * An owner that asks while there is no call may hold the media of a call that an earlier page of
 * main held: it is told that there is none.
 */
export function onCallStateRequest(payload: { win?: unknown }): void {
  const win = payload?.win;
  const idle = current().phase === 'idle';
  if (idle && (win === 'call-toast' || win === 'call-compact' || win === 'call-video')) callCore.hideWindows(win);
  if (idle && win === 'call-video') callCore.broadcastCallState();
  callCore.handover.onStateRequest(payload);
}

/** A local signal of the owner, for the peer. */
export function onRtcOut(payload: EventPayload<'rtc:out'>): void {
  const call = current();
  if (!payload || payload.callId !== call.callId || !call.callId) return;
  if (payload.kind === 'ice') {
    deps().emit('rtc:ice', { callId: call.callId, candidate: payload.candidate }).catch(ignoreFailure);
    return;
  }
  if (payload.kind !== 'offer' && payload.kind !== 'answer') return;
  deps()
    .emit(`rtc:${payload.kind}`, { callId: call.callId, sdp: payload.sdp ?? '' })
    .catch(ignoreFailure);
}

/**
 * The owner wants fresh ICE servers. It compares servers by value, so when the fetch fails the
 * servers it has go back marked with the time of the renewal: that still reaches it as a change,
 * and it restarts at once rather than after its renewal times out.
 */
export async function onRtcRenew(payload: { callId?: unknown }): Promise<void> {
  const qualifies = () => {
    const c = current();
    return c.callId === payload?.callId && (c.phase === 'connecting' || c.phase === 'active');
  };
  if (!qualifies()) return;
  let ice: IceConfig;
  try {
    ice = await deps().iceConfig();
  } catch {
    const kept = current().ice;
    if (qualifies() && kept) patchCall({ ice: { ...kept, renewedAt: deps().now() } });
    return;
  }
  if (qualifies()) patchCall({ ice });
}

/** The owner (not the offerer) asks the peer to restart ICE. */
export function onNudgeOut(payload: { callId?: unknown }): void {
  const c = current();
  if (c.callId !== payload?.callId || (c.phase !== 'connecting' && c.phase !== 'active')) return;
  deps().emitMedia({ callId: c.callId, iceRestartRequest: true });
}

// Events of other calls that still change the history.
const HISTORY_EVENTS = new Set(['call:end', 'call:cancel', 'call:missed', 'call:decline']);

// The peer's crossing invitation, held until this side's own invitation is answered, is over
// once the peer cancelled or the server ended it: it must not ring when the answer comes.
function dropHeldInvite(callId: unknown): void {
  const flight = callCore.inviteInFlight;
  if (flight?.held && flight.held.callId === callId) flight.held = null;
}

/** A server call event (`call:invite`, `call:ringing`, `call:accept`, ...). */
export function onCallEvent(event: string, p: Payload): void {
  const payload = p ?? {};
  if (event === 'call:invite') return onInvite(payload);
  const call = current();
  if (!call.callId || payload.callId !== call.callId) {
    if (HISTORY_EVENTS.has(event)) {
      dropHeldInvite(payload.callId);
      refreshCallHistorySoon();
    }
    return;
  }
  touchServerSignal(call.callId);
  const me = myUserId();
  switch (event) {
    case 'call:ringing':
      if (call.direction === 'out' && call.phase === 'outgoing' && !call.remoteRinging)
        patchCall({ remoteRinging: true });
      return;
    case 'call:accept':
      if (call.direction === 'in' && call.phase === 'incoming' && payload.userId === me) return goIdle('call-toast');
      if (call.phase !== 'outgoing') return;
      patchCall({ phase: 'connecting' });
      armConnectingWatchdog(call.callId);
      if (call.kind === 'video' && !call.hidden) openVideoWindow();
      return;
    case 'call:decline':
      if (call.direction === 'in' && payload.userId === me) {
        refreshCallHistorySoon();
        return goIdle('call-toast');
      }
      return endCall('busy', { endedBy: 'remote' });
    case 'call:cancel':
      // The server gave up this side's own call before anyone answered (the peer is not
      // reachable): the call says so, as an invitation refused as offline does.
      if (call.direction === 'out' && call.phase === 'outgoing') return endCall('no-answer', { endedBy: 'server' });
      refreshCallHistorySoon();
      return goIdle('call-toast', 'call-compact', 'call-video');
    case 'call:end':
      if (call.direction === 'out' && call.phase === 'outgoing' && meansOffline(payload.reason))
        return endCall('no-answer', { endedBy: 'server' });
      return endCall(payload.reason === 'dropped' ? 'dropped' : 'ended', { remote: true });
    case 'call:missed':
      if (call.direction === 'out') return endCall('no-answer', { endedBy: 'server' });
      refreshCallHistorySoon();
      void notifyMissedCall(call);
      return goIdle('call-toast');
    case 'call:upgrade':
      return onUpgrade(payload);
  }
}

/** The peer's media state (`call:media`). */
export function onPeerCallMedia(p: Payload): void {
  const call = current();
  if (!call.callId || p?.callId !== call.callId || (call.phase !== 'connecting' && call.phase !== 'active')) return;
  touchServerSignal(call.callId);
  if (p.iceRestartRequest === true && call.offerer) deps().broadcast('call:nudge-in', { callId: call.callId });
  const next = { ...call };
  if (typeof p.muted === 'boolean') next.peerMuted = p.muted;
  if (typeof p.cameraOn === 'boolean') next.peerCameraOn = p.cameraOn;
  if (typeof p.screenOn === 'boolean') next.peerScreenOn = p.screenOn;
  if (p.mediaError !== undefined && p.mediaError !== null)
    next.peerMediaIssue = p.mediaError === 'mic_denied' ? 'mic' : p.mediaError === 'cam_denied' ? 'camera' : 'generic';
  const changed = (['peerMuted', 'peerCameraOn', 'peerScreenOn', 'peerMediaIssue'] as const).some(
    (k) => next[k] !== call[k],
  );
  if (changed) setCall(next);
}

// Per window, not per session: the main window's wiring subscribes once, and the call layer
// keeps its own per-call state.
let subscribed = false;

/**
 * Subscribes the module to the server's call events and the peer's signals, once; each signal
 * is noted for the call's quality report as it arrives.
 */
export function registerCallSignal(): void {
  if (subscribed) return;
  subscribed = true;
  for (const event of CALL_EVENTS) onServerEvent(event, (payload) => onCallEvent(event, payload));
  for (const kind of Object.keys(RTC_EVENTS) as Array<keyof typeof RTC_EVENTS>)
    onServerEvent(RTC_EVENTS[kind], (payload) => {
      noteRtcReceived(kind, payload);
      onRtc(kind, payload);
    });
  onServerEvent('call:media', onPeerCallMedia);
}
