// Work of a signed-out account whose answers come late: across a sign-out, and across a switch to
// another account, none of them may reach the store, local storage, the windows, the secret store
// or the cache, and none of its uploads keeps running. The table's kinds span the conversation
// layer, the session, the files and the calls, so it sits above all of them.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../../i18n';
import { setBackend } from '../../platform/native';
import { patchSettings, readSettings, writeSettings } from '../../platform/prefs';
import { clearSession, loadProfile, refreshSession } from '../../session';
import {
  PROFILE_KEY,
  createRig,
  HOST,
  storeSession,
  type FakeReply,
  type FakeRequest,
  type SessionTestRig,
} from '../../session/testSupport';
import { resetCacheStateForTesting } from '../../cache';
import { getState, setMyPhoto, setMyStatusMessage, setState, showMyStatus } from '../../store';
import { sendFiles } from '../../features/files';
import { startCall } from '../../features/calls';
import { endCallAtSignOut, fakeCallModule, onCallEvent, type FakeCalls } from '../../features/calls/testSupport';
import {
  addWorkspaceHooks,
  jumpToSearchHit,
  loadOlderMessages,
  logout,
  openChatAtSeq,
  requestAvatarRepair,
  selectChat,
  setAuthed,
} from '../../conversations';
import { bootstrap, freshWindow, loadMessages, startBackfill } from '../../conversations/testSupport';
import { deliverCoreEvent, deliverServerEvent } from '../../realtime/testing/deliver';
import { notifyNewMessage } from '../../features/notifications';

interface Account {
  user: { userId: string; email: string; name: string; statusMessage: string };
  tenant: { slug: string; name: string };
  settings: Record<string, unknown>;
  kvkk: Record<string, unknown>;
}

const ALICE: Account = {
  user: { userId: 'u-alice', email: 'alice@acme.test', name: 'Alice Aksoy', statusMessage: 'alice-status' },
  tenant: { slug: 'acme', name: 'Acme' },
  settings: { readReceipts: false, showOnline: false },
  kvkk: {},
};
const BORA: Account = {
  user: { userId: 'u-bora', email: 'bora@acme.test', name: 'Bora Bilgin', statusMessage: '' },
  tenant: { slug: 'acme', name: 'Acme' },
  settings: {},
  kvkk: {},
};
// Every text of the first account that could leak: its name, id, status, chat, messages and the
// tokens a refresh gives it.
const ALICE_MARKS = ['Alice', 'u-alice', 'alice-status', 'c-alice', 'alice-text', 'alice-token'];

function conversation(id: string, lastSeq: number) {
  return {
    id,
    type: 'direct',
    peer: { userId: `${id}-peer`, name: `${id} peer` },
    unreadCount: 0,
    lastSeq,
    myLastReadSeq: lastSeq,
    minDeliveredSeq: 0,
    minReadSeq: 0,
    lastMessage: { senderId: `${id}-peer`, type: 'text', preview: `${id} last` },
    lastActivityAt: '2026-12-15T10:00:00Z',
  };
}

function messages(convId: string, from: number, to: number, hasMore: boolean) {
  const items = [];
  for (let seq = from; seq <= to; seq++)
    items.push({
      id: `${convId}-m${seq}`,
      conversationId: convId,
      seq,
      senderId: `${convId}-peer`,
      type: 'text',
      body: `${convId === 'c-alice' ? 'alice-text' : 'bora-text'} ${seq}`,
      createdAt: '2026-12-15T10:00:00.000Z',
    });
  return { items, hasMore };
}

type Held = { match: (req: FakeRequest) => boolean; release?: () => void; seen: boolean };

// A request the page sends to the native side: `api_fetch` with its REST request, or a cache read.
const cacheRead = (cmd: string): FakeRequest => ({
  method: 'NATIVE',
  url: `native:${cmd}`,
  path: cmd,
  query: new URLSearchParams(),
  headers: {},
  followRedirects: false,
});

async function passHeld(req: FakeRequest): Promise<void> {
  const h = held;
  if (!h || h.seen || !h.match(req)) return;
  h.seen = true;
  await new Promise<void>((resolve) => (h.release = resolve));
}

let rig: SessionTestRig;
let held: Held | null;
let upserts: Array<Record<string, unknown>>;
let emitted: string[];
let meReply: FakeReply | null;
// The native uploads started, and those cancelled, by id.
let uploads: string[];
let cancelledUploads: string[];
let calls: FakeCalls;
let unhookCalls: () => void;

// The workspace answers each account by its token; one request of the first may be held back.
function answer(req: FakeRequest): FakeReply {
  const alice = req.headers.Authorization === 'Bearer a1';
  const account = alice ? ALICE : BORA;
  const conv = alice ? 'c-alice' : 'c-bora';
  if (req.path === '/auth/logout') return { status: 204 };
  if (req.path === '/auth/refresh') {
    const who = JSON.parse(String(req.body ?? '{}')).refreshToken === 'r-a1' ? 'alice' : 'bora';
    return {
      json: { deviceId: 'd1', refreshToken: `${who}-token-r2`, accessToken: `${who}-token-a2`, accessExpiresIn: 900 },
    };
  }
  if (req.path === '/me') return meReply ?? { json: account };
  if (req.path === '/files')
    return { json: { fileId: 'f-1', uploadUrl: 'https://files.store.test/o/f-1', headers: {} } };
  if (req.path === '/conversations') return { json: { items: [conversation(conv, 100)] } };
  if (req.path === '/directory') return { json: { items: [] } };
  const page = /^\/conversations\/([^/]+)\/messages$/.exec(req.path);
  if (page) {
    const before = Number(req.query.get('beforeSeq') ?? 101);
    return { json: messages(page[1], Math.max(1, before - 50), before - 1, before - 50 > 1) };
  }
  return { status: 404, json: { error: { code: 'NOT_FOUND' } } };
}

function hold(match: (req: FakeRequest) => boolean): void {
  held = { match, seen: false };
}

const heldSeen = () => held?.seen === true;

beforeAll(async () => {
  localStorage.setItem('varnela.settings', JSON.stringify({ language: 'tr' }));
  await initI18n();
});

beforeEach(async () => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  localStorage.clear();
  localStorage.setItem('varnela.settings', JSON.stringify({ language: 'tr' }));
  held = null;
  meReply = null;
  upserts = [];
  emitted = [];
  uploads = [];
  cancelledUploads = [];
  rig = createRig({ label: 'main' });
  rig.serve(async (req) => {
    await passHeld(req);
    return answer(req);
  });
  const b = rig.backend;
  b.handle('plugin:window|get_all_windows', () => ['login', 'main']);
  for (const cmd of ['msgdb_wipe', 'media_cache_wipe', 'media_cache_ensure_owner', 'update_tray', 'notif_remove'])
    b.handle(cmd, () => null);
  b.handle('msgdb_open', () => null);
  b.handle('msgdb_upsert', ({ items }) => {
    upserts.push(...(items as Array<Record<string, unknown>>));
    return null;
  });
  // The cache holds the first account's newest page.
  b.handle('msgdb_latest_page', async ({ convId }) => {
    await passHeld(cacheRead('msgdb_latest_page'));
    const page = convId === 'c-alice' ? messages('c-alice', 91, 100, true).items : [];
    return page.map((m) => JSON.stringify({ ...m, convId: m.conversationId }));
  });
  b.handle('upload_to_url', async (_args, raw) => {
    uploads.push(String(raw?.headers['x-up-id']));
    await passHeld(cacheRead('upload_to_url'));
    return 200;
  });
  b.handle('upload_cancel', ({ id }) => {
    cancelledUploads.push(String(id));
    return null;
  });
  b.handle('msgdb_gaps', () => []);
  b.handle('msgdb_conv_stats', () => ({ count: 0, minSeq: null, maxSeq: null, backfillDone: false }));
  b.handle('msgdb_set_backfill_done', () => null);
  b.handle('notif_active', () => []);
  // The cache holds the first account's message 5, which a toast's click opens.
  b.handle('msgdb_range', async ({ convId }) => {
    await passHeld(cacheRead('msgdb_range'));
    const wires = convId === 'c-alice' ? messages('c-alice', 5, 5, false).items : [];
    return {
      contiguous: wires.length > 0,
      wires: wires.map((m) => JSON.stringify({ ...m, convId: m.conversationId })),
    };
  });
  b.handle('plugin:notification|is_permission_granted', async () => {
    await passHeld(cacheRead('plugin:notification|is_permission_granted'));
    return true;
  });
  b.handle('notif_show', () => true);
  resetCacheStateForTesting();
  await freshWindow();
  setBackend(b);
  // The call module on fake collaborators; the sign-out ends its call as main's wiring has it.
  calls = fakeCallModule();
  unhookCalls = addWorkspaceHooks({ beforeSignOut: endCallAtSignOut });
  await clearSession();
  for (const event of ['settings:changed', 'auth:changed'])
    b.bus.subscribe('observer', event, () => emitted.push(event));
});

afterEach(async () => {
  unhookCalls();
  await freshWindow();
  vi.restoreAllMocks();
});

function signInDevice(account: Account, token: string): void {
  storeSession(rig, { accessToken: token, refreshToken: `r-${token}` });
  localStorage.setItem(PROFILE_KEY, JSON.stringify({ ...account, host: HOST }));
}

async function until(condition: () => boolean): Promise<void> {
  await vi.waitFor(() => expect(condition()).toBe(true));
}

async function bootAlice(): Promise<void> {
  signInDevice(ALICE, 'a1');
  void bootstrap();
}

const booted = () => !getState().booting;

// Each kind of late answer: what starts it for the first account, and the request it waits on.
// Starts the first account and, once it has booted, the work whose answer comes late.
const afterBoot = (work: () => Promise<unknown>) => async () => {
  await bootAlice();
  await until(booted);
  void work();
};
const firstPage = (r: FakeRequest) => r.path === '/conversations/c-alice/messages';

const KINDS: Array<[string, (req: FakeRequest) => boolean, () => Promise<void>]> = [
  ['the profile', (r) => r.path === '/me', async () => bootAlice()],
  ['the chat list', (r) => r.path === '/conversations', async () => bootAlice()],
  ['the first page', firstPage, afterBoot(() => loadMessages('c-alice'))],
  ['the cached first page', (r) => r.path === 'msgdb_latest_page', afterBoot(() => loadMessages('c-alice'))],
  [
    'an older page',
    (r) => firstPage(r) && r.query.has('beforeSeq'),
    afterBoot(async () => {
      await loadMessages('c-alice');
      await loadOlderMessages('c-alice');
    }),
  ],
  ['a back-fill page', firstPage, afterBoot(() => startBackfill(() => ['c-alice']))],
  // A token refresh whose answer, and so its write of the session, comes after the sign-out.
  ['a secret write', (r) => r.path === '/auth/refresh', afterBoot(() => refreshSession())],
  [
    'an upload',
    (r) => r.path === 'upload_to_url',
    afterBoot(async () => {
      setState({ conn: 'connected' });
      sendFiles([new File(['alice-text'], 'alice-file.txt', { type: 'text/plain' })], 'c-alice');
    }),
  ],
  [
    'a held call invitation',
    (r) => r.path === 'call:invite',
    afterBoot(async () => {
      // The peer calls while this side's own invitation waits for its answer, which it loses.
      calls.answer = async (event) => {
        if (event !== 'call:invite') return { ok: true };
        onCallEvent('call:invite', {
          callId: 'call-in',
          convId: 'c-alice',
          media: 'audio',
          fromUserId: 'c-alice-peer',
        });
        await passHeld(cacheRead('call:invite'));
        return { ok: false, code: 'GLARE_LOST' };
      };
      await startCall({ userId: 'c-alice-peer', name: 'Alice peer' }, 'audio');
    }),
  ],
  // A message's toast whose permission look-up answers after the sign-out.
  [
    'a message notification',
    (r) => r.path === 'plugin:notification|is_permission_granted',
    afterBoot(async () => {
      const message = {
        id: 'c-alice-m101',
        seq: 101,
        in: true,
        senderId: 'c-alice-peer',
        text: 'alice-text 101',
        time: '',
        sentAt: '',
      };
      await notifyNewMessage(getState().chats[0], message);
    }),
  ],
  // A toast's click that finds its message in the cache after the sign-out.
  ['a notification click', (r) => r.path === 'msgdb_range', afterBoot(() => openChatAtSeq('c-alice', 5))],
  // A search hit below the loaded page, whose cached stretch comes after the sign-out.
  [
    'a search hit',
    (r) => r.path === 'msgdb_range',
    afterBoot(() => jumpToSearchHit({ convId: 'c-alice', msgId: 'c-alice-m5', seq: 5 })),
  ],
];

// The native uploads of the first account that were still running at its sign-out and not
// cancelled: they would go on sending its bytes to storage.
const uploadsLeftRunning = () => uploads.filter((id) => !cancelledUploads.includes(id));

function leaks(): string[] {
  const places: Record<string, string> = {
    store: JSON.stringify(getState()),
    localStorage: JSON.stringify({ ...localStorage }),
    cache: JSON.stringify(upserts),
    secrets: JSON.stringify([...rig.secrets]),
    cacheOwners: JSON.stringify(rig.backend.callsTo('msgdb_open').map((c) => c.args)),
    mediaOwners: JSON.stringify(rig.backend.callsTo('media_cache_ensure_owner').map((c) => c.args)),
    toasts: JSON.stringify(rig.backend.callsTo('notif_show').map((c) => c.args)),
    requests: JSON.stringify(rig.requests.map((r) => r.path)),
  };
  return Object.entries(places)
    .filter(([, text]) => ALICE_MARKS.some((mark) => text.includes(mark)))
    .map(([place]) => place);
}

// Lets a released answer run all the way through (it must change nothing, so a fixed wait).
const settleAll = () => new Promise((resolve) => setTimeout(resolve, 50));

describe('a late answer of a signed-out account', () => {
  // The first account's work waits on its answer while the account signs out.
  async function signOutDuring(match: (req: FakeRequest) => boolean, start: () => Promise<void>): Promise<void> {
    hold(match);
    await start();
    await until(heldSeen);
    await logout();
    upserts.length = 0;
    rig.backend.calls.length = 0;
    rig.requests.length = 0;
  }

  it.each(KINDS)('%s changes nothing after the sign-out', async (_kind, match, start) => {
    await signOutDuring(match, start);
    emitted.length = 0;
    held?.release?.();
    await settleAll();
    expect(leaks()).toEqual([]);
    expect(getState().authed).toBe(false);
    expect(getState().toast).toBeNull();
    expect(emitted).toEqual([]);
    expect(uploadsLeftRunning()).toEqual([]);
  });

  it.each(KINDS)('%s leaves the next account alone', async (_kind, match, start) => {
    await signOutDuring(match, start);
    signInDevice(BORA, 'b1');
    setAuthed(true);
    await until(() => booted() && getState().me?.userId === 'u-bora' && getState().chats.length === 1);
    emitted.length = 0;
    held?.release?.();
    await settleAll();
    expect(leaks()).toEqual([]);
    expect(getState().me?.name).toBe('Bora Bilgin');
    expect(getState().chats.map((c) => c.id)).toEqual(['c-bora']);
    expect(getState().toast).toBeNull();
    expect(emitted).toEqual([]);
    expect(uploadsLeftRunning()).toEqual([]);
  });
});

describe('a malformed profile answer', () => {
  it.each([
    ['no user', { json: { tenant: ALICE.tenant, settings: {} } }],
    ['an empty body', { text: '' }],
  ])('with %s keeps the stored profile, and the next start boots', async (_name, reply) => {
    meReply = reply;
    signInDevice(ALICE, 'a1');
    await bootstrap();
    await until(() => rig.requests.some((r) => r.path === '/me'));
    await settleAll();
    expect(loadProfile()?.user.userId).toBe('u-alice');
    expect(getState().me?.userId).toBe('u-alice');
    // The next start of the window.
    await freshWindow();
    meReply = null;
    await bootstrap();
    expect([getState().booting, getState().authed, getState().me?.userId]).toEqual([false, true, 'u-alice']);
  });
});

describe('a sign-in of another account while one is booted', () => {
  it('lets go of everything of the booted one and boots the new one, once', async () => {
    signInDevice(ALICE, 'a1');
    await bootstrap();
    await until(() => booted() && getState().chats.length === 1);
    await settleAll();
    hold((r) => r.path === '/conversations/c-alice/messages');
    void loadMessages('c-alice');
    await until(heldSeen);
    upserts.length = 0;
    rig.backend.calls.length = 0;
    rig.requests.length = 0;
    // The login window stored the next account over the first without a sign-out.
    signInDevice(BORA, 'b1');
    setAuthed(true);
    await until(() => booted() && getState().me?.userId === 'u-bora' && getState().chats.length === 1);
    held?.release?.();
    await settleAll();
    expect(leaks()).toEqual([]);
    expect(getState().chats.map((c) => c.id)).toEqual(['c-bora']);
    expect(rig.backend.callsTo('msgdb_wipe')).toHaveLength(1);
    // A repeated event for the account now booted starts nothing.
    const lists = rig.requests.filter((r) => r.path === '/conversations').length;
    setAuthed(true);
    await settleAll();
    expect(rig.requests.filter((r) => r.path === '/conversations')).toHaveLength(lists);
  });
});

describe('realtime events after a change of account', () => {
  it('reach the next account once: the signed-out session took its subscriptions with it', async () => {
    signInDevice(ALICE, 'a1');
    await bootstrap();
    await until(() => booted() && getState().chats.length === 1);
    await logout();
    signInDevice(BORA, 'b1');
    setAuthed(true);
    await until(() => booted() && getState().me?.userId === 'u-bora' && getState().chats.length === 1);
    await settleAll();
    const message = { ...messages('c-bora', 101, 101, false).items[0], convId: 'c-bora', body: 'bora-text' };
    deliverCoreEvent('messages', { convId: 'c-bora', messages: [message as never], syncing: false });
    deliverServerEvent('conv:meta', { convId: 'c-bora', pinned: true });
    await settleAll();
    expect(getState().chats.map((c) => [c.id, c.pinned])).toEqual([['c-bora', true]]);
    expect((getState().msgs['c-bora'] ?? []).filter((m) => m.text === 'bora-text')).toHaveLength(1);
  });
});

describe('the boot of a stored session', () => {
  it('asks for the chat list while the cache is still opening, and boots once both are done', async () => {
    const opening: Array<() => void> = [];
    const openCache = () => opening.splice(0).forEach((open) => open());
    rig.backend.handle('msgdb_open', () => new Promise<null>((resolve) => opening.push(() => resolve(null))));
    await bootAlice();
    await until(() => rig.requests.some((r) => r.path === '/conversations'));
    await until(() => getState().chats.length === 1);
    // Nothing that stands on the open cache runs before it is open.
    await settleAll();
    expect(getState().booting).toBe(true);
    openCache();
    await until(booted);
    expect(getState().chats.map((c) => c.id)).toEqual(['c-alice']);
  });

  it('drops the chat list of a session that ended while the cache was opening', async () => {
    const opening: Array<() => void> = [];
    const openCache = () => opening.splice(0).forEach((open) => open());
    rig.backend.handle('msgdb_open', () => new Promise<null>((resolve) => opening.push(() => resolve(null))));
    hold((r) => r.path === '/conversations');
    await bootAlice();
    await until(heldSeen);
    await logout();
    held?.release?.();
    openCache();
    await settleAll();
    expect(getState().chats).toEqual([]);
    expect(JSON.stringify(getState())).not.toContain('c-alice');
  });
});

describe('the profile answered after a settings change', () => {
  it('leaves the account keys the user changed meanwhile and takes the others', async () => {
    // The server holds read receipts off and the online state hidden; the device had receipts
    // off and the online state shown.
    writeSettings({ ...readSettings(), readReceipts: false, showOnline: true });
    hold((r) => r.path === '/me');
    await bootAlice();
    await until(heldSeen);
    // The settings window turns read receipts on while the profile is on its way.
    patchSettings({ readReceipts: true });
    emitted.length = 0;
    held?.release?.();
    // The profile's settings are announced once they are stored.
    await until(() => emitted.includes('settings:changed'));
    expect(readSettings()).toMatchObject({ readReceipts: true, showOnline: false });
    expect(getState().prefs).toMatchObject({ readReceipts: true, showOnline: false });
  });

  it('leaves a key the user changed and changed back while it was on its way', async () => {
    // The device had read receipts on; the server holds them off.
    writeSettings({ ...readSettings(), readReceipts: true });
    hold((r) => r.path === '/me');
    await bootAlice();
    await until(heldSeen);
    patchSettings({ readReceipts: false });
    patchSettings({ readReceipts: true });
    emitted.length = 0;
    held?.release?.();
    await until(() => emitted.includes('settings:changed'));
    expect(readSettings().readReceipts).toBe(true);
    expect(getState().prefs.readReceipts).toBe(true);
  });
});

describe('the profile answered after a status choice', () => {
  it('leaves the status and the status message chosen while it was on its way', async () => {
    hold((r) => r.path === '/me');
    await bootAlice();
    await until(heldSeen);
    showMyStatus('busy');
    setMyStatusMessage('toplantıda');
    held?.release?.();
    await until(() => emitted.includes('settings:changed'));
    expect(getState()).toMatchObject({ myStatus: 'busy', statusMessage: 'toplantıda' });
  });
});

describe('the profile read again after a change of the signed-in record', () => {
  const renamed = { ...ALICE, user: { ...ALICE.user, name: 'Alice Aksoy-Yıldız', avatarUrl: 'old.png' } };
  it.each([
    ['the avatar repair', () => requestAvatarRepair('person')],
    ['a policy change', () => deliverServerEvent('sys:policies_updated', {})],
  ])('%s leaves the photo the user saved meanwhile and takes the new name', async (_, reread) => {
    await bootAlice();
    await until(booted);
    meReply = { json: renamed };
    hold((r) => r.path === '/me');
    reread();
    await until(heldSeen);
    // The user saves a new photo while the record is on its way.
    setMyPhoto({ me: { ...getState().me!, avatarUrl: 'new.png' }, directory: getState().directory });
    held?.release?.();
    await until(() => getState().me?.name === 'Alice Aksoy-Yıldız');
    expect(getState().me?.avatarUrl).toBe('new.png');
    expect(loadProfile()?.user?.avatarUrl).not.toBe('old.png');
  });
});

describe('the profile answered while the boot opens the cache', () => {
  it('leaves the cache open once, and the first page the user opens meanwhile is cached', async () => {
    const opening: Array<() => void> = [];
    rig.backend.handle('msgdb_open', () => new Promise<null>((resolve) => opening.push(() => resolve(null))));
    await bootAlice();
    await until(() => opening.length > 0 && emitted.includes('settings:changed'));
    await settleAll();
    // The boot's open ends; the page the user opened comes while any second open would still run.
    opening.shift()?.();
    await until(() => getState().chats.length === 1);
    await loadMessages('c-alice');
    await settleAll();
    const cached = upserts.filter((row) => row.convId === 'c-alice' && Number(row.seq) >= 51);
    opening.splice(0).forEach((open) => open());
    expect([rig.backend.callsTo('msgdb_open').length, cached.length]).toEqual([1, 50]);
  });
});

describe('a chat clicked while main lets go of one account for another', () => {
  it('brings nothing of the first account into the second', async () => {
    signInDevice(ALICE, 'a1');
    await bootstrap();
    await until(() => booted() && getState().chats.length === 1);
    await settleAll();
    // The first account's call ends with its server while the user clicks its chat.
    let ended: () => void = () => {};
    const unhook = addWorkspaceHooks({ beforeSignOut: () => new Promise<void>((resolve) => (ended = resolve)) });
    hold((r) => r.path === 'msgdb_latest_page');
    signInDevice(BORA, 'b1');
    setAuthed(true);
    await until(() => rig.requests.some((r) => r.path === '/conversations' && r.headers.Authorization === 'Bearer a1'));
    await settleAll();
    selectChat('c-alice');
    await until(heldSeen);
    ended();
    await until(() => booted() && getState().me?.userId === 'u-bora' && getState().chats.length === 1);
    held?.release?.();
    await settleAll();
    unhook();
    expect(getState().msgs['c-alice']).toBeUndefined();
    expect(JSON.stringify(getState())).not.toContain('alice-text');
  });
});
