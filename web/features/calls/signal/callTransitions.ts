// How the call moves on in the main window once it exists: connecting to active when the media
// owner reports the link, the connecting and drop watchdogs, capture failures and screen sharing
// as the owner reports them, the upgrade of an audio call to video, and the end with its summary.
import { i18n } from '../../../i18n';
import type { EventPayload } from '../../../platform/events';
import { askConfirm, type EndReason, type LinkClass } from '../../../store';
import { refreshCallHistorySoon } from './history';
import { askMicPermission } from './preflight';
import { scheduleCallReport } from './report';
import type { EndedBy } from '../shared/callDecisions';
import { callCore } from './signalCore';
import { ignoreFailure, TAG, type Payload } from './signalDeps';
import { markMediaUp } from './signalTracker';

export const END_SUMMARY_MS = 1_800;
export const DROP_VIDEO_MS = 20_000;
export const DROP_AUDIO_MS = 30_000;
export const UPGRADE_PROMPT_MS = 30_000;
export const CONNECTING_WATCHDOG_MS = 60_000;

const { current, deps, goIdle, hideWindows, myUserId, openVideoWindow, patchCall, placeAndShow, tellCallOver, timers } =
  callCore;

export interface EndOptions {
  endedBy?: EndedBy;
  remote?: boolean;
  glare?: boolean;
}

/** Ends the call: a short summary in `call-toast`, then idle. */
export function endCall(reason: EndReason, options: EndOptions = {}): void {
  const call = current();
  if (call.phase === 'idle') return;
  if (callCore.pstnHooks.beforeEnd(call, reason)) return;
  if (call.phase === 'ended') {
    if (!timers.isRunning('summary')) timers.start('summary', END_SUMMARY_MS, () => goIdle('call-toast'));
    return;
  }
  timers.stop('watchdog');
  timers.stop('drop');
  timers.stop('upgrade');
  const endedBy = options.endedBy ?? (options.remote ? 'remote' : 'local');
  console.info(`${TAG} arama bitti`, { callId: call.callId, reason, endedBy, glare: options.glare === true });
  scheduleCallReport(call.callId, reason, endedBy, options.glare === true);
  patchCall({ phase: 'ended', endedAt: deps().now(), endReason: reason });
  refreshCallHistorySoon();
  hideWindows('call-compact', 'call-video');
  placeAndShow('call-toast', false);
  timers.start('summary', END_SUMMARY_MS, () => goIdle('call-toast'));
}

/** Ends the call as failed when its media is not up 60 s after it began connecting. */
export function armConnectingWatchdog(callId: string): void {
  timers.start('watchdog', CONNECTING_WATCHDOG_MS, () => {
    const call = current();
    if (call.callId !== callId || call.phase !== 'connecting') return;
    console.warn(`[arama] kurulum-watchdog: 60 sn içinde medya kurulamadı — failed`);
    void tellCallOver('call:end', { callId });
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
    timers.stop('watchdog');
    patchCall({ phase: 'active', connectedAt: call.connectedAt ?? deps().now(), link });
    return;
  }
  if (link !== call.link) patchCall({ link });
  if (link !== 'reconnecting') {
    timers.stop('drop');
    return;
  }
  if (timers.isRunning('drop')) return;
  timers.start('drop', call.kind === 'video' ? DROP_VIDEO_MS : DROP_AUDIO_MS, () => {
    const c = current();
    if (c.callId !== callId || c.phase !== 'active' || c.link !== 'reconnecting') return;
    void tellCallOver('call:end', { callId });
    endCall('dropped', { endedBy: 'watchdog' });
  });
}

/** A capture failure reported by the owner. */
export function onMediaError(p: EventPayload<'media:error'>): void {
  const call = current();
  if (call.callId !== p?.callId || (call.phase !== 'connecting' && call.phase !== 'active')) return;
  const mediaError = p.denied ? (p.kind === 'mic' ? 'mic_denied' : 'cam_denied') : 'capture_failed';
  deps().emitMedia({ callId: call.callId, mediaError });
  if (p.kind !== 'mic' || call.kind !== 'audio') return;
  console.warn(`[arama] sesli aramada mikrofon edinilemedi — dürüst kapanış`);
  void tellCallOver('call:end', { callId: call.callId });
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
    deps().emitMedia({ callId: call.callId, screenOn: true, cameraOn: true });
    return;
  }
  const camOn = p.restoreCam === true && call.kind === 'video';
  patchCall({ screenSharing: false, camOn });
  deps().emitMedia({ callId: call.callId, screenOn: false, cameraOn: camOn });
}

/** The peer's or the server's step of an upgrade to video (`call:upgrade`). */
export function onUpgrade(p: Payload): void {
  const call = current();
  if (p.phase === 'request') {
    if (call.phase !== 'active' || call.kind !== 'audio') return;
    if (p.source === 'screen') {
      deps().emit('call:upgrade', { callId: call.callId, accept: true }).catch(ignoreFailure);
      return;
    }
    if (!call.upgradePending) patchCall({ upgradePending: true });
    armUpgradePrompt(call.callId);
    return;
  }
  if (p.phase === 'confirmed') {
    // A confirmation that crossed the end of the call changes nothing of its summary.
    if (call.phase !== 'active' && call.phase !== 'connecting') return;
    timers.stop('upgrade');
    const askedHere = p.fromUserId !== myUserId();
    const forScreen = askedHere && callCore.screenUpgradeFor === call.callId;
    if (forScreen) callCore.screenUpgradeFor = null;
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
    if (callCore.screenUpgradeFor === call.callId) callCore.screenUpgradeFor = null;
    timers.stop('upgrade');
    if (call.upgradePending) patchCall({ upgradePending: false });
  }
}

/** Declines the peer's pending request for video when it is still unanswered after 30 s. */
export function armUpgradePrompt(callId: string): void {
  timers.start('upgrade', UPGRADE_PROMPT_MS, () => {
    if (current().callId === callId && current().upgradePending && current().phase === 'active')
      clearUpgradePrompt('decline');
  });
}

/** Stops the timer of the upgrade prompt. */
export function stopUpgradePrompt(): void {
  timers.stop('upgrade');
}

/** Answers the peer's request for video: "decline" or "accept". */
export function clearUpgradePrompt(mode: 'decline' | 'accept'): void {
  const call = current();
  timers.stop('upgrade');
  if (mode === 'accept' && call.upgradePending) patchCall({ upgradePending: false });
  deps()
    .emit('call:upgrade', { callId: call.callId, accept: mode === 'accept' })
    .catch(ignoreFailure);
  if (mode === 'decline' && current().upgradePending) patchCall({ upgradePending: false });
}
