// The operating-system notifications of calls in the main window: the incoming call while the
// window is out of sight, its removal once the call stops ringing, and the missed call.
import { i18n } from '../../../i18n';
import { invoke } from '../../../platform/native';
import { listenPayload, showWindow } from '../../../platform/windows';
import { clientPlatform } from '../../../session';
import { getState, type AppState, type CallState } from '../../../store';
import { notificationPermitted, showPageNotification } from '../../notifications';

const PREFIX = 'varnela:call:';
const ignore = () => {};

/** The identifier of an incoming call's notification. */
export const ringNotifId = (callId: string) => `${PREFIX}ring:${callId}`;

/** The identifier of a missed call's notification. */
export const missedNotifId = (callId: string) => `${PREFIX}missed:${callId}`;

type CallOf = Pick<CallState, 'callId' | 'peerName'>;

let shownRingId: string | null = null;
let actionListening = false;

const isRinging = (call: CallState, callId: string) =>
  call.phase === 'incoming' && call.direction === 'in' && call.callId === callId;

/**
 * Whether a call notification hides who calls: by the workspace policy, while locked, and while
 * the screen is shared unless the user turned that off.
 */
export function callNotifMasked(s: AppState = getState()): boolean {
  if (s.tenant?.policies?.hideNotificationPreview === true) return true;
  if (s.locked || s.osLocked) return true;
  return s.call.screenSharing === true && s.prefs.maskNotifsWhileSharing !== false;
}

// A click on the notification brings the ringing call's window forward, with the focus.
async function listenForAction(): Promise<void> {
  if (actionListening) return;
  actionListening = true;
  try {
    await listenPayload('notif:call-click', () => {
      const call = getState().call;
      if (call.phase === 'incoming' && call.direction === 'in') void showWindow('call-toast', true).catch(ignore);
    });
  } catch {
    // Tried again with the next call.
    actionListening = false;
  }
}

async function nativeShow(id: string, title: string, body: string, sound: string | null): Promise<boolean> {
  try {
    const action = i18n.t('notifications:open');
    return (await invoke('notif_show', { id, title, body, sound, action })) === true;
  } catch {
    return false;
  }
}

/** Announces a ringing call; silent under do-not-disturb. Never throws. */
export async function notifyIncomingCall(call: CallOf): Promise<void> {
  try {
    if (getState().myStatus === 'dnd') return;
    void listenForAction();
    invoke('request_attention').catch(ignore);
    if (!(await notificationPermitted())) return;
    const title = i18n.t('notifications:app');
    const body = callNotifMasked()
      ? i18n.t('notifications:incomingCall')
      : i18n.t('notifications:incomingCallFrom', { ad: call.peerName });
    const id = ringNotifId(call.callId);
    const shown = await nativeShow(id, title, body, null);
    // Answered, declined or cancelled while the notification was on its way: its own goes, and
    // the notification of a call that rings now stays.
    if (!isRinging(getState().call, call.callId)) {
      if (shown) invoke('notif_remove', { ids: [id] }).catch(ignore);
      return;
    }
    if (!shown) {
      showPageNotification(title, body, false);
      return;
    }
    if (shownRingId !== id) clearRingNotification();
    shownRingId = id;
  } catch {
    // A notification that cannot be shown is not shown.
  }
}

/** Removes the incoming call's notification, when one is shown. */
export function clearRingNotification(): void {
  if (!shownRingId) return;
  const id = shownRingId;
  shownRingId = null;
  invoke('notif_remove', { ids: [id] }).catch(ignore);
}

/** Announces a missed call; silent under do-not-disturb. Never throws. */
export async function notifyMissedCall(call: CallOf): Promise<void> {
  try {
    const s = getState();
    if (s.myStatus === 'dnd' || !(await notificationPermitted())) return;
    const title = i18n.t('notifications:app');
    const body = callNotifMasked()
      ? i18n.t('notifications:missedCall')
      : i18n.t('notifications:missedCallFrom', { ad: call.peerName });
    const withSound = s.prefs.sound !== false;
    const sound = withSound ? (clientPlatform() === 'macos' ? 'NSUserNotificationDefaultSoundName' : 'default') : null;
    if (!(await nativeShow(missedNotifId(call.callId), title, body, sound)))
      showPageNotification(title, body, withSound);
  } catch {
    // Not shown.
  }
}

/** Forgets the shown notification and the listener, for tests. */
export function resetCallNotificationsForTesting(): void {
  shownRingId = null;
  actionListening = false;
}
