// Keeps the main window's call in line with the server: a heartbeat while the call is live, a
// periodic check for a call that outlived what the server could still be doing with it, the
// reconciliation with the server's snapshot after every re-synchronisation of the realtime
// connection, and the call's end when the user signs out.
import { getState, setPstnParked, type CallState } from '../../../store';
import { refreshCallHistorySoon } from './history';
import { callCore } from './signalCore';
import { callSignalDeps, goIdle, patchCall, touchServerSignal, observeCalls } from './callSignal';
import { endCall, stopUpgradePrompt, armUpgradePrompt } from './callTransitions';
import { type EndedBy } from '../shared/callDecisions';
import { dropCallReports } from './report';
import {
  callSyncDataOf,
  classifyCallHbAck,
  judgeCallSync,
  judgeStaleCall,
  noteDeadHeartbeat,
  signalTracker,
} from './signalTracker';

const TAG = '[arama]';
export const HEARTBEAT_MS = 20_000;
export const STALE_CHECK_MS = 15_000;
// How long signing out waits for the server to hear that the call is over.
export const SIGN_OUT_TELL_MS = 1_000;

const ignoreFailure = () => {};
const current = (): CallState => getState().call;

// The call this device takes part in (placed here, or answered here), kept across a new start of
// the page: a page that comes back idle while the server still holds that call ends it there. A
// call of another device of the user, or one that only rang here, is left alone.
export const OWN_CALL_KEY = 'varnela.ownCall';

interface OwnCall {
  callId: string;
  answered: boolean;
}

function ownCallOf(call: CallState): OwnCall | null {
  if (!call.callId) return null;
  if (call.phase === 'connecting' || call.phase === 'active') return { callId: call.callId, answered: true };
  if (call.phase === 'outgoing') return { callId: call.callId, answered: false };
  return null;
}

function readOwnCall(): OwnCall | null {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(OWN_CALL_KEY) ?? 'null');
    const rec = parsed as Partial<OwnCall> | null;
    if (!rec || typeof rec.callId !== 'string' || !rec.callId) return null;
    return { callId: rec.callId, answered: rec.answered === true };
  } catch {
    return null;
  }
}

function writeOwnCall(own: OwnCall | null): void {
  try {
    if (own) localStorage.setItem(OWN_CALL_KEY, JSON.stringify(own));
    else localStorage.removeItem(OWN_CALL_KEY);
  } catch {
    // Without storage a page that starts again cannot tell its call from another device's.
  }
}

// What this page stored: a page that starts idle leaves the record of its predecessor's call
// until the server has heard that it is over.
let ownInPage: OwnCall | null = null;

/** Keeps the stored own call in step with the broadcast call; writes only when it changed. */
function rememberOwnCall(call: CallState): void {
  const own = ownCallOf(call);
  if (own?.callId === ownInPage?.callId && own?.answered === ownInPage?.answered) return;
  ownInPage = own;
  writeOwnCall(own);
}

/** Ends with the server the call this device had before its page started again idle. */
function endOwnCallLeftOnServer(serverCallId: string): void {
  const own = readOwnCall();
  if (!own || own.callId !== serverCallId) return;
  const deps = callSignalDeps();
  const telling = own.answered
    ? deps.emit('call:end', { callId: own.callId })
    : deps.emit('call:cancel', { callId: own.callId, deviceId: deps.deviceId() });
  telling
    .then(() => {
      if (!ownInPage && readOwnCall()?.callId === own.callId) writeOwnCall(null);
    })
    .catch(ignoreFailure);
}

let heartbeat: { callId: string; timer: ReturnType<typeof setInterval> } | null = null;
let staleTimer: ReturnType<typeof setInterval> | null = null;

function stopHeartbeat(): void {
  if (heartbeat) clearInterval(heartbeat.timer);
  heartbeat = null;
}

function stopStaleCheck(): void {
  if (staleTimer) clearInterval(staleTimer);
  staleTimer = null;
}

/** Starts, keeps or stops the heartbeat for the broadcast call. */
export function planCallHb(call: CallState): void {
  const live = (call.phase === 'active' || call.phase === 'connecting') && !!call.callId;
  if (!live) return stopHeartbeat();
  if (heartbeat?.callId === call.callId) return;
  stopHeartbeat();
  const callId = call.callId;
  heartbeat = { callId, timer: setInterval(() => sendCallHb(callId), HEARTBEAT_MS) };
  sendCallHb(callId);
}

/** Sends one heartbeat for the call and judges its answer. */
export function sendCallHb(callId: string): void {
  callSignalDeps()
    .emit('call:hb', { callId })
    .then((ack) => onHeartbeatAck(callId, ack))
    .catch(ignoreFailure);
}

function onHeartbeatAck(callId: string, ack: unknown): void {
  if (signalTracker().callId !== callId || current().callId !== callId) return;
  const verdict = classifyCallHbAck(ack);
  if (verdict === 'alive') touchServerSignal(callId);
  if (verdict !== 'dead') return;
  if (noteDeadHeartbeat(callId) >= 2) clearStaleCall('sunucu-terminal — call:hb CALL_NOT_FOUND', 'server');
}

// The stale check runs while a call is tracked.
function planStaleCheck(call: CallState): void {
  if (call.phase === 'idle' || !call.callId) return stopStaleCheck();
  if (!staleTimer) staleTimer = setInterval(runStaleCheck, STALE_CHECK_MS);
}

/** Clears the local call when it has outlived its phase or the server's last signal. */
export function runStaleCheck(): void {
  const call = current();
  if (call.phase === 'idle') return;
  if (judgeStaleCall(call, signalTracker(), callSignalDeps().now())) clearStaleCall('yaş-tavanı aşıldı');
}

/** Clears a local call the server no longer has: a ringing one at once, any other through its end. */
export function clearStaleCall(why: string, endedBy: EndedBy = 'watchdog'): void {
  const call = current();
  if (call.phase === 'idle') return;
  console.warn(`${TAG} bayat yerel arama durumu temizlendi (${why})`, call.callId, call.phase);
  // A telephone call may still ring at the other end: the server ends it there too.
  if (call.pstn) void callCore.hangUp(call);
  if (call.phase !== 'incoming') return endCall('ended', { endedBy });
  goIdle('call-toast', 'call-compact', 'call-video');
  refreshCallHistorySoon();
}

/** After the realtime connection re-synchronised: the stale check, a heartbeat, the owner's lost signals and the screen state. */
export function onRealtimeResync(): void {
  runStaleCheck();
  const call = current();
  const live = (call.phase === 'active' || call.phase === 'connecting') && !!call.callId;
  if (live) sendCallHb(call.callId);
  // An offer or a restart request that left while the connection was down is lost: the owner
  // sends again what still waits.
  if (live) callSignalDeps().broadcast('rtc:resync', { callId: call.callId });
  // The peer may have missed the sharing state while this side was away.
  if (live && call.screenSharing) callSignalDeps().emitMedia({ callId: call.callId, screenOn: true, cameraOn: true });
  // A hang-up that left while the connection was down never reached the peer.
  void callCore.retellCallsOver();
  callCore.pstnHooks.resync();
}

/** Asks the server for its view of the call and follows its verdict. */
export async function reconcileCallWithServer(): Promise<void> {
  const callId = current().callId;
  let ack: { ok?: boolean; data?: unknown } | null;
  try {
    ack = (await callSignalDeps().emit('call:sync', callId ? { callId } : {})) as typeof ack;
  } catch {
    return;
  }
  if (!ack?.ok || current().callId !== callId) return;
  const data = callSyncDataOf(ack.data);
  if (!data) return;
  const call = current();
  const verdict = judgeCallSync(call, data, getState().me?.userId ?? '');
  if (verdict.kind === 'drift') {
    console.info(`[arama] call:sync sapması: yerel idle, sunucuda aktif arama`, verdict.serverCallId);
    return endOwnCallLeftOnServer(verdict.serverCallId);
  }
  if (verdict.kind === 'clear') return clearStaleCall(`call:sync kanonik hüküm — ${verdict.why}`, 'server');
  if (verdict.kind === 'align') alignWithServer(call, verdict.toVideo, verdict.prompt);
}

function alignWithServer(call: CallState, toVideo: boolean, prompt: 'set' | 'clear' | 'keep'): void {
  touchServerSignal(call.callId);
  const patch: Partial<CallState> = {};
  const switched = toVideo && call.kind === 'audio';
  if (switched) {
    stopUpgradePrompt();
    console.info(`[arama] call:sync hizası: kesintide onaylanmış upgrade — tür video`);
    Object.assign(patch, { kind: 'video', upgradePending: false });
  } else if (prompt === 'set' && call.phase === 'active' && call.kind === 'audio' && !call.upgradePending) {
    patch.upgradePending = true;
    armUpgradePrompt(call.callId);
  } else if (prompt === 'clear' && call.upgradePending) {
    stopUpgradePrompt();
    patch.upgradePending = false;
  }
  if (Object.keys(patch).length === 0) return;
  const next = patchCall(patch);
  if (!switched || next.hidden) return;
  callCore.openVideoWindow();
}

/**
 * Ends the call for sign-out: tells the server, clears every call timer, the windows and the
 * report, and drops a peer's invitation held for the own one's answer, so it never rings later.
 */
export async function endCallAtSignOut(): Promise<void> {
  const flight = callCore.inviteInFlight;
  if (flight) flight.held = null;
  callCore.inviteInFlight = null;
  const call = current();
  // The hang-ups the server did not hear yet go out while this session's connection still stands.
  const told: Array<Promise<unknown>> = callCore.retellCallsOver();
  const parked = getState().pstnParked;
  if (call.phase !== 'idle') {
    const telling = callCore.hangUp(call);
    if (telling) told.push(telling);
    // The telephone call parked for an attended transfer would stay with the server otherwise.
    if (parked?.callId && parked.callId !== call.callId)
      told.push(callCore.tellCallOver('call:end', { callId: parked.callId }));
    goIdle('call-toast', 'call-compact', 'call-video');
  }
  if (parked) setPstnParked(null);
  dropCallReports();
  stopHeartbeat();
  stopStaleCheck();
  if (told.length > 0) {
    // The connection closes right after this step: give the server a moment to hear it.
    const settled = Promise.allSettled(told).then(ignoreFailure);
    await Promise.race([settled, new Promise((r) => setTimeout(r, SIGN_OUT_TELL_MS))]);
  }
  // What the server did not hear by now is this account's: the next one sends none of it.
  callCore.forgetUntoldHangUps();
}

let unobserve: (() => void) | null = null;

/** What runs after every re-synchronisation of the realtime connection and at the end of the boot. */
export function resyncCall(): void {
  onRealtimeResync();
  void reconcileCallWithServer();
}

/** Follows the call module's broadcasts with the heartbeat and the stale check. */
export function installCallLiveness(): void {
  if (unobserve) return;
  unobserve = observeCalls({
    broadcast: (call) => {
      rememberOwnCall(call);
      planCallHb(call);
      planStaleCheck(call);
    },
  });
}

/** Stops everything liveness runs and forgets its observer; for tests. */
export function resetLivenessForTesting(): void {
  ownInPage = null;
  stopHeartbeat();
  stopStaleCheck();
  unobserve?.();
  unobserve = null;
}
