// What every call window shares: the latest broadcast call, the commands to `main`, and the
// media owner of the `call-video` window as a hook.
import { useEffect, useReducer, useRef, useState } from 'react';
import { currentWindow, emitAll, listenFromSender, safeUnlisten } from '../../platform/windows';
import type { CallState } from '../../store';
import { MediaOwner, browserOwnerDeps, type PermError } from './media/callMedia';

export type BroadcastCall = CallState & {
  screenSharePolicy?: 'enabled' | 'disabled';
  silent?: boolean;
  peerAvatarUrl?: string;
};

function windowLabel(): string {
  try {
    return currentWindow().label || 'call';
  } catch {
    return 'call';
  }
}

// The call this window shows: its commands are for that call, and main drops them once another is current.
let shownCallId = '';

/** The call object `main` broadcast last, or null until the first arrives. */
export function useCallState(): BroadcastCall | null {
  const [call, setCall] = useState<BroadcastCall | null>(null);
  useEffect(() => {
    let alive = true;
    const sub = listenFromSender('call:state', (p) => {
      if (!alive || !p || typeof p !== 'object') return;
      shownCallId = typeof p.callId === 'string' ? p.callId : '';
      setCall(p as BroadcastCall);
    });
    sub.then(() => alive && emitAll('call:state-req', { win: windowLabel() })).catch(() => {});
    return () => {
      alive = false;
      safeUnlisten(sub);
    };
  }, []);
  return call;
}

/** Sends one call command to `main`, naming the call this window shows. */
export function sendCallCmd(cmd: string, text?: string, extra: Record<string, unknown> = {}): void {
  const callId = shownCallId ? { callId: shownCallId } : {};
  emitAll('call:cmd', { ...callId, ...extra, cmd, ...(text !== undefined ? { text } : {}) });
}

export interface CallMedia {
  remote: MediaStream | null;
  local: MediaStream | null;
  mediaError: string | null;
  permError: PermError | null;
  retryMedia(): Promise<void>;
  remoteVideoLive: boolean;
  localCamLive: boolean;
  screenSharing: boolean;
  startScreenShare(): Promise<boolean>;
  stopScreenShare(reason?: 'user' | 'track-ended'): void;
  owner: MediaOwner;
}

declare global {
  interface Window {
    __varnelaCallOwnerForTesting?: MediaOwner;
  }
}

/** The media owner of this window, following the broadcast call. */
export function useCallMedia(call: CallState | null): CallMedia {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const ref = useRef<MediaOwner | null>(null);
  if (!ref.current) {
    ref.current = new MediaOwner(
      browserOwnerDeps((event, payload) => emitAll(event, ...([payload] as [never]))),
      rerender,
    );
    // The handle through which the tests read the connection's statistics: in test builds and
    // on the development server only, never in the production bundle.
    if (import.meta.env.DEV || import.meta.env.MODE === 'test-build') window.__varnelaCallOwnerForTesting = ref.current;
  }
  const owner = ref.current;
  useEffect(() => {
    const subs = [
      listenFromSender('rtc:in', (p) => owner.onSignal(p)),
      listenFromSender('call:nudge-in', (p) => owner.onNudgeIn(p ?? {})),
      listenFromSender('rtc:resync', (p) => owner.onResync(p ?? {})),
      // Main's page came back: the call this owner holds may be one that the page before held.
      listenFromSender('call:main-ready', () => {
        if (owner.holdsMedia) emitAll('call:state-req', { win: 'call-video' });
      }),
      listenFromSender('media:cmd', (p) => {
        if (p?.cmd === 'set-mic') void owner.switchDevice('audio', p.deviceId);
        if (p?.cmd === 'set-cam') void owner.switchDevice('video', p.deviceId);
      }),
      listenFromSender('media:screen-cmd', (p) => p?.cmd === 'stop' && owner.stopScreenShare('user')),
    ];
    // A reload unloads the page without running any clean-up: main must stop relaying to it now.
    const gone = () => {
      if (owner.callId) emitAll('media:owner-gone', { callId: owner.callId });
    };
    window.addEventListener('pagehide', gone);
    return () => {
      window.removeEventListener('pagehide', gone);
      subs.forEach((s) => safeUnlisten(s));
      owner.tearDown();
    };
  }, [owner]);
  useEffect(() => owner.follow(call), [owner, call]);
  const remoteVideo = owner.remote?.getVideoTracks().find((t) => t.readyState === 'live' && !t.muted);
  const localVideo = owner.local?.getVideoTracks().find((t) => t.readyState === 'live');
  return {
    remote: owner.remote && owner.remote.getTracks().length > 0 ? owner.remote : null,
    local: owner.local && owner.local.getTracks().length > 0 ? owner.local : null,
    mediaError: owner.mediaError,
    permError: owner.permError,
    retryMedia: () => owner.retryMedia(),
    remoteVideoLive: !!remoteVideo,
    localCamLive: !!localVideo,
    screenSharing: owner.screenSharing,
    startScreenShare: () => owner.startScreenShare(),
    stopScreenShare: (reason = 'user') => owner.stopScreenShare(reason),
    owner,
  };
}
