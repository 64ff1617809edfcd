// The call object that the main window keeps under the store key `call` and broadcasts whole to
// the call windows after every change.

export type CallPhase = 'idle' | 'outgoing' | 'incoming' | 'connecting' | 'active' | 'ended';
export type CallKind = 'audio' | 'video';
export type LinkClass = 'good' | 'fair' | 'poor' | 'reconnecting';
export type EndReason = 'ended' | 'busy' | 'no-answer' | 'dropped' | 'failed' | 'transferred';

export interface IceConfig {
  iceServers: Array<{ urls: string | string[]; username?: string; credential?: string }>;
  [key: string]: unknown;
}

// A type rather than an interface: as a plain record it is what the call windows read back from
// `main`'s broadcast of it.
export type CallState = {
  phase: CallPhase;
  kind: CallKind;
  direction: 'out' | 'in';
  callId: string;
  convId: string | null;
  peerId: string | null;
  peerName: string;
  peerTitle: string;
  peerInitials: string;
  connectedAt: number | null;
  endedAt: number | null;
  link: LinkClass;
  muted: boolean;
  camOn: boolean;
  hidden: boolean;
  offerer: boolean;
  ice: IceConfig | null;
  remoteRinging: boolean;
  peerMuted: boolean;
  peerCameraOn: boolean;
  upgradePending: boolean;
  peerMediaIssue: null | 'mic' | 'camera' | 'generic';
  screenSharing: boolean;
  peerScreenOn: boolean;
  screenPrompt: boolean;
  endReason?: EndReason;
  // Telephone calls.
  pstn?: boolean;
  peerNumber?: string;
  parkedCallId?: string;
  toLabel?: string;
  transferFromName?: string;
  held?: boolean;
  transferring?: boolean;
  transferFailed?: 'unavailable' | 'failed';
  transferTargetName?: string;
  consultTransfer?: { targetUserId: string; targetName: string };
};

const IDLE_CALL: Readonly<CallState> = Object.freeze({
  phase: 'idle',
  kind: 'audio',
  direction: 'out',
  callId: '',
  convId: null,
  peerId: '',
  peerName: '',
  peerTitle: '',
  peerInitials: '',
  connectedAt: null,
  endedAt: null,
  link: 'good',
  muted: false,
  camOn: true,
  hidden: false,
  offerer: false,
  ice: null,
  remoteRinging: false,
  peerMuted: false,
  peerCameraOn: true,
  upgradePending: false,
  peerMediaIssue: null,
  screenSharing: false,
  peerScreenOn: false,
  screenPrompt: false,
});

/** A fresh idle call: no field of an earlier call survives. */
export function idleCall(): CallState {
  return { ...IDLE_CALL };
}
