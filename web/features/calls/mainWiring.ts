// The call signalling module's place in the main window: its collaborators from the
// conversation layer, its realtime handlers, and the events of the call windows, each accepted
// only from the window that may send it.
import { useEffect } from 'react';
import { useAppStore } from '../../store';
import { listenFromSender, safeUnlisten, showWindow, type Unlisten } from '../../platform/windows';
import { ensureChatWithPerson, openChatWithPerson, selectChat, sendMessage, sessionDeviceId } from '../conversations';
import {
  callCmd,
  configureCallSignal,
  followStoreCall,
  onCallStateRequest,
  onMediaError,
  onMediaLink,
  onMediaOwnerAck,
  onMediaScreen,
  onNudgeOut,
  onRtcOut,
  onRtcRenew,
  registerCallSignal,
} from './callSignal';
import { installCallHistory } from './history';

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
  installCallHistory();
  if (!unsubscribeStore)
    unsubscribeStore = useAppStore.subscribe((s, prev) => s.call !== prev.call && followStoreCall(s.call));
}

let unsubscribeStore: (() => void) | null = null;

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
      listenFromSender('media:link', (p) => p && onMediaLink(p.callId, p.link)),
      listenFromSender('media:error', (p) => p && onMediaError(p)),
      listenFromSender('media:screen', (p) => p && onMediaScreen(p)),
      listenFromSender('rtc:out', (p) => p && onRtcOut(p)),
      listenFromSender('rtc:renew', (p) => void onRtcRenew(p ?? {})),
      listenFromSender('call:nudge-out', (p) => onNudgeOut(p ?? {})),
    ];
    return () => subs.forEach((sub) => safeUnlisten(sub));
  }, []);
}
