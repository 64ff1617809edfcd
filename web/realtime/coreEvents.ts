// What the realtime core itself tells the interface, beside the server's events: the connection's
// status, the messages in order, the outbox's outcomes, the presence snapshots, the repairs that
// settled and a protocol the server no longer speaks. Each has one owner, the conversation layer;
// a new one is its entry here and its handler where it is heard.
import type { CoreMessage } from './coreMessage';
import type { MessageAck } from './MessageQueue';
import type { ConnectionStatus, PresenceEntry } from './socketTypes';
import type { QueuedMessage } from './storage';

/** A delivery of the ordering: one conversation's messages in ascending seq. */
export interface OrderedMessages {
  convId: string;
  messages: CoreMessage[];
  // True while a repair of the conversation runs.
  syncing: boolean;
}

/** Marks a payload type on an entry; the value is never read. */
function told<P>() {
  return { owners: 'one' as const, payload: undefined as P | undefined };
}

export const CORE_EVENTS = {
  // The derived status changed.
  status: told<ConnectionStatus>(),
  messages: told<OrderedMessages>(),
  'message-ack': told<MessageAck>(),
  'message-failed': told<QueuedMessage>(),
  // The outbox's records as a start found them (an earlier run's), before anything is sent.
  'outbox-restored': told<QueuedMessage[]>(),
  // A presence subscription's snapshot; without an owner each entry is heard as `presence:update`.
  'presence-snapshot': told<PresenceEntry[]>(),
  // A repair of the conversation (its id) completed; not when it failed.
  'sync-settled': told<string>(),
  // The server refused this client's protocol: only an update helps.
  'protocol-unsupported': told<Record<string, never>>(),
} as const;

type Table = typeof CORE_EVENTS;

/** The name of something the core tells. */
export type CoreEventName = keyof Table;

/** The payload of each. */
export type CoreEvents = { [E in CoreEventName]: NonNullable<Table[E]['payload']> };
