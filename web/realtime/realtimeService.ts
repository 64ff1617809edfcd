// The seam between the realtime core and the rest of the main window: builds the core for the
// signed-in session, hands every server event and the core's own news to their subscribers (the
// event bus), seeds the ordering from the stored cursors, recovers after an authentication
// failure, and offers the few realtime operations the interface uses.
import {
  api,
  getAccessToken,
  getSession,
  healthUrl,
  isAuthLost,
  isSessionEnded,
  loadProfile,
  realtimeBase,
  refreshSession,
  sessionOwned,
  type SessionLife,
} from '../session';
import { WebLifecycleAdapter, WebNetworkAdapter } from './adapters';
import type { CallMediaPayload, ClientEvents, EmittedEvent } from './clientEvents';
import { toCoreMessage } from './coreMessage';
import { DeltaSync, raiseCursor, updateCursorKey } from './DeltaSync';
import type { ActivityState } from './HeartbeatManager';
import { MessageOrderManager } from './MessageOrderManager';
import { deliverCoreEvent, deliverServerEvent, handOnHeld, isHeard } from './eventBus';
import type { EnqueueInput } from './MessageQueue';
import type { QueuedMessage } from './storage';
import { NotConnectedError, type AckEnvelope } from './protocol';
import { SERVER_EVENTS, type ServerEventName, type ServerEvents, type SubscribedServerEvent } from './serverEvents';
import { SocketClient } from './SocketClient';
import type { RefreshResult } from './TokenManager';
import { DEFAULT_DB_NAME, WebStorageAdapter, deleteDatabase } from './WebStorageAdapter';

/**
 * What the core asks of the conversation layer: the conversations a sync of all covers, and where
 * each stood when the core starts (to seed the ordering).
 */
export interface RealtimeSources {
  getActiveConversationIds(): Promise<string[]>;
  getConversationHeads(): Array<{ id: string; lastSeq: number }>;
}

export const NO_SESSION_TEXT = 'startRealtime: oturum yok';
export const REALTIME_OFF_TEXT = 'realtime kapalı';
const KICK_FIRST_MS = 15000;
const KICK_MAX_MS = 300000;

// The parts of the core that one session builds.
interface Core {
  client: SocketClient;
  orderManager: MessageOrderManager;
  deltaSync: DeltaSync;
  storage: WebStorageAdapter;
}

// One session's realtime state (see owned.ts). The end of its session stops its work at once:
// the repairs, the ordering, the recovery, the kick loop and every write of its database (cursors
// and outbox). Its connection stays open for the sign-out's last words (a call's hang-up) and is
// handed to the next session's object, whose stopRealtime (or start) closes it and empties its
// database.
class RealtimeSession {
  core: Core | null = null;
  starting: Promise<void> | null = null;
  // Counts the stops: a build that began before the latest stop gives up what it has built.
  stops = 0;
  // The conversations whose repair is running.
  readonly syncing = new Set<string>();
  recovering = false;
  kickTimer: ReturnType<typeof setTimeout> | null = null;
  kickDelay = KICK_FIRST_MS;
  // Cores of ended sessions, still open for the sign-out, waiting to be closed.
  readonly ended: Core[] = [];

  constructor(readonly life: SessionLife) {
    life.onEnd(() => {
      const left = [...this.ended.splice(0), ...this.stop()];
      if (left.length > 0) realtime().ended.push(...left);
    });
  }

  /** Whether core is still this session's running core. */
  runs(core: Core): boolean {
    return this.life.alive && this.core === core;
  }

  /** Stops the work of the running core and forgets it; returns it (to be closed) when there is one. */
  stop(): Core[] {
    this.stops++;
    this.starting = null;
    const core = this.core;
    this.core = null;
    if (this.kickTimer) clearTimeout(this.kickTimer);
    this.kickTimer = null;
    this.kickDelay = KICK_FIRST_MS;
    this.syncing.clear();
    if (!core) return [];
    core.storage.seal();
    core.deltaSync.cancel();
    core.orderManager.destroy();
    return [core];
  }

  // After an authentication failure: renew the session, then keep offering the client a
  // connection until it is back. A session refused for good ends here; the session layer signs out.
  async recover(): Promise<void> {
    if (this.recovering || !this.life.alive) return;
    this.recovering = true;
    try {
      await refreshSession();
      this.startKickLoop();
    } catch (error) {
      if (!isAuthLost(error)) this.startKickLoop();
    } finally {
      this.recovering = false;
    }
  }

  private startKickLoop(): void {
    if (this.kickTimer || !this.life.alive) return;
    this.kickTimer = this.life.setTimeout(() => this.kick(), this.kickDelay);
  }

  private kick(): void {
    this.kickTimer = null;
    const client = this.core?.client;
    if (!client || client.getStatus() === 'connected') {
      this.kickDelay = KICK_FIRST_MS;
      return;
    }
    client.connect().catch(() => {});
    this.kickDelay = Math.min(this.kickDelay * 2, KICK_MAX_MS);
    this.kickTimer = this.life.setTimeout(() => this.kick(), this.kickDelay);
  }
}

const realtime = sessionOwned((life) => new RealtimeSession(life));

/**
 * Builds and connects the realtime core for the signed-in session, once per sign-in. A stop or the
 * end of the session while the build runs ends it: nothing it built stays running, and the
 * promise resolves.
 */
export function startRealtime(sources: RealtimeSources): Promise<void> {
  const rt = realtime();
  if (rt.core) return Promise.resolve();
  if (rt.starting) return rt.starting;
  const stops = rt.stops;
  const stopped = () => stops !== rt.stops || !rt.life.alive;
  const build: Promise<void> = buildAndConnect(rt, sources, stopped).finally(() => {
    if (rt.starting === build) rt.starting = null;
  });
  rt.starting = build;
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

// Closes a stopped core: its connection, then its database, emptied (the database itself stays).
async function close(core: Core): Promise<void> {
  release(core.client);
  await core.storage.clearAll().catch(() => {});
  core.storage.close();
}

async function buildAndConnect(rt: RealtimeSession, sources: RealtimeSources, stopped: () => boolean): Promise<void> {
  // A connection the last session's sign-out left open is closed before this one opens.
  await Promise.all(rt.ended.splice(0).map(close));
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

  // What the connection hears reaches the handlers only while its session stands: after the end
  // it is kept for the sign-out's last words only, and asks for no token (none of the next session's).
  const live =
    <A extends unknown[]>(fn: (...args: A) => void) =>
    (...args: A): void => {
      if (rt.life.alive) fn(...args);
    };
  const sc = new SocketClient(
    {
      url: realtimeBase(host),
      deviceType: 'desktop',
      deviceId,
      getToken: (options) => (rt.life.alive ? getAccessToken(options?.forceFresh === true) : Promise.resolve(null)),
      refreshToken: () => refreshForCore(rt.life),
      onAuthFailure: () => void rt.recover(),
      onTerminalError: live(({ code, reason }) => {
        if (code === 'ACCOUNT_DISABLED') deliverServerEvent('sys:account_disabled', { reason });
        else if (code === 'TENANT_SUSPENDED') deliverServerEvent('sys:tenant_suspended', { reason });
        else if (code === 'PROTOCOL_UNSUPPORTED') deliverCoreEvent('protocol-unsupported', {});
        else void rt.recover();
      }),
      onPresenceSnapshot: live((entries) => {
        if (isHeard('presence-snapshot')) deliverCoreEvent('presence-snapshot', entries);
        else for (const entry of entries) deliverServerEvent('presence:update', entry);
      }),
      onStatusChange: live((status) => deliverCoreEvent('status', status)),
    },
    store,
    new WebNetworkAdapter({ healthUrl: healthUrl(host) }),
    new WebLifecycleAdapter(),
  );

  const om = new MessageOrderManager();
  om.onMessage(
    live((convId, messages) => deliverCoreEvent('messages', { convId, messages, syncing: rt.syncing.has(convId) })),
  );
  const ds = new DeltaSync({
    storage: store,
    orderManager: om,
    api: {
      async fetchMessagesAfterSeq(convId, afterSeq, limit) {
        const page = await api.messages(convId, { afterSeq, limit });
        return { messages: (page.items ?? []).map((item) => toCoreMessage(item)), hasMore: page.hasMore === true };
      },
    },
    getActiveConversationIds: () => {
      handOnHeld();
      return sources.getActiveConversationIds();
    },
    onSyncStart: (convId) => rt.syncing.add(convId),
    onSyncComplete: (convId) => {
      rt.syncing.delete(convId);
      if (rt.life.alive) deliverCoreEvent('sync-settled', convId);
    },
    onSyncError: (convId) => rt.syncing.delete(convId),
  });

  const core: Core = { client: sc, orderManager: om, deltaSync: ds, storage: store };
  rt.core = core;

  om.onGap((convId) => {
    ds.syncConversation(convId).catch((error) => console.error('[DeltaSync] Gap sync failed:', error));
  });
  // The core's own share of an event comes before or after its subscribers hear it.
  const route: { [E in ServerEventName]?: (payload: ServerEvents[E]) => void } = {
    'msg:new': (message) => om.handleRealtimeMessage(message),
    'sync:hint': (hint) => {
      ds.handleSyncHint(hint);
      deliverServerEvent('sync:hint', hint);
    },
    'conn:ready': (payload) => {
      deliverServerEvent('conn:ready', payload);
      ds.syncAllConversations().catch((error) => console.error('[DeltaSync] Sync of all conversations failed:', error));
    },
    // A revocation names the device it ends; another device's is not this one's business.
    'sys:session_revoked': (payload) => {
      const did = payload.did;
      if (did !== undefined && did !== null && did !== deviceId) return;
      deliverServerEvent('sys:session_revoked', payload);
    },
  };
  for (const event of Object.keys(SERVER_EVENTS) as ServerEventName[]) {
    // The socket's payloads are untyped on the wire; the table gives each its type.
    const deliver = (route[event] ??
      ((payload: unknown) => deliverServerEvent(event as SubscribedServerEvent, payload as never))) as (
      payload: unknown,
    ) => void;
    sc.on(
      event,
      live((payload?: unknown) => deliver(payload ?? {})),
    );
  }
  sc.onMessageAck(live((ack) => deliverCoreEvent('message-ack', ack)));
  sc.onMessageFailed(live((message) => deliverCoreEvent('message-failed', message)));

  // From here on a stop has torn down the parts above; what `initialize` or `connect` set up
  // after that tear-down is released again here.
  await sc.initialize();
  if (stopped()) return release(sc);
  deliverCoreEvent('outbox-restored', sc.getQueuedMessages());

  try {
    handOnHeld();
    for (const head of sources.getConversationHeads()) {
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

async function refreshForCore(life: SessionLife): Promise<RefreshResult> {
  try {
    life.check();
    const record = await refreshSession();
    return { success: true, accessToken: record.accessToken, expiresInMs: record.accessExpiresAt - Date.now() };
  } catch (error) {
    return {
      success: false,
      error: error instanceof Error ? error.message : String(error),
      retryable: !isAuthLost(error) && !isSessionEnded(error),
    };
  }
}

/**
 * Tears the core down and empties its database, and so the cores the sign-outs of ended sessions
 * left open; a start still building gives up.
 */
export async function stopRealtime(): Promise<void> {
  const rt = realtime();
  const cores = [...rt.ended.splice(0), ...rt.stop()];
  await Promise.all(cores.map(close));
}

export function getRealtimeClient(): SocketClient | null {
  return realtime().core?.client ?? null;
}

// The connection an emit goes out on: this session's, or, during a sign-out, the one of the
// session it ended, which stays open for its last words until stopRealtime closes it.
function emitter(): SocketClient | null {
  const rt = realtime();
  return rt.core?.client ?? rt.ended.at(-1)?.client ?? null;
}

/** Sends a client event by its policy (the core's `emit`); without a connection, refused at once. */
export function realtimeEmit<E extends EmittedEvent>(event: E, payload: ClientEvents[E]): Promise<AckEnvelope> {
  const client = emitter();
  if (!client) return Promise.reject(new NotConnectedError(event));
  return client.emit(event, payload);
}

/** Sends the call's media state; never rejects. */
export async function emitCallMedia(payload: CallMediaPayload): Promise<AckEnvelope> {
  const client = emitter();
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
  const client = getRealtimeClient();
  if (!client) return Promise.reject(new Error(REALTIME_OFF_TEXT));
  return client.sendMessage(input);
}

/** Takes my message out of the outbox before it goes out; false once it is on its way (or no
 * core runs), when its acknowledgement will name it by its server id. */
export function withdrawRealtimeMessage(clientMessageId: string): boolean {
  return getRealtimeClient()?.withdrawMessage(clientMessageId) ?? false;
}

/** Takes a removed conversation's messages that have not gone out out of the outbox. */
export function withdrawRealtimeConversation(convId: string): void {
  getRealtimeClient()?.withdrawConversation(convId);
}

export function setRealtimeActivity(state: ActivityState): void {
  getRealtimeClient()?.setActivityState(state);
}

// ---- cursor operations for the conversation layer ----
// Each works on the core running when it is called, to the end: an answer that comes after a stop
// or the session's end writes nothing (its database refuses writes once stopped), in this core or
// in the next session's.

/** Stores lastSeq as the conversation's cursor when none (or none positive) is stored. */
export async function seedCursorIfEmpty(convId: string, lastSeq: number): Promise<boolean> {
  const rt = realtime();
  const core = rt.core;
  if (!core || !(lastSeq > 0)) return false;
  const stored = await core.client.getCursor(convId);
  if (!rt.runs(core) || (stored !== null && stored > 0)) return false;
  await core.client.cursors.noteCursor(convId, lastSeq);
  return rt.runs(core);
}

export async function seedOrderFromCursor(convId: string): Promise<void> {
  const rt = realtime();
  const core = rt.core;
  if (!core) return;
  const cursor = await core.client.getCursor(convId);
  if (!rt.runs(core) || cursor === null || cursor <= 0) return;
  const last = core.orderManager.getLastDeliveredSeq(convId);
  if (last === null || last < cursor) core.orderManager.seedLastSeq(convId, cursor);
}

/** Advances the cursor to n when every number after it up to n was seen. */
export async function noteContiguousSeqs(convId: string, seen: Iterable<number>, n: number): Promise<void> {
  const core = realtime().core;
  if (!core) return;
  const c = (await core.client.getCursor(convId)) ?? 0;
  if (!(n > 0) || n <= c) return;
  const have = new Set(seen);
  for (let s = c + 1; s <= n; s++) if (!have.has(s)) return;
  await core.client.noteCursor(convId, n);
}

/** Advances the cursor over a page of history that joins it. */
export async function notePageCursor(convId: string, first: number, last: number): Promise<void> {
  const core = realtime().core;
  if (!core || !(last > 0)) return;
  const c = await core.client.getCursor(convId);
  if (c !== null && !(last > c && first <= c + 1)) return;
  await core.client.noteCursor(convId, last);
}

export async function getUpdateCursor(convId: string): Promise<number | null> {
  const core = realtime().core;
  if (!core) return null;
  return core.storage.getSyncCursor(updateCursorKey(convId));
}

/** Raises the conversation's update cursor to updateSeq; never lowers it, also beside another raise. */
export async function noteUpdateCursor(convId: string, updateSeq: number): Promise<void> {
  const core = realtime().core;
  if (!core) return;
  await raiseCursor(core.storage, updateCursorKey(convId), updateSeq);
}
