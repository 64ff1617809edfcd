// What the call signalling of the main window needs from the rest of the program: the realtime
// connection, the server's ICE configuration, the native permission commands, the windows, the
// conversations, and the clock. The main window's wiring and the tests give their own.
import type { EventPayload } from '../../../platform/events';
import { invoke } from '../../../platform/native';
import { emitAll, hideWindow, placeCallWindow, showWindow } from '../../../platform/windows';
import {
  emitCallMedia,
  realtimeEmit,
  type AckEnvelope,
  type CallMediaPayload,
  type ClientEvents,
  type EmittedEvent,
} from '../../../realtime';
import { api } from '../../../session';
import type { IceConfig } from '../../../store';

export const TAG = '[arama]';
export type Payload = Record<string, unknown>;
export const ignoreFailure = () => {};

export interface CallSignalDeps {
  emit<E extends EmittedEvent>(event: E, payload: ClientEvents[E]): Promise<AckEnvelope>;
  emitMedia(payload: CallMediaPayload): void;
  iceConfig(): Promise<IceConfig>;
  mediaStatus(target: 'microphone' | 'camera'): Promise<string>;
  requestMedia(target: 'microphone' | 'camera'): Promise<boolean>;
  openPrivacy(target: 'microphone' | 'camera'): Promise<unknown>;
  reloadOwner(): Promise<unknown>;
  broadcast<E extends 'call:state' | 'call:main-ready' | 'rtc:in' | 'call:nudge-in' | 'rtc:resync'>(
    event: E,
    payload: EventPayload<E>,
  ): void;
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

export function defaultDeps(): CallSignalDeps {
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
