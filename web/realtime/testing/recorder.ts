// Stands in for the conversation and call layers: subscribes to everything the realtime core
// tells and records it by event name, merging delivered messages by id like the real layer, so
// tests can compare what was shown with what the server stored.
import type { CoreMessage } from '../coreMessage';
import { CORE_EVENTS, type CoreEventName } from '../coreEvents';
import type * as Bus from '../eventBus';
import type { RealtimeSources } from '../realtimeService';
import { SERVER_EVENTS, type ServerEventName, type SubscribedServerEvent } from '../serverEvents';

export interface RealtimeRecorder {
  // Every payload heard, in order, with its event's name.
  readonly calls: Array<{ event: string; payload: unknown }>;
  // Every delivery of messages, in order, as (convId, seqs).
  readonly deliveries: Array<{ convId: string; seqs: number[]; syncing: boolean }>;
  // The payloads one event brought.
  callsTo(event: string): unknown[];
  // Resolves with the first payload of event (from now on) that satisfies the test.
  waitFor(event: string, test?: (payload: unknown) => boolean): Promise<unknown>;
  // The messages held for a conversation, in seq order.
  conversation(convId: string): CoreMessage[];
}

/** What the core asks of the conversation layer: these heads, and their conversations to sync. */
export function sourcesOf(
  heads: Array<{ id: string; lastSeq: number }> = [],
  conversationIds = heads.map((h) => h.id),
): RealtimeSources {
  return { getActiveConversationIds: async () => conversationIds, getConversationHeads: () => heads };
}

/**
 * Subscribes to every event of the given bus (the one of the module graph the test loaded), but
 * the presence snapshots, whose entries are then heard one by one as `presence:update`.
 */
export function recordRealtime(bus: typeof Bus): RealtimeRecorder {
  const calls: Array<{ event: string; payload: unknown }> = [];
  const deliveries: RealtimeRecorder['deliveries'] = [];
  const messages = new Map<string, Map<string, CoreMessage>>();
  const waiters: Array<{ event: string; test: (payload: unknown) => boolean; resolve: (payload: unknown) => void }> =
    [];

  const record = (event: string) => (payload: unknown) => {
    calls.push({ event, payload });
    for (const w of [...waiters]) {
      if (w.event !== event || !w.test(payload)) continue;
      waiters.splice(waiters.indexOf(w), 1);
      w.resolve(payload);
    }
  };
  for (const event of Object.keys(SERVER_EVENTS) as ServerEventName[])
    if (SERVER_EVENTS[event].owners !== 'core') bus.onServerEvent(event as SubscribedServerEvent, record(event));
  for (const event of Object.keys(CORE_EVENTS) as CoreEventName[]) {
    if (event !== 'messages' && event !== 'presence-snapshot') bus.onCoreEvent(event, record(event));
  }
  const recordMessages = record('messages');
  bus.onCoreEvent('messages', (batch) => {
    let held = messages.get(batch.convId);
    if (!held) messages.set(batch.convId, (held = new Map()));
    for (const m of batch.messages) held.set(m.id, m);
    deliveries.push({ convId: batch.convId, seqs: batch.messages.map((m) => m.seq), syncing: batch.syncing });
    recordMessages(batch);
  });

  return {
    calls,
    deliveries,
    callsTo: (event) => calls.filter((c) => c.event === event).map((c) => c.payload),
    waitFor: (event, test = () => true) => new Promise((resolve) => waiters.push({ event, test, resolve })),
    conversation: (convId) => [...(messages.get(convId)?.values() ?? [])].sort((a, b) => a.seq - b.seq),
  };
}
