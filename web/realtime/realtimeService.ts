// The seam between the realtime core and the rest of the main window: builds the core for the
// signed-in session, routes every server event to the conversation and call layers, seeds the
// ordering from the stored cursors, recovers after an authentication failure, and offers the few
// realtime operations the interface uses.
import {
  api,
  getAccessToken,
  getSession,
  healthUrl,
  isAuthLost,
  loadProfile,
  realtimeBase,
  refreshSession,
} from '../session';
import { WebLifecycleAdapter, WebNetworkAdapter } from './adapters';
import { toCoreMessage, type CoreMessage } from './coreMessage';
import { DeltaSync, raiseCursor, updateCursorKey } from './DeltaSync';
import type { ActivityState } from './HeartbeatManager';
import { MessageOrderManager } from './MessageOrderManager';
import type { EnqueueInput, MessageAck } from './MessageQueue';
import type { QueuedMessage } from './storage';
import { NotConnectedError, type AckEnvelope } from './protocol';
import { SERVER_EVENTS, eventsHandledBy, type ServerEventHandlers, type ServerEventName } from './serverEvents';
import { SocketClient, type ConnectionStatus, type PresenceEntry } from './SocketClient';
import type { RefreshResult } from './TokenManager';
import { DEFAULT_DB_NAME, WebStorageAdapter, deleteDatabase } from './WebStorageAdapter';

type Payload = Record<string, unknown>;

/**
 * The callbacks through which the conversation and call layers receive realtime events: one per
 * handler of the server events' table (the ordering takes `msg:new` and hands it on as
 * `onMessages`), and the core's own.
 */
export type RealtimeHandlers = Omit<ServerEventHandlers, 'onNewMessage' | 'onSyncHint'> & {
  onSyncHint?: ServerEventHandlers['onSyncHint'];
  onStatus(status: ConnectionStatus): void;
  onMessages(convId: string, messages: CoreMessage[], syncing: boolean): void;
  onPresenceSnapshot?(entries: PresenceEntry[]): void;
  onSyncSettled?(convId: string): void;
  onProtocolUnsupported?(): void;
  onMessageAck(ack: MessageAck): void;
  onMessageFailed(message: QueuedMessage): void;
  // The outbox's records as a start found them (an earlier run's), before anything is sent.
  onOutboxRestored?(messages: QueuedMessage[]): void;
  getActiveConversationIds(): Promise<string[]>;
  getConversationHeads(): Array<{ id: string; lastSeq: number }>;
};

export const NO_SESSION_TEXT = 'startRealtime: oturum yok';
export const REALTIME_OFF_TEXT = 'realtime kapalı';
const KICK_FIRST_MS = 15000;
const KICK_MAX_MS = 300000;

export const CALL_EVENTS = eventsHandledBy('onCallEvent');
export const PSTN_EVENTS = eventsHandledBy('onPstnEvent');

let client: SocketClient | null = null;
let orderManager: MessageOrderManager | null = null;
let deltaSync: DeltaSync | null = null;
let storage: WebStorageAdapter | null = null;
let starting: Promise<void> | null = null;
// Counts the stops: a build that began before the latest stop gives up what it has built.
let generation = 0;
const syncingConvs = new Set<string>();
let recovering = false;
let kickTimer: ReturnType<typeof setTimeout> | null = null;
let kickDelay = KICK_FIRST_MS;

/**
 * Builds and connects the realtime core for the signed-in session, once per sign-in. A stop while
 * the build runs ends it: nothing it built stays running, and the promise resolves.
 */
export function startRealtime(handlers: RealtimeHandlers): Promise<void> {
  if (client) return Promise.resolve();
  if (starting) return starting;
  const gen = generation;
  const build: Promise<void> = buildAndConnect(handlers, () => gen !== generation).finally(() => {
    if (starting === build) starting = null;
  });
  starting = build;
  return build;
}

// Destroys a client that a stop overtook; its parts may already be released.
function release(sc: SocketClient): void {
  try {
    sc.destroy();
  } catch {
    // A half-built client has nothing more to release.
  }
}

async function buildAndConnect(handlers: RealtimeHandlers, stopped: () => boolean): Promise<void> {
  const session = await getSession();
  if (stopped()) return;
  if (!session) throw new Error(NO_SESSION_TEXT);
  const userId = loadProfile()?.user?.userId || 'nouser';
  const { host, slug, deviceId } = session;
  for (const old of [DEFAULT_DB_NAME, `${DEFAULT_DB_NAME}-${slug}-${userId}`]) {
    await deleteDatabase(old).catch(() => {});
  }
  if (stopped()) return;
  const store = new WebStorageAdapter(`${DEFAULT_DB_NAME}-${host}-${slug}-${userId}`);

  const sc = new SocketClient(
    {
      url: realtimeBase(host),
      deviceType: 'desktop',
      deviceId,
      getToken: (options) => getAccessToken(options?.forceFresh === true),
      refreshToken: refreshForCore,
      onAuthFailure: () => void recover(),
      onTerminalError: ({ code, reason }) => {
        if (code === 'ACCOUNT_DISABLED') handlers.onAccountDisabled({ reason });
        else if (code === 'TENANT_SUSPENDED') handlers.onTenantSuspended({ reason });
        else if (code === 'PROTOCOL_UNSUPPORTED') handlers.onProtocolUnsupported?.();
        else void recover();
      },
      onPresenceSnapshot: (entries) => {
        if (handlers.onPresenceSnapshot) handlers.onPresenceSnapshot(entries);
        else for (const entry of entries) handlers.onPresence(entry);
      },
      onStatusChange: (status) => handlers.onStatus(status),
    },
    store,
    new WebNetworkAdapter({ healthUrl: healthUrl(host) }),
    new WebLifecycleAdapter(),
  );

  const om = new MessageOrderManager();
  om.onMessage((convId, messages) => handlers.onMessages(convId, messages, syncingConvs.has(convId)));
  const ds = new DeltaSync({
    storage: store,
    orderManager: om,
    api: {
      async fetchMessagesAfterSeq(convId, afterSeq, limit) {
        const page = await api.messages(convId, { afterSeq, limit });
        return { messages: (page.items ?? []).map((item) => toCoreMessage(item)), hasMore: page.hasMore === true };
      },
    },
    getActiveConversationIds: () => handlers.getActiveConversationIds(),
    onSyncStart: (convId) => syncingConvs.add(convId),
    onSyncComplete: (convId) => {
      syncingConvs.delete(convId);
      handlers.onSyncSettled?.(convId);
    },
    onSyncError: (convId) => syncingConvs.delete(convId),
  });

  client = sc;
  orderManager = om;
  deltaSync = ds;
  storage = store;

  om.onGap((convId) => {
    ds.syncConversation(convId).catch((error) => console.error('[DeltaSync] Gap sync failed:', error));
  });
  const route: ServerEventHandlers = {
    ...handlers,
    onNewMessage: (message) => om.handleRealtimeMessage(message),
    onSyncHint: (hint) => {
      ds.handleSyncHint(hint);
      handlers.onSyncHint?.(hint);
    },
    onSyncedConversationsNeeded: (payload) => {
      handlers.onSyncedConversationsNeeded(payload);
      ds.syncAllConversations().catch((error) => console.error('[DeltaSync] Sync of all conversations failed:', error));
    },
    // A revocation names the device it ends; another device's is not this one's business.
    onSessionRevoked: (payload) => {
      const did = payload.did;
      if (did !== undefined && did !== null && did !== deviceId) return;
      handlers.onSessionRevoked(payload);
    },
  };
  for (const event of Object.keys(SERVER_EVENTS) as ServerEventName[]) {
    // The socket's payloads are untyped on the wire; the table gives each its type.
    const deliver = route[SERVER_EVENTS[event].handler] as (payload: unknown, event: ServerEventName) => void;
    sc.on(event, (payload?: unknown) => deliver(payload ?? {}, event));
  }
  sc.onMessageAck((ack) => handlers.onMessageAck(ack));
  sc.onMessageFailed((message) => handlers.onMessageFailed(message));

  // From here on a stop has torn down the parts above; what `initialize` or `connect` set up
  // after that tear-down is released again here.
  await sc.initialize();
  if (stopped()) return release(sc);
  handlers.onOutboxRestored?.(sc.getQueuedMessages());

  try {
    for (const head of handlers.getConversationHeads()) {
      if (head.lastSeq > 0) await seedCursorIfEmpty(head.id, head.lastSeq);
      await seedOrderFromCursor(head.id);
    }
  } catch {
    // The rest start unseeded: their first pushed message past seq 1 triggers a repair.
  }
  if (stopped()) return release(sc);

  try {
    await sc.connect();
  } catch (error) {
    if (!stopped()) throw error;
  }
  if (stopped()) release(sc);
}

async function refreshForCore(): Promise<RefreshResult> {
  try {
    const record = await refreshSession();
    return { success: true, accessToken: record.accessToken, expiresInMs: record.accessExpiresAt - Date.now() };
  } catch (error) {
    return {
      success: false,
      error: error instanceof Error ? error.message : String(error),
      retryable: !isAuthLost(error),
    };
  }
}

// After an authentication failure: renew the session, then keep offering the client a
// connection until it is back. A session refused for good ends here; the session layer signs out.
async function recover(): Promise<void> {
  if (recovering) return;
  recovering = true;
  try {
    await refreshSession();
    startKickLoop();
  } catch (error) {
    if (!isAuthLost(error)) startKickLoop();
  } finally {
    recovering = false;
  }
}

function startKickLoop(): void {
  if (kickTimer) return;
  kickTimer = setTimeout(kick, kickDelay);
}

function kick(): void {
  kickTimer = null;
  if (!client || client.getStatus() === 'connected') {
    kickDelay = KICK_FIRST_MS;
    return;
  }
  client.connect().catch(() => {});
  kickDelay = Math.min(kickDelay * 2, KICK_MAX_MS);
  kickTimer = setTimeout(kick, kickDelay);
}

/** Tears the core down and empties its database; a start still building gives up. */
export async function stopRealtime(): Promise<void> {
  generation++;
  starting = null;
  const sc = client;
  const store = storage;
  const ds = deltaSync;
  const om = orderManager;
  client = null;
  storage = null;
  deltaSync = null;
  orderManager = null;
  if (kickTimer) clearTimeout(kickTimer);
  kickTimer = null;
  kickDelay = KICK_FIRST_MS;
  ds?.cancel();
  om?.destroy();
  syncingConvs.clear();
  if (sc) release(sc);
  if (!store) return;
  await store.clearAll().catch(() => {});
  store.close();
}

export function getRealtimeClient(): SocketClient | null {
  return client;
}

export function realtimeEmit(event: string, payload?: unknown): Promise<AckEnvelope> {
  if (!client) return Promise.reject(new NotConnectedError(event));
  return client.emit(event, payload);
}

/** Sends the call's media state; never rejects. */
export async function emitCallMedia(payload: Payload): Promise<AckEnvelope> {
  if (!client) return { ok: false };
  try {
    return await client.emit('call:media', payload);
  } catch {
    return { ok: false };
  }
}

export async function deleteMessageRealtime(
  convId: string,
  messageId: string,
): Promise<{ ok: boolean; code?: string; data?: unknown }> {
  try {
    const ack = await realtimeEmit('msg:delete', { convId, messageId });
    return { ok: ack.ok === true, code: ack.code, data: ack.data };
  } catch (error) {
    return { ok: false, code: error instanceof NotConnectedError ? 'NOT_CONNECTED' : 'FAILED' };
  }
}

export function sendRealtimeMessage(input: EnqueueInput): Promise<QueuedMessage> {
  if (!client) return Promise.reject(new Error(REALTIME_OFF_TEXT));
  return client.sendMessage(input);
}

/** Takes my message out of the outbox before it goes out; false once it is on its way (or no
 * core runs), when its acknowledgement will name it by its server id. */
export function withdrawRealtimeMessage(clientMessageId: string): boolean {
  return client?.withdrawMessage(clientMessageId) ?? false;
}

/** Takes a removed conversation's messages that have not gone out out of the outbox. */
export function withdrawRealtimeConversation(convId: string): void {
  client?.withdrawConversation(convId);
}

export function setRealtimeActivity(state: ActivityState): void {
  client?.setActivityState(state);
}

// ---- cursor operations for the conversation layer ----

/** Stores lastSeq as the conversation's cursor when none (or none positive) is stored. */
export async function seedCursorIfEmpty(convId: string, lastSeq: number): Promise<boolean> {
  if (!client || !(lastSeq > 0)) return false;
  const stored = await client.getCursor(convId);
  if (stored !== null && stored > 0) return false;
  await client.cursors.noteCursor(convId, lastSeq);
  return true;
}

export async function seedOrderFromCursor(convId: string): Promise<void> {
  if (!client || !orderManager) return;
  const om = orderManager;
  const cursor = await client.getCursor(convId);
  if (cursor === null || cursor <= 0) return;
  const last = om.getLastDeliveredSeq(convId);
  if (last === null || last < cursor) om.seedLastSeq(convId, cursor);
}

/** Advances the cursor to n when every number after it up to n was seen. */
export async function noteContiguousSeqs(convId: string, seen: Iterable<number>, n: number): Promise<void> {
  if (!client) return;
  const c = (await client.getCursor(convId)) ?? 0;
  if (!(n > 0) || n <= c) return;
  const have = new Set(seen);
  for (let s = c + 1; s <= n; s++) if (!have.has(s)) return;
  await client.noteCursor(convId, n);
}

/** Advances the cursor over a page of history that joins it. */
export async function notePageCursor(convId: string, first: number, last: number): Promise<void> {
  if (!client || !(last > 0)) return;
  const c = await client.getCursor(convId);
  if (c !== null && !(last > c && first <= c + 1)) return;
  await client.noteCursor(convId, last);
}

export async function getUpdateCursor(convId: string): Promise<number | null> {
  if (!storage) return null;
  return storage.getSyncCursor(updateCursorKey(convId));
}

/** Raises the conversation's update cursor to updateSeq; never lowers it, also beside another raise. */
export async function noteUpdateCursor(convId: string, updateSeq: number): Promise<void> {
  if (!storage) return;
  await raiseCursor(storage, updateCursorKey(convId), updateSeq);
}
