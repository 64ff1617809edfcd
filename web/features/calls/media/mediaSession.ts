// The connection that the media owner keeps and its collaborators work on: the peer connection of
// the live call, the call it follows, the local and remote streams, the two senders, the transport
// policy, and the quality readings that recovery, escalation and the video caps all consult.
import type { EventName, EventPayload } from '../../../platform/events';
import type { CallState } from '../../../store';
import { captureMedia, type CaptureKind } from './capture';
import { QualityTracker } from './quality';
import { isLiveCall } from '../shared/callDecisions';
import type { CallStatsCollector } from './statsCollector';

export const TAG = '[callMedia]';

/** What the owner needs from its window; tests give their own. */
export interface MediaOwnerDeps {
  emit<E extends EventName>(event: E, payload: EventPayload<E>): void;
  createPeerConnection(config: RTCConfiguration): RTCPeerConnection;
  capture(kind: CaptureKind): Promise<MediaStream>;
  getDisplayMedia: ((c: DisplayMediaStreamOptions) => Promise<MediaStream>) | null;
  now(): number;
}

export function browserOwnerDeps(emit: MediaOwnerDeps['emit']): MediaOwnerDeps {
  const md = typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined;
  return {
    emit,
    createPeerConnection: (config) => new RTCPeerConnection(config),
    capture: (kind) => captureMedia(kind),
    getDisplayMedia: md?.getDisplayMedia ? (c) => md.getDisplayMedia(c) : null,
    now: () => Date.now(),
  };
}

/** The connection configuration: one bundle for calls between people, balanced for telephone calls. */
export function peerConnectionConfig(call: CallState, policy: RTCIceTransportPolicy = 'all'): RTCConfiguration {
  return {
    bundlePolicy: call.pstn ? 'balanced' : 'max-bundle',
    rtcpMuxPolicy: 'require',
    iceTransportPolicy: policy,
    iceServers: (call.ice?.iceServers ?? []) as RTCIceServer[],
  };
}

/** The shared state of the owner's one live connection. */
export class MediaSession {
  pc: RTCPeerConnection | null = null;
  callId = '';
  call: CallState | null = null;
  local: MediaStream | null = null;
  remote: MediaStream | null = null;
  audioSender: RTCRtpSender | null = null;
  videoSender: RTCRtpSender | null = null;
  policy: RTCIceTransportPolicy = 'all';
  quality = new QualityTracker();
  stats: CallStatsCollector | null = null;

  constructor(
    readonly deps: MediaOwnerDeps,
    readonly changed: () => void,
  ) {}

  /** Whether the connection belongs to the call that is live now. */
  live(): boolean {
    return !!this.pc && isLiveCall(this.call) && this.call?.callId === this.callId;
  }
}
