// Telephone calls in the main window's state machine: the server's telephone events, the
// telephone call commands (hold, blind and attended transfer) and the parked call of an attended
// transfer. The call object itself stays the state machine's; this module changes it only
// through the state machine's own steps.
import { i18n } from '../../../i18n';
import { NotConnectedError, onServerEvent, PSTN_EVENTS, type ClientEvents, type EmittedEvent } from '../../../realtime';
import {
  getState,
  idleCall,
  resetPstn,
  setPstnParked,
  showToast,
  type CallState,
  type EndReason,
} from '../../../store';
import { armConnectingWatchdog, endCall } from '../signal/callTransitions';
import { callCore } from '../signal/signalCore';
import { inviteDecisionFor, sendInvite } from '../signal/invitations';
import { setPstnHooks, touchServerSignal } from '../signal/callSignal';
import { refreshCallHistorySoon } from '../signal/history';
import { notifyMissedCall } from '../signal/notifications';
import { initialsOf } from '../shared/callDecisions';
import { formatPhoneDisplay } from '../shared/numbers';

const TAG = '[arama]';
export const TRANSFER_TIMEOUT_MS = 10_000;

type Payload = Record<string, unknown>;
const ignoreFailure = () => {};
const current = (): CallState => getState().call;
const emit = <E extends EmittedEvent>(event: E, payload: ClientEvents[E]) => callCore.deps().emit(event, payload);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');

function directoryEntry(userId: string) {
  return userId ? getState().directory.find((d) => d.userId === userId) : undefined;
}

/** A colleague a call may be transferred to: listed in the directory and not the signed-in user. */
function transferTarget(userId: unknown) {
  if (typeof userId !== 'string' || !userId || userId === getState().me?.userId) return undefined;
  return directoryEntry(userId);
}

// ---- the transfer timer and reconciliation --------------------------------------------------

let transferTimer: ReturnType<typeof setTimeout> | null = null;

function stopTransferTimer(): void {
  if (transferTimer) clearTimeout(transferTimer);
  transferTimer = null;
}

/** Asks the server what it knows of the call; the liveness module may put its own check here. */
let reconcile: (callId: string) => Promise<void> = async (callId) => {
  await emit('call:sync', { callId });
};

/** Replaces the reconciliation that a transfer without result runs. */
export function setPstnReconcile(fn: (callId: string) => Promise<void>): void {
  reconcile = fn;
}

/**
 * Starts the wait for a blind transfer's result; without one the server's view decides. Gives the
 * wait, which is the running one for as long as that transfer waits.
 */
export function armTransferTimeout(callId: string): ReturnType<typeof setTimeout> {
  stopTransferTimer();
  transferTimer = setTimeout(() => {
    transferTimer = null;
    const still = () => current().callId === callId && current().transferring === true;
    if (!still()) return;
    console.warn(`[arama] aktarma sonucu 10 sn içinde gelmedi — call:sync mutabakatı`, callId);
    void reconcile(callId)
      .catch(ignoreFailure)
      .then(() => {
        // A transfer that never reported back did not happen: the call stays and says so.
        if (still()) callCore.patchCall({ transferring: false, transferFailed: 'failed' });
      });
  }, TRANSFER_TIMEOUT_MS);
  return transferTimer;
}

// ---- display of a telephone peer ------------------------------------------------------------

function peerOf(fromNumber: string, fromDisplay: unknown): Pick<CallState, 'peerName'> & { peerNumber?: string } {
  const hidden = fromNumber === 'anonymous';
  const display = text(fromDisplay).trim();
  const peerName = display || (hidden ? i18n.t('calls:pstn.anonymous') : formatPhoneDisplay(fromNumber));
  return hidden ? { peerName } : { peerName, peerNumber: fromNumber };
}

function telephoneCall(p: Payload, phase: CallState['phase']): CallState {
  const fromNumber = text(p.fromNumber);
  return {
    ...idleCall(),
    phase,
    kind: 'audio',
    direction: 'in',
    callId: text(p.callId),
    convId: null,
    offerer: true,
    pstn: true,
    peerId: null,
    peerTitle: '',
    peerInitials: '',
    ...peerOf(fromNumber, p.fromDisplay),
  };
}

/** A new outgoing audio call placed by this side, before its peer is filled in. */
export function outgoingAudioCall(callId: string): CallState {
  return { ...idleCall(), phase: 'outgoing', kind: 'audio', direction: 'out', callId, offerer: true };
}

// ---- incoming telephone events --------------------------------------------------------------

function onPstnInvite(p: Payload): void {
  if (!text(p.callId) || !text(p.fromNumber)) return;
  const call = current();
  const decision = inviteDecisionFor(text(p.callId));
  if (decision === 'ignore') {
    touchServerSignal(call.callId);
    return;
  }
  if (decision === 'busy-decline') {
    emit('call:decline', { callId: text(p.callId), deviceId: callCore.deps().deviceId(), reason: 'auto' }).catch(
      ignoreFailure,
    );
    return;
  }
  if (decision === 'stale-clear') {
    console.warn(`[arama] bayat yerel oturum temizlendi — gelen davet zile düşüyor`, call.callId, p.callId, call.phase);
    callCore.goIdle('call-toast', 'call-compact', 'call-video');
    setPstnParked(null);
  } else if (call.phase === 'ended') callCore.stopCallTimers();
  const next = telephoneCall(p, 'incoming');
  const label = text(p.toLabel);
  if (label) next.toLabel = label;
  const transfer = p.transfer as Payload | undefined;
  const from = transfer ? directoryEntry(text(transfer.fromUserId)) : undefined;
  if (from?.name) next.transferFromName = from.name;
  callCore.setCall(next);
  callCore.placeAndShow('call-toast', false);
  callCore.announceIncomingCall();
}

// The call that a hand-over replaces is ended with the server as well, so that neither the
// server nor its other party keeps it open.
function endReplacedCall(call: CallState, newCallId: string): void {
  if (call.phase === 'idle' || call.phase === 'ended' || call.callId === newCallId || !call.callId) return;
  console.info(`${TAG} devralınan çağrı süren aramanın yerini alıyor — eski arama kapatılıyor`, call.callId);
  void callCore.hangUp(call);
}

function onPstnHandover(p: Payload): void {
  if (!text(p.callId) || !text(p.fromNumber)) return;
  const call = current();
  endReplacedCall(call, text(p.callId));
  stopTransferTimer();
  callCore.stopCallTimers();
  setPstnParked(null);
  const next = telephoneCall(p, 'connecting');
  const from = directoryEntry(text(p.fromUserId));
  if (from?.name) next.transferFromName = from.name;
  next.ice = call.ice;
  next.hidden = call.hidden;
  callCore.setCall(next);
  armConnectingWatchdog(next.callId);
  if (!next.hidden) {
    callCore.hideWindows('call-toast', 'call-video');
    callCore.placeAndShow('call-compact');
  }
}

export type PstnResult =
  | { kind: 'ignore' }
  | { kind: 'ringing' }
  | { kind: 'activate' }
  | { kind: 'silent-close' }
  | { kind: 'missed-close' }
  | { kind: 'end'; reason: EndReason };

/** What a `call:pstn_update` does to the telephone call it names. */
export function mapPstnUpdate(call: Pick<CallState, 'direction' | 'phase'>, kind: unknown, code?: unknown): PstnResult {
  switch (kind) {
    case 'progress':
      return call.direction === 'out' && call.phase === 'outgoing' ? { kind: 'ringing' } : { kind: 'ignore' };
    case 'answered':
      return { kind: 'activate' };
    case 'answered_elsewhere':
      return { kind: 'silent-close' };
    case 'cancelled':
      return call.direction === 'in' && call.phase === 'incoming' ? { kind: 'missed-close' } : { kind: 'silent-close' };
    case 'remote_hangup':
      return { kind: 'end', reason: 'ended' };
    case 'transferred':
      return { kind: 'end', reason: 'transferred' };
    case 'failed':
      return { kind: 'end', reason: code === 'busy' ? 'busy' : code === 'no_answer' ? 'no-answer' : 'failed' };
    default:
      return { kind: 'ignore' };
  }
}

/** Puts the call back to idle without a summary; the history gains the call. */
export function resetCall(): void {
  callCore.goIdle('call-toast', 'call-compact', 'call-video');
  refreshCallHistorySoon();
}

function onParkedUpdate(parked: CallState, p: Payload): void {
  const result = mapPstnUpdate(parked, p.kind, p.code);
  if (result.kind !== 'end' && result.kind !== 'silent-close' && result.kind !== 'missed-close') return;
  const call = current();
  if (call.parkedCallId === parked.callId) {
    const rest: CallState = { ...call };
    delete rest.parkedCallId;
    delete rest.consultTransfer;
    setPstnParked(null);
    callCore.setCall(rest);
  } else setPstnParked(null);
  showToast(i18n.t('calls:pstn.transfer.parkedEnded'));
  refreshCallHistorySoon();
}

function onPstnUpdate(p: Payload): void {
  const callId = text(p.callId);
  if (!callId) return;
  const parked = getState().pstnParked;
  const call = current();
  if (parked && parked.callId === callId && call.callId !== callId) return onParkedUpdate(parked, p);
  if (!call.pstn || call.callId !== callId) return;
  touchServerSignal(callId);
  const result = mapPstnUpdate(call, p.kind, p.code);
  switch (result.kind) {
    case 'ringing':
      if (!call.remoteRinging) callCore.patchCall({ remoteRinging: true });
      return;
    case 'activate':
      callCore.stopTimer('watchdog');
      if (call.phase === 'active') return;
      callCore.patchCall({
        phase: 'active',
        connectedAt: call.connectedAt ?? callCore.deps().now(),
        remoteRinging: false,
      });
      return;
    case 'missed-close':
      void notifyMissedCall(call);
      return resetCall();
    case 'silent-close':
      return resetCall();
    case 'end':
      stopTransferTimer();
      if (call.transferring && result.reason !== 'transferred') showToast(i18n.t('calls:pstn.transfer.blindFailed'));
      return endCall(result.reason, { remote: true });
  }
}

/** The realtime handler of `call:pstn_invite`, `call:pstn_update` and `call:pstn_handover`. */
export function onPstnEvent(event: string, payload: Payload): void {
  const p = payload ?? {};
  if (event === 'call:pstn_invite') return onPstnInvite(p);
  if (event === 'call:pstn_update') return onPstnUpdate(p);
  if (event === 'call:pstn_handover') return onPstnHandover(p);
}

// ---- hold -------------------------------------------------------------------------------------

// The call whose resume the server has not confirmed: sent again after the realtime connection
// re-synchronised, so a drop never leaves the caller on hold.
let owedResume: string | null = null;

function hold(): void {
  const call = current();
  if (!call.pstn || call.phase !== 'active') return;
  const on = !call.held;
  // The user's own press decides from here on.
  owedResume = null;
  if (!on) return resume(call.callId);
  emit('call:hold', { callId: call.callId, on })
    .then((ack) => {
      const now = current();
      if (!ack?.ok || now.callId !== call.callId || now.phase !== 'active') return;
      setHeld(now, on);
    })
    .catch((error) => holdUnanswered(call.callId, error));
}

/** A hold that may have reached the server without its answer coming back is taken back. */
function holdUnanswered(callId: string, error: unknown): void {
  // One that never left (offline) held nothing; a call that is no longer current (over, or
  // parked on a hold of its own) is not the user's to resume now.
  if (error instanceof NotConnectedError || current().callId !== callId) return;
  console.warn(`${TAG} bekletmenin yanıtı gelmedi — çağrı sürdürülüyor`, callId);
  resume(callId);
}

/** Resumes the call with the server; until it confirms, the resume is owed. */
function resume(callId: string): void {
  owedResume = callId;
  emit('call:hold', { callId, on: false })
    .then((ack) => {
      if (!ack?.ok) return;
      if (owedResume === callId) owedResume = null;
      const now = current();
      if (now.callId === callId && now.phase === 'active' && now.held) setHeld(now, false);
    })
    .catch((error) => {
      if (!(error instanceof NotConnectedError)) console.warn(`${TAG} çağrı sürdürülemedi`, callId, error);
    });
}

// After a re-synchronisation: the owed resume of the current call goes out again; one of a call
// that is over is forgotten.
function resumeOwed(): void {
  const callId = owedResume;
  if (!callId) return;
  const call = current();
  if (call.callId !== callId || call.phase !== 'active') {
    if (getState().pstnParked?.callId !== callId) owedResume = null;
    return;
  }
  resume(callId);
}

function setHeld(call: CallState, on: boolean): void {
  if (on) {
    callCore.setCall({ ...call, held: true });
    return;
  }
  const next = { ...call };
  delete next.held;
  callCore.setCall(next);
}

// ---- blind transfer ---------------------------------------------------------------------------

function transferBlind(targetUserId: unknown): void {
  const call = current();
  const target = transferTarget(targetUserId);
  if (!call.pstn || call.phase !== 'active' || call.transferring || !target) return;
  const next: CallState = { ...call, transferring: true };
  delete next.transferFailed;
  if (target.name) next.transferTargetName = target.name;
  callCore.setCall(next);
  const wait = armTransferTimeout(call.callId);
  // A refusal counts only while this transfer still waits: not for a later call or transfer.
  const failed = (code: unknown) => {
    if (transferTimer !== wait || current().callId !== call.callId) return;
    stopTransferTimer();
    callCore.patchCall({
      transferring: false,
      transferFailed: code === 'TRANSFER_TARGET_UNAVAILABLE' ? 'unavailable' : 'failed',
    });
  };
  emit('call:transfer', { callId: call.callId, targetUserId: target.userId, mode: 'blind' })
    .then((ack) => {
      if (!ack?.ok) failed(ack?.code);
    })
    .catch(() => failed(undefined));
}

// ---- attended transfer ------------------------------------------------------------------------

async function transferAttended(targetUserId: unknown): Promise<void> {
  const call = current();
  const target = transferTarget(targetUserId);
  if (!call.pstn || call.phase !== 'active' || getState().pstnParked || !target) return;
  const deps = callCore.deps();
  const same = () => current().callId === call.callId && current().phase === 'active';
  let held = false;
  let unanswered: unknown = null;
  try {
    held = (await emit('call:hold', { callId: call.callId, on: true }))?.ok === true;
  } catch (error) {
    unanswered = error;
  }
  if (!same()) return;
  // A hold the server confirmed is the call's state now, whatever resume was owed before.
  if (held && owedResume === call.callId) owedResume = null;
  if (!held) {
    if (unanswered) holdUnanswered(call.callId, unanswered);
    callCore.patchCall({ transferFailed: 'failed' });
    return;
  }
  const convId = await deps.ensureChat(target.userId);
  if (!same()) return;
  if (!convId) {
    resume(call.callId);
    return;
  }
  const name = target.name ?? '';
  setPstnParked({ ...current(), held: true });
  const callId = deps.uuid();
  callCore.setCall({
    ...outgoingAudioCall(callId),
    convId,
    peerId: target.userId,
    peerName: name,
    peerTitle: typeof target.title === 'string' ? target.title : '',
    peerInitials: initialsOf(name),
    parkedCallId: call.callId,
    consultTransfer: { targetUserId: target.userId, targetName: name },
  });
  try {
    const ice = await deps.iceConfig();
    if (current().callId === callId) callCore.patchCall({ ice });
  } catch {
    // the consult call goes on without servers
  }
  if (current().callId !== callId || current().phase !== 'outgoing') return;
  await sendInvite(callId, convId, 'audio');
}

function transferCommit(): void {
  const parked = getState().pstnParked;
  const consult = current();
  if (!parked || !consult.consultTransfer || consult.parkedCallId !== parked.callId || consult.phase !== 'active')
    return;
  const { targetUserId, targetName } = consult.consultTransfer;
  const stillCurrent = () => current().callId === consult.callId;
  const failed = (code: unknown) => {
    if (!stillCurrent()) return;
    void callCore.tellCallOver('call:end', { callId: consult.callId });
    restoreParkedCall(code === 'TRANSFER_TARGET_UNAVAILABLE' ? 'unavailable' : 'failed');
    showToast(i18n.t('calls:pstn.transfer.failedAttended', { ad: targetName }));
  };
  emit('call:transfer', { callId: parked.callId, targetUserId, mode: 'attended', consultCallId: consult.callId })
    .then((ack) => {
      if (!ack?.ok) return failed(ack?.code);
      // The consult call that ended meanwhile took its parked call back; the server's telephone
      // events say what became of that one.
      if (!stillCurrent()) return;
      callCore.patchCall({ transferTargetName: targetName });
      setPstnParked(null);
      endCall('transferred', { endedBy: 'local' });
    })
    .catch(() => failed(undefined));
}

function transferCancel(): void {
  const parked = getState().pstnParked;
  const consult = current();
  if (!parked || consult.parkedCallId !== parked.callId) return;
  if (consult.phase === 'outgoing')
    void callCore.tellCallOver('call:cancel', { callId: consult.callId, deviceId: callCore.deps().deviceId() });
  else void callCore.tellCallOver('call:end', { callId: consult.callId });
  restoreParkedCall();
}

/** Makes the parked telephone call current again, held, then resumes it. */
export function restoreParkedCall(mark?: 'unavailable' | 'failed'): void {
  const parked = getState().pstnParked;
  if (!parked) return;
  for (const name of ['watchdog', 'drop', 'summary'] as const) callCore.stopTimer(name);
  const restored: CallState = { ...parked, held: true };
  if (mark) restored.transferFailed = mark;
  else delete restored.transferFailed;
  setPstnParked(null);
  callCore.setCall(restored);
  refreshCallHistorySoon();
  if (!restored.hidden) {
    callCore.hideWindows('call-toast', 'call-video');
    callCore.placeAndShow('call-compact');
  }
  resume(restored.callId);
}

// The consult call of an attended transfer ends into the parked call, unless it ends because
// the transfer went through.
function beforeEnd(call: CallState, reason: EndReason): boolean {
  stopTransferTimer();
  const parked = getState().pstnParked;
  if (!parked || call.phase === 'ended' || !call.consultTransfer || call.parkedCallId !== parked.callId) return false;
  if (reason === 'transferred') return false;
  restoreParkedCall(reason === 'ended' ? undefined : 'failed');
  return true;
}

function pstnCmd(cmd: string, options: Payload): void {
  switch (cmd) {
    case 'hold':
      return hold();
    case 'transfer-blind':
      return transferBlind(options.targetUserId);
    case 'transfer-attended':
      void transferAttended(options.targetUserId);
      return;
    case 'transfer-commit':
      return transferCommit();
    case 'transfer-cancel':
      return transferCancel();
  }
}

export const ICE_PREFETCH_BUDGET_MS = 4_000;

// This side makes the offer of a telephone call, so the connection should know its ICE servers
// before it starts; a slow fetch must not hold the answer up for long.
async function prefetchIceWithBudget(callId: string): Promise<void> {
  const store = (ice: CallState['ice']) => {
    const now = current();
    if (now.callId === callId && !now.ice && now.phase !== 'ended' && now.phase !== 'idle') callCore.patchCall({ ice });
  };
  let timer: ReturnType<typeof setTimeout> | null = null;
  const budget = new Promise<'late'>((resolve) => (timer = setTimeout(() => resolve('late'), ICE_PREFETCH_BUDGET_MS)));
  let fetch: Promise<'done'>;
  try {
    fetch = callCore
      .deps()
      .iceConfig()
      .then(
        (ice) => {
          store(ice);
          return 'done' as const;
        },
        (error) => {
          console.warn(`[arama] PSTN kabul ICE peşin-çekimi düştü — ICE'sız denenecek:`, error);
          return 'done' as const;
        },
      );
  } catch (error) {
    console.warn(`[arama] PSTN kabul ICE peşin-çekimi düştü — ICE'sız denenecek:`, error);
    return;
  }
  const first = await Promise.race([fetch, budget]);
  if (timer) clearTimeout(timer);
  if (first === 'late') console.warn(`${TAG} PSTN kabul ICE peşin-çekimi 4000 ms bütçesinde dönmedi — ICE'sız sürüyor`);
}

// Per window: the telephone events are subscribed to once, whoever is signed in.
let subscribed = false;

/** Adds telephone calls to the state machine, and subscribes to their realtime events once. */
export function installPstnCalls(): void {
  setPstnHooks({ beforeEnd, cmd: pstnCmd, prefetchIce: prefetchIceWithBudget, resync: resumeOwed });
  if (subscribed) return;
  subscribed = true;
  for (const event of PSTN_EVENTS) onServerEvent(event, (payload) => onPstnEvent(event, payload));
}

/** Puts the module back to its start (tests). */
export function resetPstnCallsForTesting(): void {
  stopTransferTimer();
  owedResume = null;
  reconcile = async (callId) => {
    await emit('call:sync', { callId });
  };
  resetPstn();
}
