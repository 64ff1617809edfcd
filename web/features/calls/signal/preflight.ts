// What is checked before a call starts or is answered: no other call in the way, a peer
// connection in this engine, and the permission for the microphone (and the camera of a video call).
import { i18n } from '../../../i18n';
import { askConfirm, setPstnParked, showToast, type CallKind } from '../../../store';
import { callCore } from './signalCore';
import { ignoreFailure } from './signalDeps';

/** Whether a new call may start now; an ended call's summary is cut short. */
export function gateNewCall(): boolean {
  const call = callCore.current();
  if (call.phase === 'idle') return true;
  if (call.phase !== 'ended') return false;
  callCore.goIdle('call-toast', 'call-compact', 'call-video');
  setPstnParked(null);
  return true;
}

/** Tells the user that the microphone is blocked, with the way to the system's privacy settings. */
export function askMicPermission(): void {
  askConfirm({
    title: i18n.t('calls:permBlock.micTitle'),
    body: i18n.t('calls:permBlock.micBody'),
    actionLabel: i18n.t('calls:perm.openSettings'),
    onConfirm: () => void callCore.deps().openPrivacy('microphone').catch(ignoreFailure),
  });
}

/** Whether the microphone may be used; asks once when undecided. A failing probe lets the call go on. */
export async function preflightMediaPermission(kind: CallKind): Promise<boolean> {
  try {
    const status = await callCore.deps().mediaStatus('microphone');
    let allowed = status !== 'denied' && status !== 'restricted';
    if (allowed && status === 'notDetermined') allowed = await callCore.deps().requestMedia('microphone');
    if (!allowed) {
      askMicPermission();
      return false;
    }
    if (kind === 'video' && (await callCore.deps().mediaStatus('camera')) === 'notDetermined')
      await callCore.deps().requestMedia('camera').catch(ignoreFailure);
    return true;
  } catch (error) {
    console.warn(`[arama] izin-preflight atlandı (köprü arızası):`, error);
    return true;
  }
}

/** Without a peer connection in this engine no call can carry media: says so instead of ringing. */
export function webRtcMissing(): boolean {
  if (callCore.deps().hasPeerConnection()) return false;
  showToast(i18n.t('calls:status.noWebrtc'));
  return true;
}
