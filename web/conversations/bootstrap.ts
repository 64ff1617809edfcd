// Filling the store after a sign-in (first loads, then the realtime core with the handlers that
// feed the store), what runs at every confirmed connection, the badge on the tray, and signing
// out with the wipe of everything the user left on this device.
import {
  api,
  getSession,
  readStoredSession,
  handOverToLogin,
  installSessionCallbacks,
  leaveSession,
  loadProfile,
  logout as sessionLogout,
  saveProfile,
  sessionOwned,
  sessionScope,
  wipeAllLocal as sessionWipeAllLocal,
  type SessionLife,
  type SessionRecord,
  type SessionScope,
  type SignOutSteps,
  type StoredProfile,
} from '../session';
import {
  getRealtimeClient,
  onCoreEvent,
  onServerEvent,
  realtimeEmit,
  startRealtime,
  stopRealtime,
  type ConnectionStatus,
  type RealtimeSources,
  type SettingsSyncEvent,
} from '../realtime';
import { bindMediaCache, cacheOwnerKey, openMessageCache, wipeCaches, wipeMessageCache } from '../cache';
import { cancelBackfill, startBackfill } from './backfill';
import {
  clearToastTimer,
  getState,
  resetAppStore,
  selectedChatId,
  setState,
  showToast,
  type AppState,
  type Conn,
  type Tab,
} from '../store';
import { i18n } from '../i18n';
import { invoke } from '../platform/native';
import {
  mergeServerSettings,
  patchSettings,
  readSettings,
  serverSettingsPatch,
  settingsUnwrittenFromNow,
  wipeLocalStorageOnLogout,
  type AppSettings,
  type ServerSettings,
} from '../platform/prefs';
import { emitAll } from '../platform/windows';
import { createRetryKicker, type RetryKicker } from './retryKicker';
import { migrateHiddenToArchive, onConvMeta, rederiveDirectAvatars, refreshConversations } from './chats';
import { registerAvatarRepair } from './avatarRepair';
import { meReadFromNow } from './meTurns';
import { flushIncomingMessages, queueIncomingMessages } from './incoming';
import { applyIncomingMessages, applyMessageUpdate, setConversationRefresh } from './receiving';
import { markReadIfVisible, onReadSync, onReceipt, restampConversation } from './receipts';
import { notifier } from './notifier';
import { onMessageAck, onMessageFailed, onTyping } from './sending';
import { restoreOutbox } from './outbox';
import { applyReaction, onPresence, onPresenceSnapshot } from './presence';
import { directoryLoader, runBeforeSignOut, runWorkspaceHook } from './workspaceHooks';

type Rec = Record<string, unknown>;

export const BACKFILL_DELAY_MS = 2500;
export const FLASH_MS = 1500;

// What the main window keeps beside the store for one signed-in session; the end of the session
// (a sign-out, another account's sign-in, the disabled wall) drops it with its timers and kicker.
class BootState {
  // Set when a bootstrap starts: at most one per sign-in.
  guard = false;
  // The account the running bootstrap was started for.
  account: string | null = null;
  deviceId: string | null = null;
  flashTimer: ReturnType<typeof setTimeout> | null = null;
  // Moves on at every policy change, so only the latest one's read lands.
  policyReads = 0;
  private kicker: RetryKicker | null = null;
  private following = false;
  constructor(readonly life: SessionLife) {
    life.onEnd(() => {
      if (this.flashTimer) clearTimeout(this.flashTimer);
      this.kicker?.cancel();
    });
  }

  /** The conversation refresh kicker of this session. */
  conversationKicker(): RetryKicker {
    this.kicker ??= createRetryKicker({ run: refreshConversations, active: () => getState().authed });
    return this.kicker;
  }

  /** Subscribes the layer to the realtime core for this session, once; the session's end removes them. */
  follow(): void {
    if (this.following) return;
    this.following = true;
    subscribeRealtime(this.life);
  }
}

const boot = sessionOwned((life) => new BootState(life));

/** The device id of the session, for call events. */
export function sessionDeviceId(): string | null {
  return boot().deviceId;
}

/** Maps the realtime status onto the interface's connection state; "connected" flashes first. */
export function setConn(status: ConnectionStatus): void {
  if (status === 'connected') {
    const state = boot();
    if (state.flashTimer) clearTimeout(state.flashTimer);
    setState({ conn: 'flash' });
    state.flashTimer = setTimeout(() => {
      state.flashTimer = null;
      if (getState().conn === 'flash') setState({ conn: 'connected' });
    }, FLASH_MS);
    return;
  }
  const conn: Conn = status === 'connecting' ? 'reconnecting' : status;
  setState({ conn });
}

const AVAILABLE = () => i18n.t('common:status.chips.available');

function adoptProfile(
  profile: Pick<StoredProfile, 'user' | 'tenant' | 'kvkk' | 'settings'>,
  prefs = getState().prefs,
): Partial<AppState> {
  const settings = (profile.settings ?? {}) as Rec;
  return {
    authed: true,
    me: profile.user,
    tenant: profile.tenant,
    kvkk: profile.kvkk ?? null,
    statusMessage: profile.user?.statusMessage || AVAILABLE(),
    myStatus:
      typeof settings.presenceStatus === 'string' && settings.presenceStatus ? settings.presenceStatus : 'available',
    prefs: mergeServerSettings(prefs, settings as ServerSettings),
  };
}

// Opens the caches for the user of a session that still stands.
async function openCaches(userId: string, slug: string, host: string, scope: SessionScope): Promise<void> {
  if (!scope.alive) return;
  await openMessageCache(userId, slug, host).catch(() => {});
  if (!scope.alive) return;
  await bindMediaCache(cacheOwnerKey(host, slug, userId));
}

function announceSettings(): void {
  const p = getState().prefs;
  emitAll('settings:changed', {
    readReceipts: p.readReceipts,
    showOnline: p.showOnline,
    sound: p.sound,
    showMessagePreview: p.showMessagePreview,
  });
}

/**
 * The server's account keys, without those changed since `before` was read: written by this
 * window since (`unwritten` says, a change and its undoing included), or holding another value
 * in the stored record, which the settings window writes too.
 */
function unchangedServerKeys(
  server: ServerSettings,
  before: AppSettings,
  unwritten: (key: keyof AppSettings) => boolean,
): Partial<AppSettings> {
  const patch = serverSettingsPatch(server);
  const now = readSettings();
  for (const key of Object.keys(patch) as Array<keyof AppSettings>)
    if (now[key] !== before[key] || !unwritten(key)) delete patch[key];
  return patch;
}

// The profile was read before any change made while it was on its way (in this window or the
// settings window), so a setting or a field of the user's record changed meanwhile keeps the
// user's value.
async function refreshMe(host: string, slug: string, scope: SessionScope): Promise<void> {
  const before = readSettings();
  const unwritten = settingsUnwrittenFromNow();
  const fresh = meReadFromNow();
  const answer = await api.me();
  if (!scope.alive) return;
  const account = { ...answer, user: fresh.user(answer.user) };
  saveProfile({ ...account, host });
  const prefs = patchSettings(unchangedServerKeys(account.settings as ServerSettings, before, unwritten));
  const adopted = adoptProfile(account, prefs);
  for (const key of ['myStatus', 'statusMessage'] as const) if (fresh.changed(key)) delete adopted[key];
  setState({ ...adopted, prefs });
  announceSettings();
  await openCaches(account.user.userId, slug, host, scope);
  if (!scope.alive) return;
  const kvkk = account.kvkk;
  if (kvkk && (kvkk.currentVersion ?? 0) > 0 && kvkk.acceptedVersion !== kvkk.currentVersion)
    setState({ dialog: 'kvkk' });
}

/** The directory's first page, for names and presence. */
export async function loadDirectory(): Promise<void> {
  const loader = directoryLoader();
  if (loader) return loader();
  const page = await api.directory();
  const items = (page.items ?? []) as AppState['directory'];
  setState({ directory: items });
  subscribeDirectoryPresence();
}

function subscribeDirectoryPresence(): void {
  const ids = getState()
    .directory.map((d) => d.userId)
    .filter(Boolean);
  getRealtimeClient()
    ?.subscribePresence(ids)
    .catch(() => {});
}

/** Fills the store for the signed-in session; at most one run per sign-in. */
export async function bootstrap(): Promise<void> {
  const state = boot();
  if (state.guard) return;
  state.guard = true;
  const scope = state.life;
  // Loading again: a window that started signed out had lowered the flag.
  setState({ booting: true });
  const session = await getSession().catch(() => null);
  if (!scope.alive) return;
  if (!session) {
    setState({ authed: false, splash: false, booting: false });
    return;
  }
  state.deviceId = session.deviceId;
  const profile = loadProfile();
  state.account = accountOf(session, profile);
  // The cache opens (its key derivation takes a while) while the first pages are fetched: the
  // list and the directory do not read it; what does (back-fill, realtime) starts after both.
  let caches: Promise<void> = Promise.resolve();
  if (profile) {
    setState(adoptProfile(profile, readSettings()));
    caches = openCaches(profile.user.userId, session.slug, session.host, scope);
  } else {
    setState({ authed: true, prefs: readSettings() });
  }
  installSessionCallbacks({ ...signOutSteps, showBlockedState: (fullState) => setState({ fullState }) });
  runWorkspaceHook('onSignedIn', session.host);
  notifier().signedIn?.();
  void refreshMe(session.host, session.slug, scope).catch(() => {});
  // Each step leaves a page mark (`boot:…`), read by the start-up benchmark.
  const marked = (step: string, work: Promise<void>) => work.finally(() => performance.mark(`boot:${step}`));
  await Promise.allSettled([
    marked('cache', caches),
    marked('list', refreshConversations()),
    marked('directory', loadDirectory()),
  ]);
  performance.mark('boot:booted');
  if (!scope.alive) return;
  notifier().bootstrapped?.(getState().chats);
  // The splash is the main window's: it stays at least 600 ms after mount.
  setState({ booting: false });
  runWorkspaceHook('onBooted');
  void migrateHiddenToArchive().catch(() => {});
  scope.setTimeout(() => {
    if (getState().authed) void startBackfill(() => getState().chats.map((c) => c.id));
  }, BACKFILL_DELAY_MS);
  setConversationRefresh(() => state.conversationKicker().kick());
  state.follow();
  await startRealtime(realtimeSources).catch((error) => console.error('[SocketClient] start failed:', error));
}

// Who a session signs in: the account the stored profile names on the session's workspace.
function accountOf(session: SessionRecord, profile: StoredProfile | null): string {
  return cacheOwnerKey(session.host, session.slug, profile?.user?.userId ?? '');
}

// What a failed avatar image asks for: fresh people (directory and me) or fresh conversations;
// registered once for the window, for every session.
registerAvatarRepair('person', async () => {
  if (!getState().authed) return;
  const scope = sessionScope();
  const fresh = meReadFromNow();
  const me = api.me().then((account) => scope.alive && setState({ me: fresh.user(account.user) }));
  await Promise.allSettled([loadDirectory(), me]);
  if (!scope.alive) return;
  const s = getState();
  const chats = rederiveDirectAvatars(s.chats, new Map(s.directory.map((d) => [d.userId, d.avatarUrl ?? null])), s.me);
  if (chats) setState({ chats });
});
registerAvatarRepair('group', async () => {
  if (getState().authed) await refreshConversations();
});

/** Switches the rail's tab; "tasks" only where the workspace has tasks. */
export function setTab(tab: Tab): void {
  const s = getState();
  if (tab === 'tasks' && s.tenant?.policies?.tasksEnabled !== true) return;
  setState({ tab, detailOpen: false, archivedView: false });
  // Back on the chats tab the chat last opened shows again, so it is read as when selected.
  if (tab === 'chats' && s.tab !== 'chats' && s.sel) markReadIfVisible(s.sel);
}

/** Empties the message cache (from the settings window), opens it again and fills it anew. */
export async function clearMsgCache(): Promise<void> {
  const scope = sessionScope();
  cancelBackfill();
  await wipeMessageCache().catch(() => {});
  const me = getState().me;
  const session = await getSession().catch(() => null);
  if (me && session?.slug && scope.alive) {
    await openMessageCache(me.userId, session.slug, session.host).catch(() => {});
    if (getState().authed) void startBackfill(() => getState().chats.map((c) => c.id));
  }
  // The toast speaks of the session that asked; a session ended meanwhile hears nothing of it.
  if (scope.alive) showToast(i18n.t('notifications:toast.localCacheCleared'), { kind: 'ok' });
}

/**
 * Every auth:changed of this window. A repeated one for the account already booted starts no
 * second bootstrap; a sign-in of another account first lets go of everything of the one booted.
 */
export function setAuthed(authed: boolean): void {
  setState({ authed });
  if (authed) void signedIn();
}

async function signedIn(): Promise<void> {
  const state = boot();
  if (state.guard) {
    const session = await readStoredSession().catch(() => null);
    if (!state.life.alive || !state.guard) return;
    if (session && accountOf(session, loadProfile()) === state.account) return;
    await leaveBootedAccount();
  }
  await bootstrap();
}

// The account that was booted is no longer the stored one: its work ends, its state goes and its
// caches are emptied; the new account's session and profile are left in place.
async function leaveBootedAccount(): Promise<void> {
  leaveSession();
  await runBeforeSignOut();
  await stopRealtime().catch(() => {});
  // What the user started while the call ended and the connection closed (a chat clicked) was
  // asked of the account being left: it ends here too, before the store forgets that account,
  // so none of its answers (its still-open cache's among them) lands in the next one's.
  leaveSession();
  forgetSession();
  resetStores();
  const profile = loadProfile();
  wipeLocalStorageOnLogout();
  if (profile) saveProfile(profile);
  await wipeCaches();
  setState({ authed: true });
}

/** What runs each time the realtime handshake completes. */
export function onConnectionConfirmed(): void {
  boot().conversationKicker().kick();
  const sel = getState().sel;
  if (sel) realtimeEmit('conv:join', { convId: sel }).catch(() => {});
  subscribeDirectoryPresence();
}

// Only the account keys the event carries are written: the stored record may hold choices of the
// settings window (its theme) that this window's copy never heard of.
function applySettingsSync(payload: SettingsSyncEvent): void {
  const patch = serverSettingsPatch(payload as ServerSettings);
  patchSettings(patch);
  const status = payload.presenceStatus;
  setState((s) => ({
    prefs: { ...s.prefs, ...patch },
    ...(status === 'available' || status === 'busy' || status === 'dnd' ? { myStatus: status } : {}),
  }));
  // A changed telephone flag goes into my profile; the telephone status follows the profile.
  const me = getState().me;
  const pstn = payload.pstnEnabled;
  const changed = !!me && typeof pstn === 'boolean' && pstn !== (me.pstnEnabled === true);
  if (me && changed) setState({ me: { ...me, pstnEnabled: pstn as boolean } });
  announceSettings();
  runWorkspaceHook('onSettingsSynced', changed);
}

// Only the latest policy change's read lands, and it leaves the fields of the user's record
// changed while it was on its way.
async function onPoliciesUpdated(): Promise<void> {
  const state = boot();
  const scope = state.life;
  const mine = ++state.policyReads;
  const fresh = meReadFromNow();
  const answer = await api.me();
  const host = loadProfile()?.host ?? (await getSession())?.host ?? '';
  if (!scope.alive || mine !== state.policyReads) return;
  const account = { ...answer, user: fresh.user(answer.user) };
  saveProfile({ ...account, host });
  setState({ tenant: account.tenant, me: account.user });
  runWorkspaceHook('onPoliciesUpdated');
}

/** Subscribes the conversation layer to the realtime core for the current session (tests; the bootstrap does it). */
export function followRealtime(): void {
  boot().follow();
}

// What the core asks of the layer.
const realtimeSources: RealtimeSources = {
  getActiveConversationIds: async () => getState().chats.map((c) => c.id),
  getConversationHeads: () => getState().chats.map((c) => ({ id: c.id, lastSeq: c.lastSeq })),
};

// The realtime events that feed the store, heard for one session. The messages wait for their
// merge; the bus has that merge run before it hands on any other event, so events keep their order.
function subscribeRealtime(life: SessionLife): void {
  const options = { life };
  const apply: typeof applyIncomingMessages = (...args) => {
    if (life.alive) applyIncomingMessages(...args);
  };
  onCoreEvent('status', setConn, options);
  onCoreEvent('messages', ({ convId, messages, syncing }) => queueIncomingMessages(convId, messages, syncing, apply), {
    life,
    handOn: flushIncomingMessages,
  });
  onCoreEvent('presence-snapshot', onPresenceSnapshot, options);
  onCoreEvent(
    'sync-settled',
    (convId) => {
      restampConversation(convId);
      notifier().syncSettled?.(convId);
    },
    options,
  );
  onCoreEvent('message-ack', onMessageAck, options);
  onCoreEvent('message-failed', onMessageFailed, options);
  onCoreEvent('outbox-restored', restoreOutbox, options);
  // The server no longer speaks this client's protocol: only an update helps.
  onCoreEvent('protocol-unsupported', () => setState({ update: 'forced', updateProgress: 0 }), options);
  onServerEvent('msg:update', applyMessageUpdate, options);
  onServerEvent('msg:reaction', applyReaction, options);
  onServerEvent('msg:receipt', onReceipt, options);
  onServerEvent('msg:read_sync', onReadSync, options);
  onServerEvent('typing:update', onTyping, options);
  onServerEvent('presence:update', onPresence, options);
  onServerEvent('conv:meta', onConvMeta, options);
  onServerEvent('settings:sync', applySettingsSync, options);
  onServerEvent('conn:ready', onConnectionConfirmed, options);
  // The directory feature, when installed, loads the directory itself.
  onServerEvent(
    'sys:directory_changed',
    () => {
      if (!directoryLoader()) void loadDirectory().catch(() => {});
    },
    options,
  );
  onServerEvent('sys:policies_updated', () => void onPoliciesUpdated().catch(() => {}), options);
  onServerEvent(
    'sys:account_disabled',
    () => {
      setState({ fullState: 'disabled' });
      void wipeAllLocal();
    },
    options,
  );
  onServerEvent('sys:session_revoked', () => void logout({ skipApi: true }), options);
  onServerEvent('sys:tenant_suspended', () => setState({ fullState: 'suspended' }), options);
}

/** Withdraws every toast still on screen, this run's and earlier runs'; never fails. */
export async function removeShownNotifications(): Promise<void> {
  try {
    const ids = await invoke('notif_active');
    if (Array.isArray(ids) && ids.length > 0) await invoke('notif_remove', { ids });
  } catch {
    // Notifications left over are pruned at the next start.
  }
}

function resetStores(): void {
  clearToastTimer();
  // Every key back to its initial value, the walls included.
  resetAppStore();
}

// The conversation layer's steps of a sign-out, around the session's own.
const signOutSteps: SignOutSteps = {
  endCall: () => runBeforeSignOut(),
  stopRealtime: () => stopRealtime(),
  removeNotifications: async () => {
    forgetSession();
    await removeShownNotifications();
  },
  resetStores,
};

/** Removes every trace of the session from this device. */
export function wipeAllLocal(): Promise<void> {
  return sessionWipeAllLocal(signOutSteps);
}

/** Leaves the disabled-account wall (its data is already wiped): back to signed out, as after a sign-out. */
export function leaveDisabledAccount(): Promise<void> {
  return handOverToLogin(resetStores);
}

/** Signs out: tells the server unless told not to, wipes, resets the store, hands over to login. */
export function logout(options: { skipApi?: boolean } = {}): Promise<void> {
  return sessionLogout({ ...signOutSteps, skipServer: options.skipApi === true });
}

/**
 * Tells the features beside that the session is over. The conversation layer's own state, and the
 * notifications' tables, went with the session's end (`sessionOwned`); this runs after it.
 */
export function forgetSession(): void {
  runWorkspaceHook('onSignOut');
}

/** Keeps the focus flag; gaining the focus marks the selected conversation read and lets the
 * features refresh what the user will look at (the task counts, the tasks tab). */
export function setWindowFocused(focused: boolean): void {
  setState({ windowFocused: focused });
  if (!focused) return;
  const sel = selectedChatId();
  if (sel) markReadIfVisible(sel);
  runWorkspaceHook('onFocused');
}
