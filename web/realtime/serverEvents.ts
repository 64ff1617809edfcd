// The events the server pushes over the realtime socket: each name with its payload and the
// callback that handles it. The callbacks' table (`ServerEventHandlers`) is made from this one, so
// a new event is its entry here and its callback where the handlers are written.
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

/** Marks a payload type on an entry; the value is never read. */
function handledBy<P>() {
  return <H extends string>(handler: H) => ({ handler, payload: undefined as P | undefined });
}

/**
 * Every server event the interface handles, with its payload and its handler. A missing payload
 * arrives as an empty object. `msg:new` goes to the ordering first, which hands the messages on in
 * order (`onMessages`); `sync:hint` and `conn:ready` go to the delta sync as well.
 */
export const SERVER_EVENTS = {
  'msg:new': handledBy<CoreMessage>()('onNewMessage'),
  'msg:update': handledBy<CoreMessage>()('onMessageUpdate'),
  'msg:reaction': handledBy<ReactionEvent>()('onReaction'),
  'msg:receipt': handledBy<Receipt>()('onReceipt'),
  'msg:read_sync': handledBy<ReadSyncEvent>()('onReadSync'),
  'typing:update': handledBy<TypingEvent>()('onTyping'),
  'presence:update': handledBy<PresenceEntry>()('onPresence'),
  'conv:meta': handledBy<ConvMetaEvent>()('onConvMeta'),
  'sync:hint': handledBy<SyncHint>()('onSyncHint'),
  'conn:ready': handledBy<Rec>()('onSyncedConversationsNeeded'),
  'activity:update': handledBy<ActivityEvent>()('onActivityUpdate'),
  'settings:sync': handledBy<SettingsSyncEvent>()('onSettingsSync'),
  'sys:account_disabled': handledBy<ReasonEvent>()('onAccountDisabled'),
  'sys:tenant_suspended': handledBy<ReasonEvent>()('onTenantSuspended'),
  'sys:session_revoked': handledBy<SessionRevokedEvent>()('onSessionRevoked'),
  'sys:policies_updated': handledBy<Rec>()('onPoliciesUpdated'),
  'sys:directory_changed': handledBy<Rec>()('onDirectoryChanged'),
  'call:invite': handledBy<CallSignal>()('onCallEvent'),
  'call:ringing': handledBy<CallSignal>()('onCallEvent'),
  'call:accept': handledBy<CallSignal>()('onCallEvent'),
  'call:decline': handledBy<CallSignal>()('onCallEvent'),
  'call:cancel': handledBy<CallSignal>()('onCallEvent'),
  'call:end': handledBy<CallSignal>()('onCallEvent'),
  'call:upgrade': handledBy<CallSignal>()('onCallEvent'),
  'call:missed': handledBy<CallSignal>()('onCallEvent'),
  'call:pstn_invite': handledBy<CallSignal>()('onPstnEvent'),
  'call:pstn_update': handledBy<CallSignal>()('onPstnEvent'),
  'call:pstn_handover': handledBy<CallSignal>()('onPstnEvent'),
  'call:media': handledBy<CallSignal>()('onCallMedia'),
  'rtc:offer': handledBy<RtcSignal>()('onRtc'),
  'rtc:answer': handledBy<RtcSignal>()('onRtc'),
  'rtc:ice': handledBy<RtcSignal>()('onRtc'),
} as const;

type Table = typeof SERVER_EVENTS;

/** The name of a server event the interface handles. */
export type ServerEventName = keyof Table;

/** The payload of each server event. */
export type ServerEvents = { [E in ServerEventName]: NonNullable<Table[E]['payload']> };

/** The name of a handler of server events. */
export type HandlerName = Table[ServerEventName]['handler'];
/** The events one handler takes. */
export type EventsOf<H extends HandlerName> = {
  [E in ServerEventName]: Table[E]['handler'] extends H ? E : never;
}[ServerEventName];

type IsUnion<T, U = T> = T extends unknown ? ([U] extends [T] ? false : true) : never;

/** The callback of each handler: its event's payload, and which event came when it takes several. */
export type ServerEventHandlers = {
  [H in HandlerName]: true extends IsUnion<EventsOf<H>>
    ? (payload: ServerEvents[EventsOf<H>], event: EventsOf<H>) => void
    : (payload: ServerEvents[EventsOf<H>]) => void;
};

/** The names of the events a handler takes, in the table's order. */
export function eventsHandledBy(handler: HandlerName): ServerEventName[] {
  return (Object.keys(SERVER_EVENTS) as ServerEventName[]).filter((e) => SERVER_EVENTS[e].handler === handler);
}
