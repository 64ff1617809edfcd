// The call commands of the call windows, the tray and the main window: answer, decline, end,
// mute, camera, the video and compact windows, DTMF digits, screen sharing, hiding and restoring,
// the answer to an upgrade, and the way to the call's conversation. The telephone module takes
// the commands this module does not know.
import { refreshCallHistorySoon } from './history';
import { acceptCall } from './callPlacing';
import { clearUpgradePrompt, endCall } from './callTransitions';
import { dtmfDigitOf, endReasonOf } from '../shared/callDecisions';
import { broadcastCopy, callCore } from './signalCore';
import { ignoreFailure, type Payload } from './signalDeps';
import type { CallState } from '../../../store';

const {
  broadcastCallState,
  current,
  deps,
  goIdle,
  hideWindows,
  openVideoWindow,
  patchCall,
  placeAndShow,
  showCallWindow,
  tellCallOver,
} = callCore;

/** One call command from a call window, the tray or the main window. */
export function callCmd(cmd: string, options: Payload = {}): void {
  const call = current();
  if (!call.callId && cmd !== 'restore') return;
  // A window that still showed an earlier call sent it: that call is over.
  if (typeof options.callId === 'string' && options.callId !== call.callId && cmd !== 'restore') return;
  callCore.noteCommand(cmd);
  const live = call.phase === 'active';
  switch (cmd) {
    case 'accept':
      void acceptCall();
      return;
    case 'decline':
      void tellCallOver('call:decline', { callId: call.callId, deviceId: deps().deviceId(), reason: 'user' });
      refreshCallHistorySoon();
      return goIdle('call-toast');
    case 'end':
      if (call.phase === 'ended') return;
      if (call.phase === 'outgoing')
        void tellCallOver('call:cancel', { callId: call.callId, deviceId: deps().deviceId() });
      else void tellCallOver('call:end', { callId: call.callId });
      return endCall(endReasonOf(options.reason) ?? 'ended');
    case 'to-video':
      if (call.pstn) return;
      // A call that already has video goes back to its video window.
      if (call.kind === 'video' && (live || call.phase === 'connecting')) return openVideoWindow();
      if (live) deps().emit('call:upgrade', { callId: call.callId }).catch(ignoreFailure);
      return;
    case 'to-compact':
      broadcastCallState();
      hideWindows('call-video');
      placeAndShow('call-compact');
      return;
    case 'mute': {
      const next = patchCall({ muted: !call.muted });
      deps().emitMedia({ callId: call.callId, muted: next.muted });
      return;
    }
    case 'cam': {
      if (call.screenSharing) return;
      const next = patchCall({ camOn: !call.camOn });
      deps().emitMedia({ callId: call.callId, cameraOn: next.camOn });
      return;
    }
    case 'dtmf': {
      const digit = dtmfDigitOf(options.digit);
      if (call.pstn && live && digit) deps().emit('call:dtmf', { callId: call.callId, digit }).catch(ignoreFailure);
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
      void deps().goToChat(call.convId, call.peerId).catch(ignoreFailure);
      return;
    case 'msg-reply': {
      const text = typeof options.text === 'string' ? options.text.trim() : '';
      void tellCallOver('call:decline', { callId: call.callId, deviceId: deps().deviceId(), reason: 'user' });
      refreshCallHistorySoon();
      goIdle('call-toast');
      void deps().replyInChat(call.convId, call.peerId, text).catch(ignoreFailure);
      return;
    }
    default:
      callCore.pstnHooks.cmd(cmd, options);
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
  callCore.screenUpgradeFor = call.callId;
  const clear = () => {
    if (callCore.screenUpgradeFor === call.callId) callCore.screenUpgradeFor = null;
  };
  deps()
    .emit('call:upgrade', { callId: call.callId, source: 'screen' })
    .then((ack) => {
      if (!ack?.ok) clear();
    })
    .catch(clear);
}
