// The conversation data layer in Chromium against the local test workspace server: the pages run
// the application's own modules (store, bootstrap, the realtime core with its Socket.IO client
// speaking to the server from the page), the REST calls go through the native request path
// served in Node, and the message and media cache commands are answered by the native command
// harness (the real encrypted cache in a home folder of its own). Every scenario compares the
// store, the cache and the server's own log and state.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { NativeSide, SESSION_COMMANDS } from './browserNative';
import type { WorkspaceServer } from './workspaceSupport';
import {
  CACHE_COMMANDS,
  startBrowserWorkspace,
  until,
  WorkspaceWindows,
  type BrowserWorkspace,
  type Control,
} from './browserWorkspace';
import { harnessAvailable } from './invokeHarness';

const PASSWORD = 'Parola123!';
const CHANNEL = 'varnela-conversations-e2e';
const COMMANDS = [...new Set([...SESSION_COMMANDS, ...CACHE_COMMANDS, 'update_tray', 'notif_active', 'notif_remove'])];

let server: WorkspaceServer;
let control: Control;
let host: string;
// eslint-disable-next-line @typescript-eslint/no-explicit-any
let testclient: any;
let native: NativeSide;
let windows: WorkspaceWindows;
let main: Page;
let trays: Array<{ unread: number }> = [];

// The files under a folder whose bytes hold the text.
function filesContaining(dir: string, text: string): string[] {
  const needle = Buffer.from(text, 'utf8');
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile())
    .map((e) => join(e.parentPath, e.name))
    .filter((path) => readFileSync(path).includes(needle));
}

// Runs code in the main window with the modules the application itself uses. A string, so that
// the test runner leaves its dynamic imports alone.
function inMain<T>(body: string): Promise<T> {
  return main.evaluate(`(async () => {
    const store = await import('/store/index.ts');
    const features = await import('/conversations/index.ts');
    const glue = await import('/realtime/realtimeService.ts');
    ${body}
  })()`) as Promise<T>;
}

interface Row {
  id?: string;
  cmid?: string;
  seq?: number;
  text?: string;
  time?: string;
  state?: string;
  in?: boolean;
  deletedAt?: string;
}
interface Chat {
  id: string;
  unread: number;
}
const chats = () => inMain<Chat[]>('return store.getState().chats.map((c) => ({ id: c.id, unread: c.unread }));');
const rows = (convId: string) =>
  inMain<Row[]>(`return JSON.parse(JSON.stringify(store.getState().msgs[${JSON.stringify(convId)}] ?? []));`);
const conn = () => inMain<string>('return store.getState().conn;');
const unreadOf = async (convId: string) => (await chats()).find((c) => c.id === convId)?.unread;

// How many records each object store of the main window's IndexedDB databases holds.
function recordCounts(): Promise<Record<string, number>> {
  return main.evaluate(async () => {
    const out: Record<string, number> = {};
    for (const info of await indexedDB.databases()) {
      const db = await new Promise<IDBDatabase>((resolve, reject) => {
        const open = indexedDB.open(info.name!);
        open.onsuccess = () => resolve(open.result);
        open.onerror = () => reject(open.error);
      });
      for (const name of [...db.objectStoreNames]) {
        out[`${info.name}/${name}`] = await new Promise<number>((resolve) => {
          const count = db.transaction(name).objectStore(name).count();
          count.onsuccess = () => resolve(count.result);
        });
      }
      db.close();
    }
    return out;
  });
}

// The queued messages in the realtime core's outbox (one database per account).
async function outboxSize(): Promise<number> {
  const counts = Object.entries(await recordCounts());
  return counts.filter(([name]) => /^varnela-socket-core.*\/messages$/.test(name)).reduce((n, [, c]) => n + c, 0);
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const connected = () => until(async () => ['connected', 'flash'].includes(await conn()));
const offline = () => until(async () => ['reconnecting', 'offline'].includes(await conn()));

// The main window is open; Alice signs in through the login window, whose sign-in the main
// window hears and answers with its bootstrap.
async function signInAlice(): Promise<void> {
  ({ main } = await windows.signIn('alice@acme.test', PASSWORD));
  await until(async () => (await chats()).length > 0);
}

async function bobSocket() {
  const result = await testclient.apiClient(host, { ca: server.caPath }).login('bob@acme.test', PASSWORD);
  const socket = await testclient.connectSocket(host, {
    token: result.tokens.accessToken,
    deviceId: result.tokens.deviceId,
    ca: server.caPath,
  });
  await testclient.once(socket, 'conn:ready', 5000);
  return socket;
}

// The server ends Alice's sockets and refuses new handshakes until the faults are cleared.
async function cutAlice(): Promise<void> {
  await control.fault('handshake', { code: 'SERVER_SHUTTING_DOWN', times: 0 });
  await control.post('/sockets/close', { userId: 'u-alice', mode: 'server' });
  await offline();
}

const maybe = harnessAvailable() ? describe : describe.skip;
if (!harnessAvailable())
  console.warn('[e2e] varnela-invoke not built: the conversation scenarios in Chromium are skipped');

let rig: BrowserWorkspace | undefined;
beforeAll(async () => {
  rig = await startBrowserWorkspace();
  ({ server, control, testclient, host, native } = rig);
  windows = new WorkspaceWindows(rig, { commands: COMMANDS, channel: CHANNEL, viewport: { width: 800, height: 600 } });
});
afterAll(async () => {
  await rig?.close();
});
beforeEach(async () => {
  trays = [];
  await windows.begin();
  native.extra.set('update_tray', ({ state }) => {
    trays.push(state as { unread: number });
    return null;
  });
});
afterEach(async () => {
  expect(await windows.end()).toEqual([]);
});

maybe('conversation data layer in Chromium', () => {
  it('sign-in: the first loads reach the server, the store holds its conversations, live', async () => {
    const mark = await control.mark();
    await signInAlice();
    const paths = (await control.log({ since: String(mark), kind: 'http' })).map((e) => `${e.method} ${e.path}`);
    expect(paths).toEqual(
      expect.arrayContaining(['GET /api/v1/conversations', 'GET /api/v1/directory', 'GET /api/v1/me']),
    );
    const serverConvs = (await control.get('/state')).conversations.filter(
      (c: { members: Array<{ userId: string }> }) => c.members.some((m) => m.userId === 'u-alice'),
    );
    const ids = serverConvs.map((c: { id: string }) => c.id).sort();
    await until(async () => JSON.stringify((await chats()).map((c) => c.id).sort()) === JSON.stringify(ids));
    await connected();
    expect(await inMain('return glue.getRealtimeClient()?.getStatus();')).toBe('connected');
    // The page's own Socket.IO client holds the connection.
    const handshakes = (await control.log({ since: String(mark), kind: 'rt' })).filter((e) => e.dir === 'handshake');
    expect(handshakes.length).toBeGreaterThan(0);
    expect(String(handshakes.at(-1)!.headers['user-agent'])).toContain('Chrome');
  });

  it('a message from Bob in an unselected chat raises its unread count and the tray badge', async () => {
    await signInAlice();
    await connected();
    const before = (await unreadOf('c-ab'))!;
    await control.post('/messages', { convId: 'c-ab', senderId: 'u-bob', text: 'Yeni bir mesaj' });
    await until(async () => (await unreadOf('c-ab')) === before + 1);
    const total = (await chats()).reduce((n, c) => n + c.unread, 0);
    await until(async () => trays.at(-1)?.unread === total);
    expect((await rows('c-ab')).at(-1)).toMatchObject({ text: 'Yeni bir mesaj', in: true });
  });

  it('an edit and a remote deletion from the change feed apply; the deleted text leaves the store and the cache', async () => {
    const bob = await bobSocket();
    try {
      const sent = await testclient.emitAck(bob, 'msg:send', {
        convId: 'c-ab',
        clientMessageId: 'bob-1',
        type: 'text',
        body: 'gizli plan burada',
      });
      const kept = await testclient.emitAck(bob, 'msg:send', {
        convId: 'c-ab',
        clientMessageId: 'bob-2',
        type: 'text',
        body: 'ilk hali',
      });
      expect(sent.ok && kept.ok).toBe(true);
      const mark = await control.mark();
      await signInAlice();
      await connected();
      await inMain(`features.selectChat('c-ab');`);
      await until(async () => (await rows('c-ab')).some((m) => m.text === 'gizli plan burada'));
      // The confirmed connection's list refresh takes the first sight of the change feed.
      await until(
        async () =>
          (await control.log({ since: String(mark), kind: 'http', path: '/api/v1/conversations' })).length >= 2,
      );
      await sleep(300);
      const search = (convId: string | null) =>
        windows.cache.call('msgdb_search', { matchQ: '"gizli"*', convId, limit: 10, offset: 0 }) as Promise<{
          total: number;
        }>;
      expect((await search('c-ab')).total).toBe(1);

      await cutAlice();
      await testclient.emitAck(bob, 'msg:edit', { convId: 'c-ab', messageId: kept.data.message.id, body: 'son hali' });
      await testclient.emitAck(bob, 'msg:delete', { convId: 'c-ab', messageId: sent.data.message.id });
      await control.clearFaults();
      await until(async () => (await rows('c-ab')).some((m) => m.text === 'son hali'));
      const deleted = (await rows('c-ab')).find((m) => m.cmid === 'bob-1')!;
      expect(deleted.deletedAt).toBeTruthy();
      expect(deleted.text).toBeUndefined();
      expect(await inMain('return JSON.stringify(store.getState().msgs);')).not.toContain('gizli plan');
      await until(async () => (await search(null)).total === 0);
      const range = (await windows.cache.call('msgdb_range', {
        convId: 'c-ab',
        fromSeq: deleted.seq,
        toSeq: deleted.seq,
      })) as { wires: string[] };
      expect(range.wires).toHaveLength(1);
      expect(JSON.parse(range.wires[0])).toMatchObject({ id: deleted.id, body: '' });
      expect(range.wires[0]).not.toContain('gizli');
      expect(filesContaining(windows.cache.home, 'gizli plan')).toEqual([]);
    } finally {
      bob.close();
    }
  });

  it('a burst of 2,000 messages from Bob into the open chat keeps the connection and shows each once, in order', async () => {
    const COUNT = 2000;
    await signInAlice();
    await connected();
    await openChat('c-ab');
    // Every fall from the connection counts, however short.
    await inMain(`window.__drops = 0;
      store.useAppStore.subscribe((s, p) => { if (s.conn !== p.conn && (s.conn === 'reconnecting' || s.conn === 'offline')) window.__drops++; });`);
    const before = (await rows('c-ab')).length;
    const bob = await bobSocket();
    try {
      const acks = await Promise.all(
        Array.from({ length: COUNT }, (_, i) =>
          testclient.emitAck(
            bob,
            'msg:send',
            { convId: 'c-ab', clientMessageId: `burst-${i}`, type: 'text', body: `dalga ${i}` },
            120000,
          ),
        ),
      );
      expect(acks.every((a: { ok: boolean }) => a.ok)).toBe(true);
      const lastId = acks.at(-1).data.message.id;
      await until(async () => (await rows('c-ab')).some((m) => m.id === lastId), 120000);
      expect(await inMain('return window.__drops;')).toBe(0);
      // The row follows the store at the page's pace; a loaded two-core machine may take a while.
      await main.locator(`[data-msg-id="${lastId}"]`).waitFor({ timeout: 60000 });
      const list = await rows('c-ab');
      const burst = list.filter((m) => m.text?.startsWith('dalga '));
      expect(burst.map((m) => m.text)).toEqual(Array.from({ length: COUNT }, (_, i) => `dalga ${i}`));
      expect(list.length).toBe(before + COUNT);
      const seqs = list.map((m) => m.seq!);
      expect(seqs).toEqual([...seqs].sort((a, b) => a - b));
      const shown = await main
        .locator('[data-qa="msg"]')
        .evaluateAll((els) => els.map((e) => e.getAttribute('data-msg-id')));
      expect(new Set(shown).size).toBe(shown.length);
      expect(await conn()).toMatch(/^(connected|flash)$/);
    } finally {
      bob.close();
    }
  }, 240000);

  it('sign-out leaves nothing in the store, the cache or the outbox', async () => {
    await signInAlice();
    await connected();
    await inMain(`features.selectChat('c-ab');`);
    await until(async () => (await rows('c-ab')).length > 0);
    // A message waits in the outbox while the server is away.
    await cutAlice();
    await inMain(`features.sendMessage('Gönderilmeyecek');`);
    await until(async () => (await outboxSize()) === 1);
    await main.locator('[data-qa="rail-avatar"]').click();
    await main.locator('[data-qa="menu-sign-out"]').click();
    await main.locator('[data-qa="logout-confirm"]').click();
    await until(
      async () => !native.secrets.has('session') && (await inMain<boolean>('return !store.getState().authed;')),
    );
    await main.waitForSelector('[data-window="main"][data-authed="false"]');
    await until(async () => (await main.locator('[data-testid="avatar-menu"]').count()) === 0);
    // Every key of the store is back at its value before any sign-in. The splash is the one key
    // the signed-out window itself moves on (its timer hides it), so it is compared apart.
    const [now, initial] = await inMain<[Record<string, unknown>, Record<string, unknown>]>(
      'return JSON.parse(JSON.stringify([store.getState(), store.initialAppState()]));',
    );
    expect({ ...now, splash: initial.splash }).toEqual(initial);
    await expect(windows.cache.call('msgdb_gaps', { convId: 'c-ab' })).rejects.toBe('msgdb kapalı');
    // The page's own databases (the outbox and the sync cursors) hold no record.
    const counts = await recordCounts();
    expect(Object.values(counts).every((n) => n === 0)).toBe(true);
    expect(await outboxSize()).toBe(0);
  });

  it('an offline send shows its clock mark, is acknowledged after reconnection and lands in seq order', async () => {
    await signInAlice();
    await connected();
    await inMain(`features.selectChat('c-ab');`);
    await until(async () => (await rows('c-ab')).length >= 3);
    await cutAlice();
    await inMain(`features.sendMessage('Çevrimdışı yazıldı');`);
    const row = (await rows('c-ab')).at(-1)!;
    expect(row).toMatchObject({ state: 'queued', text: 'Çevrimdışı yazıldı' });
    expect(row.time).toMatch(/\d{2}.\d{2}/);
    await control.clearFaults();
    await until(
      async () =>
        (await rows('c-ab')).some((m) => m.cmid === row.cmid && m.seq && m.state !== 'queued' && m.state !== 'sending'),
      30000,
    );
    const seqs = (await rows('c-ab')).map((m) => m.seq ?? Infinity);
    expect([...seqs].sort((a, b) => a - b)).toEqual(seqs);
    const stored = (await control.get('/state/conversations/c-ab/messages')).items;
    expect(stored.filter((m: { clientMessageId?: string }) => m.clientMessageId === row.cmid)).toHaveLength(1);
  });

  it('back-fill pages are spaced by 350 ms in the server log', async () => {
    for (let i = 0; i < 120; i++)
      await control.post('/messages', { convId: 'c-team', senderId: 'u-bob', text: `toplu ${i}` });
    const mark = await control.mark();
    await signInAlice();
    await control.waitLog({ since: String(mark), kind: 'http', path: '/api/v1/conversations/c-team/messages' });
    const pages = async () =>
      (await control.log({ since: String(mark), kind: 'http', path: '/api/v1/conversations/*' })).filter(
        (e) => String(e.path).endsWith('/messages') && String(e.query).includes('beforeSeq'),
      );
    await until(async () => (await pages()).length >= 2);
    const at = (await pages()).map((e) => Date.parse(e.at));
    for (let i = 1; i < at.length; i++) expect(at[i] - at[i - 1]).toBeGreaterThanOrEqual(340);
  });

  // The composer, driven with the keyboard as a user would.
  const openChat = async (convId: string) => {
    await main.locator(`[data-qa="chat-row"][data-chat-id="${convId}"]`).click();
    await main.getByTestId('composer-input').waitFor();
  };
  const sentOnWire = async (since: number, text: string) =>
    (await control.log({ since: String(since), kind: 'rt' })).filter(
      (e) => e.dir === 'in' && e.event === 'msg:send' && JSON.stringify(e.payload).includes(text),
    );

  it('a picked mention goes out with the message as user id, offset and length', async () => {
    await signInAlice();
    await connected();
    await openChat('c-team');
    const input = main.getByTestId('composer-input');
    await input.click();
    await main.keyboard.type('Bak @ce');
    await main.locator('[role="option"]', { hasText: 'Ceren Çınar' }).waitFor();
    await main.keyboard.press('Enter');
    expect(await input.inputValue()).toBe('Bak @Ceren Çınar ');
    const mark = await control.mark();
    await main.keyboard.type('ve @Bora burada değil');
    await main.keyboard.press('Enter');
    await until(async () => (await sentOnWire(mark, 'Bak @Ceren')).length === 1);
    const [sent] = await sentOnWire(mark, 'Bak @Ceren');
    const payload = JSON.stringify(sent!.payload);
    expect(payload).toContain('"userId":"u-carol","offset":4,"length":12');
    // A name typed by hand, never picked, is plain text: no mention of Bob.
    expect(payload).not.toContain('u-bob');
    const stored = (await control.get('/state/conversations/c-team/messages')).items.at(-1);
    expect(stored.mentions).toEqual([{ userId: 'u-carol', offset: 4, length: 12 }]);
    expect(await input.inputValue()).toBe('');
  });

  it('an edit the server refuses as past its window keeps edit mode and the typed text', async () => {
    await signInAlice();
    await connected();
    await openChat('c-ab');
    const old = (await rows('c-ab')).find((m) => m.text === 'Merhaba Bora')!;
    await inMain(`store.setEditing({ convId: 'c-ab', msgId: ${JSON.stringify(old.id)} });`);
    const input = main.getByTestId('composer-input');
    await until(async () => (await input.inputValue()) === 'Merhaba Bora');
    await input.focus();
    await main.keyboard.type(' (düzeltme)');
    const mark = await control.mark();
    await main.keyboard.press('Enter');
    await control.waitLog({ since: String(mark), kind: 'rt', dir: 'in', event: 'msg:edit' });
    await until(async () => (await inMain<string | null>('return store.getState().toast;')) !== null);
    expect(await inMain('return store.getState().editing?.msgId;')).toBe(old.id);
    expect(await input.inputValue()).toBe('Merhaba Bora (düzeltme)');
    expect(await main.locator('[data-qa="edit-banner"]').count()).toBe(1);
    expect((await rows('c-ab')).find((m) => m.id === old.id)?.text).toBe('Merhaba Bora');
    const stored = await control.get('/state/conversations/c-ab/messages');
    expect(JSON.stringify(stored)).not.toContain('(düzeltme)');
    // Escape leaves edit mode and brings back what the field held before.
    await main.keyboard.press('Escape');
    expect(await inMain('return store.getState().editing;')).toBeNull();
    expect(await input.inputValue()).toBe('');
  });

  it('a draft survives switching to another chat and back, and a reload', async () => {
    await signInAlice();
    await connected();
    await openChat('c-ab');
    await main.getByTestId('composer-input').click();
    await main.keyboard.type('yarım kalan düşünce');
    await openChat('c-team');
    // The composer of the chat just opened, once it has replaced the one before; as long as
    // `until` waits for a condition.
    const WAIT = { timeout: 90_000 };
    const field = () => main.getByTestId('composer-input').inputValue();
    await expect.poll(field, WAIT).toBe('');
    await expect
      .poll(() => main.locator('[data-chat-id="c-ab"] [data-qa="row-draft"]').textContent(), WAIT)
      .toContain('yarım kalan düşünce');
    await openChat('c-ab');
    await expect.poll(field, WAIT).toBe('yarım kalan düşünce');
    // Nothing was sent on the way.
    const stored = (await control.get('/state/conversations/c-ab/messages')).items;
    expect(JSON.stringify(stored)).not.toContain('yarım kalan');
    await main.reload();
    await main.waitForSelector('[data-window="main"]');
    await until(async () => (await chats()).length > 0);
    await openChat('c-ab');
    await expect.poll(field, WAIT).toBe('yarım kalan düşünce');
    // The limit only catches a hang: a first sign-in on a loaded machine alone takes half a minute.
  }, 120000);
});
