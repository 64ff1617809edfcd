// The events between windows and from the native side: each name with its payload and the windows
// that may send it. The shell stamps every event with the label of the window that sent it
// ("native" for the native side's own), so a receiver can tell a forged sender from the real one.
import type { AppSettings, ThemeMode } from './prefs';

/** The labels of the six windows. */
export type WindowLabel = 'main' | 'login' | 'settings' | 'call-compact' | 'call-video' | 'call-toast';

/** Who may have sent an event: a window, or the native side. */
export type EventSource = WindowLabel | 'native';

export type CallWindowLabel = 'call-compact' | 'call-video' | 'call-toast';

export type CallCommandPayload = { cmd: string; text?: string } & Record<string, unknown>;

type Position = { x: number; y: number };

/** Every event's payload. */
export interface WindowEvents {
  // The shell's events between windows.
  'settings:changed': Partial<AppSettings> & Record<string, unknown>;
  'settings:cmd': { cmd: 'clearMsgCache' | 'clearMediaCache' };
  'theme:mode': { mode: ThemeMode };
  'lock:changed': { locked: boolean };
  // A window whose page starts listening after main's (a later load, a reload) asks main again.
  'lock:state-req': null;
  'auth:changed': { authed: boolean };
  // The login window asks main to sign out the stored account; the answer names the request.
  'auth:invite-logout': { via: 'invite' | 'sign-in'; id: string };
  'auth:wiped': { ok: true; id: string };
  // Main's page takes those requests from now on: one asked before it listened is asked again.
  'auth:logout-ready': null;
  // An invitation link main forwards to the login window, which says when it listens and which
  // link it took, so a link sent while its page was loading is sent again.
  'deep-link:invite': { slug: string; token: string; id: string };
  'invite:ready': null;
  'invite:taken': { id: string };
  'open:chat': { chatId: string };
  'notif:click': { convId: string; seq: number };
  'notif:call-click': null;
  'notif:task-click': { convId: string; taskId: string };
  'os:lock': { locked: boolean };
  'status:message': { text: string };
  // The native side's events.
  'tray:action': string;
  'deep-link': string;
  'app:ping': null;
  'download:progress': { id: string; loaded?: number; total?: number };
  'upload:progress': { id: string; loaded?: number; total?: number };
  'voice:progress': { id: string; percent: number };
  'updater:progress': {
    id: string;
    event: 'Started' | 'Progress' | 'Finished';
    data: { contentLength?: number | null; chunkLength?: number };
  };
  'varnela://close-requested': null;
  'varnela://drag-enter': { paths: string[]; position: Position };
  'varnela://drag-over': { position: Position };
  'varnela://drag-drop': { paths: string[]; position: Position };
  'varnela://drag-leave': null;
  // The keyring prompt was dismissed: secrets are kept in memory for this run only.
  'secrets:memory-only': null;
  // The call windows' events.
  'call:state': ({ phase?: string } & Record<string, unknown>) | null;
  'call:state-req': { win: string };
  // Main's call module started (a start, or main's page back after its renderer ended).
  'call:main-ready': null;
  'call:cmd': CallCommandPayload;
  'rtc:in': { kind: 'offer' | 'answer' | 'ice'; callId: string; sdp?: string; candidate?: unknown };
  'rtc:out': { kind: 'offer' | 'answer' | 'ice'; callId: string; sdp?: string; candidate?: unknown };
  'rtc:renew': { callId: string };
  'call:nudge-out': { callId: string };
  'call:nudge-in': { callId: string };
  // The realtime connection of `main` came back: the owner sends again what may have been lost.
  'rtc:resync': { callId: string };
  'media:owner-ack': { callId: string; phase: string };
  // The owner's page unloads (a reload): its call is no longer taken care of.
  'media:owner-gone': { callId: string };
  'media:link': { callId: string; link: 'good' | 'fair' | 'poor' | 'reconnecting' };
  'media:error': { callId: string; kind: 'mic' | 'camera'; denied: boolean; errName: string; noDevice: boolean };
  'media:screen': { callId: string; on: boolean; reason?: 'user' | 'track-ended'; restoreCam?: boolean };
  'media:report': { callId: string; ice: unknown; quality?: unknown; screen?: unknown };
  'media:speaking': { speaking: boolean };
  'media:cmd': { cmd: 'set-mic' | 'set-cam' | 'set-out'; deviceId: string };
  'media:screen-cmd': { cmd: 'stop' };
  'call:transfer-targets-req': Record<string, never>;
  'call:transfer-targets': { items: unknown[] };
  'tone:fallback': { kind: 'ringtone' | 'ringback' | 'busy' };
}

export type EventName = keyof WindowEvents;
export type EventPayload<E extends EventName> = WindowEvents[E];

const ANY_WINDOW: readonly EventSource[] = ['main', 'login', 'settings', 'call-compact', 'call-video', 'call-toast'];
const CALL_WINDOWS: readonly EventSource[] = ['call-compact', 'call-video', 'call-toast'];
const NATIVE: readonly EventSource[] = ['native'];
const MAIN: readonly EventSource[] = ['main'];
const OWNER: readonly EventSource[] = ['call-video'];

/**
 * Which windows may send each event. Every listener drops an event from any other sender, so this
 * table is the one place that decides it. Events that no window of this program sends have no
 * sender at all.
 */
export const EVENT_SENDERS: { readonly [E in EventName]: readonly EventSource[] } = {
  'settings:changed': ['settings', 'main'],
  'settings:cmd': ['settings'],
  'theme:mode': ANY_WINDOW,
  'lock:changed': MAIN,
  'lock:state-req': ['settings', ...CALL_WINDOWS],
  'auth:changed': ['login', 'main'],
  'auth:invite-logout': ['login'],
  'auth:wiped': MAIN,
  'auth:logout-ready': MAIN,
  'deep-link:invite': MAIN,
  'invite:ready': ['login'],
  'invite:taken': ['login'],
  'open:chat': [],
  'notif:click': [],
  'notif:call-click': [],
  'notif:task-click': [],
  'os:lock': [],
  'status:message': MAIN,
  'tray:action': NATIVE,
  'deep-link': NATIVE,
  'app:ping': NATIVE,
  'download:progress': NATIVE,
  'upload:progress': NATIVE,
  'voice:progress': NATIVE,
  'updater:progress': NATIVE,
  'varnela://close-requested': NATIVE,
  'varnela://drag-enter': NATIVE,
  'varnela://drag-over': NATIVE,
  'varnela://drag-drop': NATIVE,
  'varnela://drag-leave': NATIVE,
  'secrets:memory-only': NATIVE,
  'call:state': MAIN,
  'call:state-req': CALL_WINDOWS,
  'call:main-ready': MAIN,
  // The call windows, their crash card included.
  'call:cmd': CALL_WINDOWS,
  'rtc:in': MAIN,
  'rtc:out': OWNER,
  'rtc:renew': OWNER,
  'call:nudge-out': OWNER,
  'call:nudge-in': MAIN,
  'rtc:resync': MAIN,
  'media:owner-ack': OWNER,
  'media:owner-gone': OWNER,
  'media:link': OWNER,
  'media:error': OWNER,
  'media:screen': OWNER,
  'media:report': OWNER,
  'media:speaking': OWNER,
  'media:cmd': CALL_WINDOWS,
  'media:screen-cmd': CALL_WINDOWS,
  'call:transfer-targets-req': ['call-compact'],
  'call:transfer-targets': MAIN,
  'tone:fallback': CALL_WINDOWS,
};

/** Whether the event may come from that sender. */
export function maySend(event: EventName, source: string): boolean {
  return ((EVENT_SENDERS[event] as readonly string[] | undefined) ?? []).includes(source);
}
