// The call signalling module of the main window: the one call object, its state machine over
// the realtime connection, every call timer, the call windows, and the hand-over of WebRTC
// signalling to the media owner in `call-video` (with its buffer and watchdog).
import { i18n } from '../../i18n';
import { invoke } from '../../platform/native';
import type { EventPayload } from '../../platform/events';
import { emitAll, hideWindow, placeCallWindow, showWindow } from '../../platform/windows';
import { emitCallMedia, NotConnectedError, realtimeEmit, registerCallHandlers } from '../../realtime';
import type { AckEnvelope } from '../../realtime';
import { api, ApiError } from '../../session';
import {
  askConfirm,
  getState,
  idleCall,
  setState,
  showToast,
  type CallKind,
  type CallState,
  type EndReason,
  type IceConfig,
  type LinkClass,
} from '../../store';
import { decideIncomingInvite, dtmfDigitOf, endReasonOf, initialsOf, inviteAckOutcome, isLiveCall } from './rules';
import type { InviteDecision } from './rules';
import { scheduleCallReport } from './report';
import { markMediaUp, resetSignalTracker, signalTracker, touchTracker, trackCallSignal } from './signalTracker';
import { clearRingNotification, notifyIncomingCall, notifyMissedCall } from './notifications';
import { refreshCallHistorySoon } from './history';

const TAG = '[arama]';

export const END_SUMMARY_MS = 1_800;
export const DROP_VIDEO_MS = 20_000;
export const DROP_AUDIO_MS = 30_000;
export const UPGRADE_PROMPT_MS = 30_000;
export const CONNECTING_WATCHDOG_MS = 60_000;
export const OWNER_REBROADCAST_MS = 700;
export const OWNER_REVIVE_MS = 2_100;
export const SIGNAL_BUFFER_MAX = 64;
export const SHOW_REBROADCAST_MS = 90;

export type EndedBy = 'local' | 'remote' | 'server' | 'watchdog';
type Payload = Record<string, unknown>;
type RtcIn = EventPayload<'rtc:in'>;

/** What the module needs from the rest of the program; tests give their own. */
export interface CallSignalDeps {
  emit(event: string, payload: unknown): Promise<AckEnvelope>;
  emitMedia(payload: Payload): void;
  iceConfig(): Promise<IceConfig>;
  mediaStatus(target: 'microphone' | 'camera'): Promise<string>;
  requestMedia(target: 'microphone' | 'camera'): Promise<boolean>;
  openPrivacy(target: 'microphone' | 'camera'): Promise<unknown>;
  reloadOwner(): Promise<unknown>;
  broadcast<E extends 'call:state' | 'rtc:in' | 'call:nudge-in'>(event: E, payload: EventPayload<E>): void;
  show(label: string, focus: boolean): Promise<void>;
  hide(label: string): Promise<void>;
  place(label: string): Promise<void>;
  ensureChat(userId: string): Promise<string | null>;
  goToChat(convId: string | null, peerId: string | null): Promise<void>;
  replyInChat(convId: string | null, peerId: string | null, text: string): Promise<void>;
  hasPeerConnection(): boolean;
  deviceId(): string;
  uuid(): string;
  now(): number;
}

function defaultDeps(): CallSignalDeps {
  return {
    emit: (event, payload) => realtimeEmit(event, payload),
    emitMedia: (payload) => void emitCallMedia(payload),
    iceConfig: () => api.iceConfig() as Promise<IceConfig>,
    mediaStatus: (target) => invoke('media_authorization_status', { target }),
    requestMedia: (target) => invoke('request_media_access', { target }),
    openPrivacy: (target) => invoke('open_privacy_settings', { target }),
    reloadOwner: () => invoke('webview_reload', { label: 'call-video' }),
    broadcast: (event, payload) => emitAll(event, ...([payload] as [never])),
    show: (label, focus) => showWindow(label, focus),
    hide: (label) => hideWindow(label),
    place: (label) => placeCallWindow(label),
    ensureChat: async () => null,
    goToChat: async () => {},
    replyInChat: async () => {},
    hasPeerConnection: () => typeof RTCPeerConnection !== 'undefined',
    deviceId: () => '',
    uuid: () => crypto.randomUUID(),
    now: () => Date.now(),
  };
}

let deps: CallSignalDeps = defaultDeps();

/** Replaces some of the module's collaborators (the main window's wiring, and tests). */
export function configureCallSignal(overrides: Partial<CallSignalDeps>): void {
  deps = { ...deps, ...overrides };
}

// ---- module state -------------------------------------------------------------------------------

type Timer = ReturnType<typeof setTimeout>;
const timers: Record<'summary' | 'drop' | 'upgrade' | 'watchdog' | 'rebroadcast' | 'revive', Timer | null> = {
  summary: null,
  drop: null,
  upgrade: null,
  watchdog: null,
  rebroadcast: null,
  revive: null,
};

function stop(name: keyof typeof timers): void {
  const t = timers[name];
  if (t) clearTimeout(t);
  timers[name] = null;
}

function start(name: keyof typeof timers, ms: number, fn: () => void): void {
  stop(name);
  timers[name] = setTimeout(() => {
    timers[name] = null;
    fn();
  }, ms);
}

interface Handshake {
  callId: string;
  acked: boolean;
  revived: boolean;
}
let handshake: Handshake = { callId: '', acked: false, revived: false };
let signalBuffer: RtcIn[] = [];
let screenUpgradeFor: string | null = null;
// The own invitation that waits for its acknowledgement, and an invitation of its peer held meanwhile.
let inviteInFlight: { callId: string; held: Payload | null } | null = null;

/** Puts the module back to its start: no timers, no handshake, an idle call. */
export function resetCallSignalForTesting(): void {
  for (const name of Object.keys(timers) as Array<keyof typeof timers>) stop(name);
  resetSignalTracker();
  handshake = { callId: '', acked: false, revived: false };
  signalBuffer = [];
  screenUpgradeFor = null;
  inviteInFlight = null;
  ownCall = null;
  deps = defaultDeps();
  setState({ call: idleCall() });
}

/** The module's hidden state, for tests. */
export function callSignalStateForTesting() {
  return { tracker: signalTracker(), handshake: { ...handshake }, buffer: [...signalBuffer] };
}

const current = (): CallState => getState().call;
const ignoreFailure = () => {};

function myUserId(): string {
  return getState().me?.userId ?? '';
}

// ---- broadcasting -------------------------------------------------------------------------------

/** The call object as the windows get it: with the workspace's screen policy and the do-not-disturb flag. */
export function broadcastCopy(call: CallState): Record<string, unknown> {
  const s = getState();
  const copy: Record<string, unknown> = { ...call };
  const policies = s.tenant?.policies as Record<string, unknown> | undefined;
  if (policies) copy.screenSharePolicy = policies.screenShare === 'disabled' ? 'disabled' : 'enabled';
  if (s.myStatus === 'dnd') copy.silent = true;
  return copy;
}

/** Sends the whole call to the windows, then updates the tracker and the media-owner hand-over. */
export function broadcastCallState(call: CallState = current()): void {
  if (call.phase !== 'incoming' || call.direction !== 'in') clearRingNotification();
  deps.broadcast('call:state', broadcastCopy(call));
  trackCallSignal(call, deps.now());
  for (const observer of [...observers]) observer.broadcast?.(call);
  trackMediaOwner(call);
}

/** What liveness, the quality report and the tray follow of the call module. */
export interface CallObserver {
  broadcast?(call: CallState): void;
  command?(cmd: string): void;
}
const observers: CallObserver[] = [];

/** Adds an observer of every broadcast and call command; gives its removal. */
export function observeCalls(observer: CallObserver): () => void {
  observers.push(observer);
  return () => {
    const at = observers.indexOf(observer);
    if (at >= 0) observers.splice(at, 1);
  };
}

/** The module's collaborators, for the parts of the call layer that talk through the same ones. */
export function callSignalDeps(): CallSignalDeps {
  return deps;
}

// The call this module stored last; any other value in the store was put there from outside.
let ownCall: CallState | null = null;

function setCall(call: CallState): void {
  ownCall = call;
  setState({ call });
  broadcastCallState(call);
}

/** Stores and broadcasts the call with the patch applied; gives the new call. */
export function patchCall(patch: Partial<CallState>): CallState {
  const next = { ...current(), ...patch };
  setCall(next);
  return next;
}

/** Notes that the server showed life for the call. */
export function touchServerSignal(callId: string): void {
  touchTracker(callId, deps.now());
}

/** Shows a call window, then re-broadcasts a call that is not idle once the window is up. */
export function showCallWindow(label: string, focus = true): void {
  void deps
    .show(label, focus)
    .then(() =>
      setTimeout(() => {
        if (current().phase !== 'idle') broadcastCallState();
      }, SHOW_REBROADCAST_MS),
    )
    .catch(ignoreFailure);
}

function placeAndShow(label: string, focus = true): void {
  void deps
    .place(label)
    .catch(ignoreFailure)
    .then(() => showCallWindow(label, focus));
}

/** Brings the video window up in place of the compact one. */
function openVideoWindow(): void {
  hideWindows('call-compact');
  placeAndShow('call-video');
}

/** Raises the incoming-call notification when the main window is out of sight or locked. */
function announceIncomingCall(): void {
  const s = getState();
  if (!s.windowFocused || s.locked || s.osLocked) void notifyIncomingCall(current());
}

/** Hides the call windows; a failure leaves that window as it was. */
export function hideWindows(...labels: string[]): void {
  for (const label of labels) void deps.hide(label).catch(ignoreFailure);
}

function stopCallTimers(): void {
  stop('summary');
  stop('drop');
  stop('upgrade');
  stop('watchdog');
}

/** Stops the call timers, stores and broadcasts the idle call and hides the given windows. */
export function goIdle(...hide: string[]): void {
  stopCallTimers();
  setCall(idleCall());
  hideWindows(...hide);
}

// ---- media-owner hand-over ----------------------------------------------------------------------

// Signals that arrived for this call before its hand-over was armed stay buffered for the owner;
// only those of other calls are dropped.
function keepSignalsOf(callId: string): void {
  signalBuffer = callId ? signalBuffer.filter((s) => s.callId === callId) : [];
}

function trackMediaOwner(call: CallState): void {
  if (!isLiveCall(call) || !call.callId) {
    handshake = { callId: '', acked: false, revived: false };
    stop('rebroadcast');
    stop('revive');
    keepSignalsOf(call.phase === 'idle' || call.phase === 'ended' ? '' : call.callId);
    return;
  }
  if (call.callId === handshake.callId) return;
  handshake = { callId: call.callId, acked: false, revived: false };
  keepSignalsOf(call.callId);
  armOwnerWatchdog();
}

function ownerStillSilent(callId: string): boolean {
  const call = current();
  return isLiveCall(call) && call.callId === callId && handshake.callId === callId && !handshake.acked;
}

function armOwnerWatchdog(): void {
  const callId = handshake.callId;
  stop('rebroadcast');
  stop('revive');
  start('rebroadcast', OWNER_REBROADCAST_MS, () => {
    if (!ownerStillSilent(callId)) return;
    console.warn(`${TAG} medya-sahibi ack GECİKTİ — call:state yeniden yayınlanıyor`, callId);
    broadcastCallState();
  });
  start('revive', OWNER_REVIVE_MS, () => {
    if (!ownerStillSilent(callId) || handshake.revived) return;
    handshake = { ...handshake, revived: true };
    console.warn(`${TAG} medya-sahibi CEVAPSIZ — call-video webview diriltiliyor (webview_reload)`, callId);
    deps
      .reloadOwner()
      .catch((error) => console.error(`${TAG} webview_reload BAŞARISIZ — kurulum-watchdog son emniyet:`, error));
  });
}

/** The owner took the call over: the buffered signals of this call go to it in their order. */
export function onMediaOwnerAck(payload: { callId?: unknown }): void {
  if (typeof payload?.callId !== 'string' || payload.callId !== handshake.callId || !handshake.callId) return;
  const callId = handshake.callId;
  if (handshake.revived && !handshake.acked) console.info(`${TAG} medya-sahibi REVIVE ile toparlandı`, callId);
  handshake = { ...handshake, acked: true };
  stop('rebroadcast');
  stop('revive');
  const mine = signalBuffer.filter((s) => s.callId === callId);
  signalBuffer = [];
  if (mine.length === 0) return;
  console.info(`${TAG} tamponlanmış rtc sinyalleri medya sahibine boşaltılıyor`, { callId, adet: mine.length });
  for (const signal of mine) deps.broadcast('rtc:in', signal);
}

/** A call window asked for the call again; a reloaded owner hands the call back to the buffer. */
export function onCallStateRequest(payload: { win?: unknown }): void {
  const call = current();
  if (call.phase === 'idle') return;
  const win = String(payload?.win ?? '');
  if (win === 'call-video' && isLiveCall(call) && call.callId === handshake.callId && handshake.acked) {
    handshake = { ...handshake, acked: false };
    console.warn(
      `${TAG} medya-sahibi ARAMA ORTASINDA yeniden doğdu — teslim tampona döndü, taze ack bekleniyor`,
      call.callId,
    );
    armOwnerWatchdog();
  }
  console.info(`${TAG} pencere durum istedi — call:state yeniden yayınlanıyor`, win, call.callId, call.phase);
  broadcastCallState(call);
}

/** A signal from the peer: to the owner at once once it acknowledged the call, else into the buffer. */
export function onRtc(kind: 'offer' | 'answer' | 'ice', payload: Payload): void {
  const call = current();
  if (!call.callId || payload?.callId !== call.callId) return;
  touchServerSignal(call.callId);
  const signal: RtcIn = { kind, callId: call.callId };
  if (typeof payload.sdp === 'string') signal.sdp = payload.sdp;
  if (payload.candidate !== undefined) signal.candidate = payload.candidate;
  if (handshake.acked && handshake.callId === call.callId) {
    deps.broadcast('rtc:in', signal);
    return;
  }
  signalBuffer.push(signal);
  if (signalBuffer.length > SIGNAL_BUFFER_MAX) signalBuffer.splice(0, signalBuffer.length - SIGNAL_BUFFER_MAX);
}

/** A local signal of the owner, for the peer. */
export function onRtcOut(payload: EventPayload<'rtc:out'>): void {
  const call = current();
  if (!payload || payload.callId !== call.callId || !call.callId) return;
  if (payload.kind === 'ice') {
    deps.emit('rtc:ice', { callId: call.callId, candidate: payload.candidate }).catch(ignoreFailure);
    return;
  }
  if (payload.kind !== 'offer' && payload.kind !== 'answer') return;
  deps.emit(`rtc:${payload.kind}`, { callId: call.callId, sdp: payload.sdp ?? '' }).catch(ignoreFailure);
}

/**
 * The owner wants fresh ICE servers. Without an answer it restarts with the servers it has once
 * its renewal times out, so a failed fetch changes nothing here.
 */
export async function onRtcRenew(payload: { callId?: unknown }): Promise<void> {
  const qualifies = () => {
    const c = current();
    return c.callId === payload?.callId && (c.phase === 'connecting' || c.phase === 'active');
  };
  if (!qualifies()) return;
  try {
    const ice = await deps.iceConfig();
    if (qualifies()) patchCall({ ice });
  } catch {
    // the owner's renewal fallback restarts ICE
  }
}

/** The owner (not the offerer) asks the peer to restart ICE. */
export function onNudgeOut(payload: { callId?: unknown }): void {
  const c = current();
  if (c.callId !== payload?.callId || (c.phase !== 'connecting' && c.phase !== 'active')) return;
  deps.emitMedia({ callId: c.callId, iceRestartRequest: true });
}

// ---- gate and preflight -------------------------------------------------------------------------

/** Whether a new call may start now; an ended call's summary is cut short. */
export function gateNewCall(): boolean {
  const call = current();
  if (call.phase === 'idle') return true;
  if (call.phase !== 'ended') return false;
  goIdle('call-toast', 'call-compact', 'call-video');
  setState({ pstnParked: null });
  return true;
}

function askMicPermission(): void {
  askConfirm({
    title: i18n.t('calls:permBlock.micTitle'),
    body: i18n.t('calls:permBlock.micBody'),
    actionLabel: i18n.t('calls:perm.openSettings'),
    onConfirm: () => void deps.openPrivacy('microphone').catch(ignoreFailure),
  });
}

/** Whether the microphone may be used; asks once when undecided. A failing probe lets the call go on. */
export async function preflightMediaPermission(kind: CallKind): Promise<boolean> {
  try {
    const status = await deps.mediaStatus('microphone');
    let allowed = status !== 'denied' && status !== 'restricted';
    if (allowed && status === 'notDetermined') allowed = await deps.requestMedia('microphone');
    if (!allowed) {
      askMicPermission();
      return false;
    }
    if (kind === 'video' && (await deps.mediaStatus('camera')) === 'notDetermined')
      await deps.requestMedia('camera').catch(ignoreFailure);
    return true;
  } catch (error) {
    console.warn(`${TAG} izin-preflight atlandı (köprü arızası):`, error);
    return true;
  }
}

// Without a peer connection in this engine no call can carry media: say so instead of ringing.
function webRtcMissing(): boolean {
  if (deps.hasPeerConnection()) return false;
  showToast(i18n.t('calls:status.noWebrtc'));
  return true;
}

// ---- placing a call -----------------------------------------------------------------------------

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
  if (!(await preflightMediaPermission(media))) return;
  const convId = await deps.ensureChat(person.userId);
  if (!convId) return;
  // An invitation may have rung while the probes and the conversation lookup ran: it stays.
  if (!gateNewCall()) return;
  const callId = deps.uuid();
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
    const ice = await deps.iceConfig();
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

/** Invites the peer of the outgoing call `callId` and ends the attempt when the server refuses it. */
export async function sendInvite(callId: string, convId: string, media: CallKind): Promise<void> {
  const flight = { callId, held: null as Payload | null };
  inviteInFlight = flight;
  try {
    await settleInvite(callId, convId, media);
  } finally {
    if (inviteInFlight === flight) inviteInFlight = null;
    // The peer's invitation that crossed this one is decided now that the server has spoken.
    if (flight.held) onInvite(flight.held);
  }
}

async function settleInvite(callId: string, convId: string, media: CallKind): Promise<void> {
  const sameCall = () => current().callId === callId;
  let ack: AckEnvelope;
  try {
    ack = await deps.emit('call:invite', { callId, convId, media });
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
    !!inviteInFlight &&
    inviteInFlight.callId === call.callId &&
    call.phase === 'outgoing' &&
    p.callId !== call.callId &&
    typeof p.fromUserId === 'string' &&
    p.fromUserId === call.peerId;
  if (crossing) inviteInFlight!.held = p;
  return crossing;
}

// ---- incoming events ----------------------------------------------------------------------------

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
  deps.emit('call:ringing', { callId }).catch(ignoreFailure);
  placeAndShow('call-toast', false);
  announceIncomingCall();
}

/** What an invitation for `callId` does to the current call. */
export function inviteDecisionFor(callId: string): InviteDecision {
  const call = current();
  const tracker = signalTracker();
  const signalAgeMs =
    tracker.callId === call.callId && tracker.serverSignalAt > 0 ? deps.now() - tracker.serverSignalAt : Infinity;
  return decideIncomingInvite({
    phase: call.phase,
    sameCall: call.callId === callId,
    mediaUp: tracker.callId === call.callId && tracker.mediaUp,
    signalAgeMs,
  });
}

function onInvite(p: Payload): void {
  if (typeof p.callId !== 'string' || !p.callId) return;
  if (holdCrossingInvite(p)) return;
  const call = current();
  const decision = inviteDecisionFor(p.callId);
  if (decision === 'ignore') {
    touchServerSignal(call.callId);
    return;
  }
  if (decision === 'busy-decline') {
    deps.emit('call:decline', { callId: p.callId, deviceId: deps.deviceId(), reason: 'auto' }).catch(ignoreFailure);
    return;
  }
  if (decision === 'stale-clear') {
    console.warn(`${TAG} bayat yerel oturum temizlendi — gelen davet zile düşüyor`, call.callId, p.callId, call.phase);
    goIdle('call-toast', 'call-compact', 'call-video');
  } else if (call.phase === 'ended') stopCallTimers();
  ring(p);
}

// Events of other calls that still change the history.
const HISTORY_EVENTS = new Set(['call:end', 'call:cancel', 'call:missed', 'call:decline']);

/** A server call event (`call:invite`, `call:ringing`, `call:accept`, ...). */
export function onCallEvent(event: string, p: Payload): void {
  const payload = p ?? {};
  if (event === 'call:invite') return onInvite(payload);
  const call = current();
  if (!call.callId || payload.callId !== call.callId) {
    if (HISTORY_EVENTS.has(event)) refreshCallHistorySoon();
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
      refreshCallHistorySoon();
      return goIdle('call-toast', 'call-compact', 'call-video');
    case 'call:end':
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
  if (p.iceRestartRequest === true && call.offerer) deps.broadcast('call:nudge-in', { callId: call.callId });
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

// ---- answering and the connecting watchdog ------------------------------------------------------

async function accept(): Promise<void> {
  const call = current();
  if (call.phase !== 'incoming') return;
  if (webRtcMissing()) {
    deps.emit('call:decline', { callId: call.callId, deviceId: deps.deviceId(), reason: 'user' }).catch(ignoreFailure);
    goIdle('call-toast');
    return;
  }
  if (!(await preflightMediaPermission(call.kind))) return;
  const still = () => current().callId === call.callId && current().phase === 'incoming';
  if (!still()) return;
  if (call.pstn && !call.ice) {
    await pstnHooks.prefetchIce(call.callId);
    if (!still()) return;
  }
  deps
    .emit('call:accept', { callId: call.callId, deviceId: deps.deviceId() })
    .then((ack) => {
      if (current().callId !== call.callId) return;
      if (ack?.ok) touchServerSignal(call.callId);
      else endCall('failed', { endedBy: 'server' });
    })
    .catch((error) => {
      if (current().callId === call.callId) endCall(error instanceof NotConnectedError ? 'dropped' : 'failed');
    });
  const answered = patchCall({ phase: 'connecting' });
  armConnectingWatchdog(call.callId);
  hideWindows('call-toast');
  if (answered.kind === 'video') placeAndShow('call-video');
  else placeAndShow('call-compact');
  if (answered.ice) return;
  try {
    const ice = await deps.iceConfig();
    if (current().callId === call.callId && isLiveCall(current())) patchCall({ ice });
  } catch {
    // the owner goes on without servers; loopback and host candidates still connect
  }
}

/** Ends the call as failed when its media is not up 60 s after it began connecting. */
export function armConnectingWatchdog(callId: string): void {
  start('watchdog', CONNECTING_WATCHDOG_MS, () => {
    const call = current();
    if (call.callId !== callId || call.phase !== 'connecting') return;
    console.warn(`${TAG} kurulum-watchdog: 60 sn içinde medya kurulamadı — failed`);
    deps.emit('call:end', { callId }).catch(ignoreFailure);
    endCall('failed', { endedBy: 'watchdog' });
  });
}

/** The owner's link class for the call. */
export function onMediaLink(callId: string, link: LinkClass): void {
  const call = current();
  if (call.callId !== callId || (call.phase !== 'connecting' && call.phase !== 'active')) return;
  if (link !== 'reconnecting') markMediaUp(callId);
  if (call.phase === 'connecting') {
    if (link === 'reconnecting') return;
    stop('watchdog');
    patchCall({ phase: 'active', connectedAt: call.connectedAt ?? deps.now(), link });
    return;
  }
  if (link !== call.link) patchCall({ link });
  if (link !== 'reconnecting') {
    stop('drop');
    return;
  }
  if (timers.drop) return;
  start('drop', call.kind === 'video' ? DROP_VIDEO_MS : DROP_AUDIO_MS, () => {
    const c = current();
    if (c.callId !== callId || c.phase !== 'active' || c.link !== 'reconnecting') return;
    deps.emit('call:end', { callId }).catch(ignoreFailure);
    endCall('dropped', { endedBy: 'watchdog' });
  });
}

/** A capture failure reported by the owner. */
export function onMediaError(p: EventPayload<'media:error'>): void {
  const call = current();
  if (call.callId !== p?.callId || (call.phase !== 'connecting' && call.phase !== 'active')) return;
  const mediaError = p.denied ? (p.kind === 'mic' ? 'mic_denied' : 'cam_denied') : 'capture_failed';
  deps.emitMedia({ callId: call.callId, mediaError });
  if (p.kind !== 'mic' || call.kind !== 'audio') return;
  console.warn(`${TAG} sesli aramada mikrofon edinilemedi — dürüst kapanış`);
  deps.emit('call:end', { callId: call.callId }).catch(ignoreFailure);
  endCall('failed', { endedBy: 'watchdog' });
  if (p.denied) askMicPermission();
  else if (p.noDevice)
    askConfirm({
      title: i18n.t('calls:permBlock.micMissingTitle'),
      body: i18n.t('calls:permBlock.micMissingBody'),
      actionLabel: i18n.t('calls:pstn.dialer.emergencyOk'),
      onConfirm: ignoreFailure,
    });
}

/** Screen sharing started or stopped in the owner. */
export function onMediaScreen(p: EventPayload<'media:screen'>): void {
  const call = current();
  if (call.callId !== p?.callId || (call.phase !== 'connecting' && call.phase !== 'active')) return;
  if (p.on) {
    patchCall({ screenSharing: true, screenPrompt: false, camOn: false });
    deps.emitMedia({ callId: call.callId, screenOn: true, cameraOn: true });
    return;
  }
  const camOn = p.restoreCam === true && call.kind === 'video';
  patchCall({ screenSharing: false, camOn });
  deps.emitMedia({ callId: call.callId, screenOn: false, cameraOn: camOn });
}

// ---- upgrade to video ---------------------------------------------------------------------------

function onUpgrade(p: Payload): void {
  const call = current();
  if (p.phase === 'request') {
    if (call.phase !== 'active' || call.kind !== 'audio') return;
    if (p.source === 'screen') {
      deps.emit('call:upgrade', { callId: call.callId, accept: true }).catch(ignoreFailure);
      return;
    }
    if (!call.upgradePending) patchCall({ upgradePending: true });
    armUpgradePrompt(call.callId);
    return;
  }
  if (p.phase === 'confirmed') {
    // A confirmation that crossed the end of the call changes nothing of its summary.
    if (call.phase !== 'active' && call.phase !== 'connecting') return;
    stop('upgrade');
    const askedHere = p.fromUserId !== myUserId();
    const forScreen = askedHere && screenUpgradeFor === call.callId;
    if (forScreen) screenUpgradeFor = null;
    patchCall({
      kind: 'video',
      upgradePending: false,
      camOn: askedHere && !forScreen,
      screenPrompt: forScreen,
    });
    if (!current().hidden) openVideoWindow();
    return;
  }
  if (p.phase === 'rejected') {
    if (screenUpgradeFor === call.callId) screenUpgradeFor = null;
    stop('upgrade');
    if (call.upgradePending) patchCall({ upgradePending: false });
  }
}

/** Declines the peer's pending request for video when it is still unanswered after 30 s. */
export function armUpgradePrompt(callId: string): void {
  start('upgrade', UPGRADE_PROMPT_MS, () => {
    if (current().callId === callId && current().upgradePending && current().phase === 'active')
      clearUpgradePrompt('decline');
  });
}

/** Stops the timer of the upgrade prompt. */
export function stopUpgradePrompt(): void {
  stop('upgrade');
}

/** Answers the peer's request for video: "decline" or "accept". */
export function clearUpgradePrompt(mode: 'decline' | 'accept'): void {
  const call = current();
  stop('upgrade');
  if (mode === 'accept' && call.upgradePending) patchCall({ upgradePending: false });
  deps.emit('call:upgrade', { callId: call.callId, accept: mode === 'accept' }).catch(ignoreFailure);
  if (mode === 'decline' && current().upgradePending) patchCall({ upgradePending: false });
}

// ---- ending ---------------------------------------------------------------------------------

export interface EndOptions {
  endedBy?: EndedBy;
  remote?: boolean;
  glare?: boolean;
}

/** Ends the call: a short summary in `call-toast`, then idle. */
export function endCall(reason: EndReason, options: EndOptions = {}): void {
  const call = current();
  if (call.phase === 'idle') return;
  if (pstnHooks.beforeEnd(call, reason)) return;
  if (call.phase === 'ended') {
    if (!timers.summary) start('summary', END_SUMMARY_MS, () => goIdle('call-toast'));
    return;
  }
  stop('watchdog');
  stop('drop');
  stop('upgrade');
  const endedBy = options.endedBy ?? (options.remote ? 'remote' : 'local');
  console.info(`${TAG} arama bitti`, { callId: call.callId, reason, endedBy, glare: options.glare === true });
  scheduleCallReport(call.callId, reason, endedBy, options.glare === true);
  patchCall({ phase: 'ended', endedAt: deps.now(), endReason: reason });
  refreshCallHistorySoon();
  hideWindows('call-compact', 'call-video');
  placeAndShow('call-toast', false);
  start('summary', END_SUMMARY_MS, () => goIdle('call-toast'));
}

// ---- commands from the call windows ---------------------------------------------------------

/** One call command from a call window, the tray or the main window. */
export function callCmd(cmd: string, options: Payload = {}): void {
  const call = current();
  if (!call.callId && cmd !== 'restore') return;
  queueMicrotask(() => observers.forEach((observer) => observer.command?.(cmd)));
  const live = call.phase === 'active';
  switch (cmd) {
    case 'accept':
      void accept();
      return;
    case 'decline':
      deps
        .emit('call:decline', { callId: call.callId, deviceId: deps.deviceId(), reason: 'user' })
        .catch(ignoreFailure);
      refreshCallHistorySoon();
      return goIdle('call-toast');
    case 'end':
      if (call.phase === 'ended') return;
      if (call.phase === 'outgoing')
        deps.emit('call:cancel', { callId: call.callId, deviceId: deps.deviceId() }).catch(ignoreFailure);
      else deps.emit('call:end', { callId: call.callId }).catch(ignoreFailure);
      return endCall(endReasonOf(options.reason) ?? 'ended');
    case 'to-video':
      if (call.pstn) return;
      // A call that already has video goes back to its video window.
      if (call.kind === 'video' && (live || call.phase === 'connecting')) return openVideoWindow();
      if (live) deps.emit('call:upgrade', { callId: call.callId }).catch(ignoreFailure);
      return;
    case 'to-compact':
      broadcastCallState();
      hideWindows('call-video');
      placeAndShow('call-compact');
      return;
    case 'mute': {
      const next = patchCall({ muted: !call.muted });
      deps.emitMedia({ callId: call.callId, muted: next.muted });
      return;
    }
    case 'cam': {
      if (call.screenSharing) return;
      const next = patchCall({ camOn: !call.camOn });
      deps.emitMedia({ callId: call.callId, cameraOn: next.camOn });
      return;
    }
    case 'dtmf': {
      const digit = dtmfDigitOf(options.digit);
      if (call.pstn && live && digit) deps.emit('call:dtmf', { callId: call.callId, digit }).catch(ignoreFailure);
      return;
    }
    case 'share-screen':
      return shareScreen(call);
    case 'share-screen-cancel':
      if (call.screenPrompt) patchCall({ screenPrompt: false });
      return;
    case 'hide':
      patchCall({ hidden: true });
      hideWindows('call-compact', 'call-video');
      return;
    case 'restore': {
      const next = patchCall({ hidden: false });
      if (next.kind === 'video') placeAndShow('call-video');
      else placeAndShow('call-compact');
      return;
    }
    case 'upgrade-accept':
      return clearUpgradePrompt('accept');
    case 'upgrade-decline':
      return clearUpgradePrompt('decline');
    case 'go-to-chat':
      void deps.goToChat(call.convId, call.peerId).catch(ignoreFailure);
      return;
    case 'msg-reply': {
      const text = typeof options.text === 'string' ? options.text.trim() : '';
      deps
        .emit('call:decline', { callId: call.callId, deviceId: deps.deviceId(), reason: 'user' })
        .catch(ignoreFailure);
      refreshCallHistorySoon();
      goIdle('call-toast');
      void deps.replyInChat(call.convId, call.peerId, text).catch(ignoreFailure);
      return;
    }
    default:
      pstnHooks.cmd(cmd, options);
  }
}

function shareScreen(call: CallState): void {
  if (call.phase !== 'active' || call.screenSharing || call.pstn) return;
  if (broadcastCopy(call).screenSharePolicy === 'disabled') return;
  if (call.kind === 'video') {
    const next = patchCall({ screenPrompt: true });
    if (!next.hidden) showCallWindow('call-video');
    return;
  }
  screenUpgradeFor = call.callId;
  const clear = () => {
    if (screenUpgradeFor === call.callId) screenUpgradeFor = null;
  };
  deps
    .emit('call:upgrade', { callId: call.callId, source: 'screen' })
    .then((ack) => {
      if (!ack?.ok) clear();
    })
    .catch(clear);
}

// ---- the telephone module's seam ------------------------------------------------------------

/** What the telephone module adds to the state machine. */
export interface PstnHooks {
  /** Runs before a call ends; true when the telephone module took the end over. */
  beforeEnd(call: CallState, reason: EndReason): boolean;
  /** A call command this module does not know. */
  cmd(cmd: string, options: Payload): void;
  /** Before a telephone call without ICE servers is answered: fetches them within a budget. */
  prefetchIce(callId: string): Promise<void>;
}

let pstnHooks: PstnHooks = { beforeEnd: () => false, cmd: () => {}, prefetchIce: async () => {} };

/** Hands the telephone module's hooks to the state machine. */
export function setPstnHooks(hooks: PstnHooks): void {
  pstnHooks = hooks;
}

/** The state machine's own steps, for the telephone module. */
export const callCore = {
  current,
  setCall,
  patchCall,
  goIdle,
  stopCallTimers,
  placeAndShow,
  openVideoWindow,
  announceIncomingCall,
  hideWindows,
  stopTimer: (name: 'summary' | 'drop' | 'upgrade' | 'watchdog') => stop(name),
  deps: (): CallSignalDeps => deps,
};

// ---- wiring ---------------------------------------------------------------------------------

/**
 * Follows store changes made outside this module: a sign-out puts the whole store back, the call
 * included, and the call windows and timers must follow that idle call.
 */
export function followStoreCall(call: CallState): void {
  if (call === ownCall || call.phase !== 'idle' || !ownCall || ownCall.phase === 'idle') return;
  ownCall = call;
  stopCallTimers();
  broadcastCallState(call);
  hideWindows('call-toast', 'call-compact', 'call-video');
}

/** Registers the module's realtime handlers with the core's call glue. */
export function registerCallSignal(): void {
  registerCallHandlers({ onCallEvent, onRtc, onCallMedia: onPeerCallMedia });
}
