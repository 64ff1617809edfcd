// The call signalling module's place in the main window: its collaborators from the
// conversation layer, its realtime handlers, and the events of the call windows, each accepted
// only from the window that may send it.
import { useEffect } from 'react';
import { getState, useAppStore } from '../../store';
import { listenFromSender, safeUnlisten, showWindow, type Unlisten } from '../../platform/windows';
import { onServerEvent, realtimeEmit } from '../../realtime';
import {
  addWorkspaceHooks,
  ensureChatWithPerson,
  openChatWithPerson,
  selectChat,
  sendMessage,
  sessionDeviceId,
} from '../../conversations';
import { refreshTray } from '../tray';
import { endCallAtSignOut, installCallLiveness, reconcileCallWithServer, resyncCall } from './signal/liveness';
import {
  configureCallReport,
  followCallForReport,
  noteCallEmit,
  noteMediaReport,
  noteReportLink,
  noteReportMediaError,
} from './signal/report';
import { callCmd } from './signal/callCommands';
import { configureCallSignal, followStoreCall, startCallModule, observeCalls } from './signal/callSignal';
import {
  onCallStateRequest,
  onMediaOwnerAck,
  onMediaOwnerGone,
  onNudgeOut,
  onRtcOut,
  onRtcRenew,
  registerCallSignal,
} from './signal/signalMessages';
import { onMediaError, onMediaLink, onMediaScreen } from './signal/callTransitions';
import { installPstn } from './pstn/install';
import { refreshPstnStatus } from './pstn/dial';
import { setPstnReconcile } from './pstn/pstnCall';
import { installCallHistory } from './signal/history';

const ignore = () => {};

async function openCallChat(convId: string | null, peerId: string | null): Promise<string | null> {
  await showWindow('main').catch(ignore);
  if (convId) {
    selectChat(convId);
    return convId;
  }
  if (!peerId) return null;
  const id = await ensureChatWithPerson(peerId);
  if (id) selectChat(id);
  return id;
}

/** Wires the call signalling module into the main window once. */
export function installCallSignal(): void {
  configureCallSignal({
    // The quality report notes the invitation time and the first offer and answer as they leave.
    emit: (event, payload) => {
      noteCallEmit(event, payload);
      return realtimeEmit(event, payload);
    },
    ensureChat: ensureChatWithPerson,
    deviceId: () => sessionDeviceId() ?? '',
    goToChat: async (convId, peerId) => {
      await showWindow('main').catch(ignore);
      if (convId) selectChat(convId);
      else if (peerId) await openChatWithPerson(peerId);
    },
    replyInChat: async (convId, peerId, text) => {
      const id = await openCallChat(convId, peerId);
      if (id && text) sendMessage(text);
    },
  });
  registerCallSignal();
  // Main starts with no call: call windows left on screen by an earlier page (a renderer crash)
  // have nothing to show.
  startCallModule();
  installPstn();
  configureCallReport({ deviceId: () => sessionDeviceId() ?? '' });
  installCallLiveness();
  // A transfer that never reports its result is settled by the same check as a resync.
  setPstnReconcile(() => reconcileCallWithServer());
  installCallCare();
  installCallHistory();
  if (!unsubscribeStore)
    unsubscribeStore = useAppStore.subscribe((s, prev) => s.call !== prev.call && followStoreCall(s.call));
}

let unsubscribeStore: (() => void) | null = null;
let careInstalled = false;

// The report record and the tray follow the call; the sign-out reaches the call through the
// workspace hooks, and every confirmed connection re-synchronises it.
function installCallCare(): void {
  if (careInstalled) return;
  careInstalled = true;
  observeCalls({ broadcast: followCallForReport, command: () => refreshTray(getState()) });
  addWorkspaceHooks({
    onBooted: resyncCall,
    beforeSignOut: endCallAtSignOut,
    // A changed flag moves the telephone status through the profile; a kept one asks again.
    onSettingsSynced: (changed) => {
      if (!changed && getState().me?.pstnEnabled === true) void refreshPstnStatus();
    },
  });
  onServerEvent('conn:ready', () => resyncCall());
}

/** The call windows' events, heard by the main window while it is mounted. */
export function useCallSignal(): void {
  useEffect(() => {
    installCallSignal();
    const subs: Array<Promise<Unlisten>> = [
      listenFromSender('call:cmd', (p) => {
        if (p && typeof p.cmd === 'string') {
          const { cmd, ...options } = p;
          callCmd(cmd, options);
        }
      }),
      listenFromSender('call:state-req', (p) => onCallStateRequest(p ?? {})),
      listenFromSender('media:owner-ack', (p) => onMediaOwnerAck(p ?? {})),
      listenFromSender('media:owner-gone', (p) => onMediaOwnerGone(p ?? {})),
      listenFromSender('media:link', (p) => {
        if (!p) return;
        noteReportLink(p.callId, p.link);
        onMediaLink(p.callId, p.link);
      }),
      listenFromSender('media:error', (p) => {
        if (!p) return;
        noteReportMediaError(p);
        onMediaError(p);
      }),
      listenFromSender('media:screen', (p) => {
        if (!p) return;
        onMediaScreen(p);
        refreshTray(getState());
      }),
      listenFromSender('media:report', (p) => p && noteMediaReport(p)),
      listenFromSender('rtc:out', (p) => p && onRtcOut(p)),
      listenFromSender('rtc:renew', (p) => void onRtcRenew(p ?? {})),
      listenFromSender('call:nudge-out', (p) => onNudgeOut(p ?? {})),
    ];
    return () => subs.forEach((sub) => safeUnlisten(sub));
  }, []);
}
