// Fixtures of the conversation tests: a signed-in store, chat items, core messages and the native
// commands of the message cache, recorded.
import { createTestBackend, type TestBackend } from '../platform/testing/testBackend';
import { setBackend } from '../platform/native';
import { i18n, initI18n } from '../i18n';
import { bindMediaCache, cacheOwnerKey, openMessageCache, resetCacheStateForTesting } from '../cache';
import { clearToastTimer, resetAppStore, setState, type AppState } from '../store';
import { stopRealtime, type CoreMessage } from '../realtime';
import { endSessionScope } from '../session';
import type { ChatItem, ViewMessage } from './models';
import { forgetSession } from './bootstrap';

// The pieces of the layer that tests beside it drive directly.
export { bootstrap, followRealtime } from './bootstrap';
export { startBackfill } from './backfill';
export { applyIncomingMessages, applyMessageUpdate, loadMessages, LIST_CAP, TRIM_TO } from './receiving';
export { onReadSync } from './receipts';
export { runWorkspaceHook } from './workspaceHooks';

/**
 * The window as after a sign-out: the session's work and state end with its scope, the features
 * hear of it, and the store starts afresh.
 */
export async function freshWindow(): Promise<void> {
  await stopRealtime().catch(() => {});
  endSessionScope();
  forgetSession();
  clearToastTimer();
  resetAppStore();
}

export const ME = { userId: 'u-me', name: 'Ayşe Yılmaz' };
export const PEER = 'u-peer';

export function chat(overrides: Partial<ChatItem> = {}): ChatItem {
  return {
    id: 'c1',
    type: 'direct',
    name: 'Bora Bilgin',
    initials: 'BB',
    peerUserId: PEER,
    avatarUrl: null,
    unread: 0,
    last: '',
    time: '',
    lastSeq: 0,
    myLastReadSeq: 0,
    minDeliveredSeq: 0,
    minReadSeq: 0,
    ...overrides,
  };
}

export function core(seq: number, overrides: Partial<CoreMessage> = {}): CoreMessage {
  return {
    id: `m${seq}`,
    convId: 'c1',
    seq,
    senderId: PEER,
    type: 'text',
    body: `text ${seq}`,
    createdAt: '2026-12-15T10:00:00.000Z',
    extraData: { senderName: 'Bora Bilgin' },
    ...overrides,
  };
}

export function mine(seq: number | undefined, overrides: Partial<ViewMessage> = {}): ViewMessage {
  return {
    id: seq ? `m${seq}` : 'cmid-1',
    ...(seq ? { seq } : {}),
    in: false,
    senderId: ME.userId,
    text: 'mine',
    time: '',
    sentAt: '2026-12-15T10:00:00.000Z',
    state: 'sent',
    ...overrides,
  };
}

export function incoming(seq: number, overrides: Partial<ViewMessage> = {}): ViewMessage {
  return {
    id: `m${seq}`,
    seq,
    in: true,
    senderId: PEER,
    text: `text ${seq}`,
    time: '',
    sentAt: '2026-12-15T10:00:00.000Z',
    ...overrides,
  };
}

export interface CacheRig {
  backend: TestBackend;
  // Rows written, by id (the last write wins), as the native side would hold them.
  rows: Map<string, Record<string, unknown>>;
  // The id of every row written, once per write.
  writes: string[];
}

/** A main window with the cache open and every cache command recorded. */
export async function signedInStore(state: Partial<AppState> = {}): Promise<CacheRig> {
  localStorage.setItem('varnela.settings', JSON.stringify({ language: 'tr' }));
  await initI18n();
  await i18n.changeLanguage('tr');
  const rows = new Map<string, Record<string, unknown>>();
  const writes: string[] = [];
  const backend = createTestBackend({
    label: 'main',
    handlers: {
      msgdb_open: () => null,
      msgdb_upsert: ({ items }) => {
        for (const row of items as Array<Record<string, unknown>>) {
          rows.set(String(row.id), row);
          writes.push(String(row.id));
        }
        return null;
      },
      msgdb_purge_conv: ({ convId }) => {
        for (const [id, row] of [...rows]) if (row.convId === convId) rows.delete(id);
        return null;
      },
      msgdb_latest_page: () => [],
      msgdb_range: () => ({ contiguous: false, wires: [] }),
      msgdb_gaps: () => [],
      msgdb_wipe: () => null,
      media_cache_wipe: () => null,
      media_cache_ensure_owner: () => null,
      update_tray: () => null,
    },
  });
  setBackend(backend);
  resetCacheStateForTesting();
  await freshWindow();
  localStorage.clear();
  localStorage.setItem('varnela.settings', JSON.stringify({ language: 'tr' }));
  resetAppStore();
  await openMessageCache(ME.userId, 'acme', 'acme.varnela.test');
  await bindMediaCache(cacheOwnerKey('acme.varnela.test', 'acme', ME.userId));
  setState({ authed: true, me: ME, booting: false, ...state });
  return { backend, rows, writes };
}

export const flush = async (times = 10) => {
  for (let i = 0; i < times; i++) await Promise.resolve();
};
