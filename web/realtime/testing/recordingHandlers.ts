// A handler object that records every call, standing in for the conversation layer: it merges
// delivered messages by id like the real one, so tests can compare what was shown with what the
// server stored.
import type { CoreMessage } from '../coreMessage';
import type { RealtimeHandlers } from '../realtimeService';

export interface RecordedCall {
  key: string;
  args: unknown[];
}

export interface RecordingHandlers extends RealtimeHandlers {
  readonly calls: RecordedCall[];
  // Every delivery, in order, as (convId, seqs).
  readonly deliveries: Array<{ convId: string; seqs: number[]; syncing: boolean }>;
  // The messages held per conversation, by id, as the conversation layer would merge them.
  readonly messages: Map<string, Map<string, CoreMessage>>;
  callsTo(key: string): unknown[][];
  // Resolves once a call to key satisfies the test (checked on every call from now on).
  waitFor(key: string, test?: (...args: unknown[]) => boolean): Promise<unknown[]>;
  // The held messages of a conversation in seq order.
  conversation(convId: string): CoreMessage[];
}

interface Options {
  conversationIds?: string[];
  heads?: Array<{ id: string; lastSeq: number }>;
  withPresenceSnapshot?: boolean;
}

export function createRecordingHandlers(options: Options = {}): RecordingHandlers {
  const calls: RecordedCall[] = [];
  const deliveries: Array<{ convId: string; seqs: number[]; syncing: boolean }> = [];
  const messages = new Map<string, Map<string, CoreMessage>>();
  const waiters: Array<{ key: string; test: (...args: unknown[]) => boolean; resolve: (args: unknown[]) => void }> = [];

  const record = (key: string, args: unknown[]) => {
    calls.push({ key, args });
    for (const w of [...waiters]) {
      if (w.key !== key || !w.test(...args)) continue;
      waiters.splice(waiters.indexOf(w), 1);
      w.resolve(args);
    }
  };
  const recorder =
    (key: string) =>
    (...args: unknown[]) =>
      record(key, args);

  const handlers = {
    calls,
    deliveries,
    messages,
    onStatus: recorder('onStatus'),
    onMessages(convId: string, list: CoreMessage[], syncing: boolean) {
      let held = messages.get(convId);
      if (!held) messages.set(convId, (held = new Map()));
      for (const m of list) held.set(m.id, m);
      deliveries.push({ convId, seqs: list.map((m) => m.seq), syncing });
      record('onMessages', [convId, list, syncing]);
    },
    onMessageUpdate: recorder('onMessageUpdate'),
    onReaction: recorder('onReaction'),
    onReceipt: recorder('onReceipt'),
    onReadSync: recorder('onReadSync'),
    onTyping: recorder('onTyping'),
    onPresence: recorder('onPresence'),
    onConvMeta: recorder('onConvMeta'),
    onSyncHint: recorder('onSyncHint'),
    onSyncSettled: recorder('onSyncSettled'),
    onSyncedConversationsNeeded: recorder('onSyncedConversationsNeeded'),
    onCallEvent: recorder('onCallEvent'),
    onPstnEvent: recorder('onPstnEvent'),
    onRtc: recorder('onRtc'),
    onCallMedia: recorder('onCallMedia'),
    onAccountDisabled: recorder('onAccountDisabled'),
    onTenantSuspended: recorder('onTenantSuspended'),
    onProtocolUnsupported: recorder('onProtocolUnsupported'),
    onSessionRevoked: recorder('onSessionRevoked'),
    onPoliciesUpdated: recorder('onPoliciesUpdated'),
    onDirectoryChanged: recorder('onDirectoryChanged'),
    onActivityUpdate: recorder('onActivityUpdate'),
    onSettingsSync: recorder('onSettingsSync'),
    onMessageAck: recorder('onMessageAck'),
    onMessageFailed: recorder('onMessageFailed'),
    onOutboxRestored: recorder('onOutboxRestored'),
    async getActiveConversationIds() {
      return options.conversationIds ?? (options.heads ?? []).map((h) => h.id);
    },
    getConversationHeads() {
      return options.heads ?? [];
    },
    callsTo(key: string) {
      return calls.filter((c) => c.key === key).map((c) => c.args);
    },
    waitFor(key: string, test: (...args: unknown[]) => boolean = () => true) {
      return new Promise<unknown[]>((resolve) => waiters.push({ key, test, resolve }));
    },
    conversation(convId: string) {
      return [...(messages.get(convId)?.values() ?? [])].sort((a, b) => a.seq - b.seq);
    },
  } as RecordingHandlers & { onPresenceSnapshot?: (entries: unknown[]) => void };
  if (options.withPresenceSnapshot) handlers.onPresenceSnapshot = recorder('onPresenceSnapshot');
  return handlers;
}
