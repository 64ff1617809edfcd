// The events the server pushes over the realtime socket: each name with its payload and who may
// subscribe to it. A feature subscribes where it handles the event (`onServerEvent`), typed from
// this table, so a new event is its entry here and its handler in the feature.
import type { CoreMessage } from './coreMessage';
import type { SyncHint } from './DeltaSync';
import type { PresenceEntry } from './SocketClient';

type Rec = Record<string, unknown>;

/** How far one member received or read a direct conversation. */
export interface DirectReceipt {
  convId: string;
  kind: 'delivered' | 'read';
  upToSeq: number;
  at?: string;
  userId?: string;
}

/** How far every other member of a group received and read it, at the least. */
export interface GroupReceipt {
  convId: string;
  groupMin: true;
  minDeliveredSeq?: number;
  minReadSeq?: number;
}

export type Receipt = DirectReceipt | GroupReceipt;

/** One reaction added or taken back. */
export interface ReactionEvent extends Rec {
  convId?: string;
  messageId?: string;
  userId?: string;
  emoji?: string;
  op?: 'add' | 'remove';
  updateSeq?: number;
}

/** My read position, set on another device. */
export interface ReadSyncEvent extends Rec {
  convId?: string;
  upToSeq?: number;
}

/** Someone started or stopped typing. */
export interface TypingEvent extends Rec {
  convId?: string;
  userId?: string;
  isTyping?: boolean;
}

/** A conversation's flags changed on another device, or it was deleted for me. */
export interface ConvMetaEvent extends Rec {
  convId?: unknown;
  deletedSeq?: number;
  pinned?: unknown;
  muted?: unknown;
  mutedUntil?: unknown;
  favorite?: unknown;
  archived?: unknown;
  markedUnread?: unknown;
}

/** A row of the activity feed changed, or rows were read or seen. */
export interface ActivityEvent extends Rec {
  op?: 'upsert' | 'read' | 'seen';
  row?: Rec;
  id?: string;
  ids?: string[];
  at?: string;
}

/** My account's settings, as another device left them. */
export interface SettingsSyncEvent extends Rec {
  presenceStatus?: unknown;
  pstnEnabled?: unknown;
}

/** Why the server ended the account's or the organisation's access. */
export interface ReasonEvent extends Rec {
  reason?: unknown;
}

/** A session of mine was revoked: the device it belonged to, when the server names one. */
export interface SessionRevokedEvent extends Rec {
  did?: string | null;
}

/** A call signal: the call it is for and what the signal carries. */
export interface CallSignal extends Rec {
  callId?: string;
}

/** A description or candidate of a call's peer connection. */
export interface RtcSignal extends CallSignal {
  sdp?: string;
  candidate?: unknown;
}

/**
 * Who may subscribe to an event: `one` owner (a second subscription is an error), `many` (each
 * hears it, in the order subscribed), or the `core` itself, which hands the event on in its own
 * form (`msg:new` reaches the interface as the ordering's `messages`).
 */
export type Owners = 'one' | 'many' | 'core';

/** Marks a payload type on an entry; the value is never read. */
function heard<P>() {
  return <O extends Owners>(owners: O) => ({ owners, payload: undefined as P | undefined });
}

/**
 * Every server event the interface hears, with its payload and who may subscribe to it. A
 * missing payload arrives as an empty object. `sync:hint` and `conn:ready` go to the delta sync
 * as well: the hint before its subscribers, the sync of all conversations after them.
 */
export const SERVER_EVENTS = {
  'msg:new': heard<CoreMessage>()('core'),
  'msg:update': heard<CoreMessage>()('one'),
  'msg:reaction': heard<ReactionEvent>()('one'),
  'msg:receipt': heard<Receipt>()('one'),
  'msg:read_sync': heard<ReadSyncEvent>()('one'),
  'typing:update': heard<TypingEvent>()('one'),
  'presence:update': heard<PresenceEntry>()('one'),
  'conv:meta': heard<ConvMetaEvent>()('one'),
  'sync:hint': heard<SyncHint>()('one'),
  'conn:ready': heard<Rec>()('many'),
  'activity:update': heard<ActivityEvent>()('one'),
  'settings:sync': heard<SettingsSyncEvent>()('one'),
  'sys:account_disabled': heard<ReasonEvent>()('one'),
  'sys:tenant_suspended': heard<ReasonEvent>()('one'),
  'sys:session_revoked': heard<SessionRevokedEvent>()('one'),
  'sys:policies_updated': heard<Rec>()('one'),
  'sys:directory_changed': heard<Rec>()('many'),
  'call:invite': heard<CallSignal>()('one'),
  'call:ringing': heard<CallSignal>()('one'),
  'call:accept': heard<CallSignal>()('one'),
  'call:decline': heard<CallSignal>()('one'),
  'call:cancel': heard<CallSignal>()('one'),
  'call:end': heard<CallSignal>()('one'),
  'call:upgrade': heard<CallSignal>()('one'),
  'call:missed': heard<CallSignal>()('one'),
  'call:pstn_invite': heard<CallSignal>()('one'),
  'call:pstn_update': heard<CallSignal>()('one'),
  'call:pstn_handover': heard<CallSignal>()('one'),
  'call:media': heard<CallSignal>()('one'),
  'rtc:offer': heard<RtcSignal>()('one'),
  'rtc:answer': heard<RtcSignal>()('one'),
  'rtc:ice': heard<RtcSignal>()('one'),
} as const;

type Table = typeof SERVER_EVENTS;

/** The name of a server event the interface hears. */
export type ServerEventName = keyof Table;

/** The payload of each server event. */
export type ServerEvents = { [E in ServerEventName]: NonNullable<Table[E]['payload']> };

/** The server events a feature subscribes to (the core consumes the others itself). */
export type SubscribedServerEvent = {
  [E in ServerEventName]: Table[E]['owners'] extends 'core' ? never : E;
}[ServerEventName];

/** The call events of a person-to-person call. */
export const CALL_EVENTS = [
  'call:invite',
  'call:ringing',
  'call:accept',
  'call:decline',
  'call:cancel',
  'call:end',
  'call:upgrade',
  'call:missed',
] as const satisfies readonly ServerEventName[];

/** The call events of a telephone call. */
export const PSTN_EVENTS = [
  'call:pstn_invite',
  'call:pstn_update',
  'call:pstn_handover',
] as const satisfies readonly ServerEventName[];

/** The peer connection's signals, by their kind. */
export const RTC_EVENTS = {
  offer: 'rtc:offer',
  answer: 'rtc:answer',
  ice: 'rtc:ice',
} as const satisfies Record<string, ServerEventName>;
