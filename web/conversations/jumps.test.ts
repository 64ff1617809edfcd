import { beforeEach, describe, expect, it, vi } from 'vitest';

const emits: Array<{ event: string; payload: unknown }> = [];
vi.mock('../realtime', async (original) => ({
  ...(await original<object>()),
  realtimeEmit: vi.fn(async (event: string, payload: unknown) => {
    emits.push({ event, payload });
    return { ok: true };
  }),
}));

import { api, type RestConversation } from '../session';
import { getState, setState } from '../store';
import { selectChat } from './chats';
import { setTab } from './bootstrap';
import { jumpToSearchHit, openChatAtSeq } from './jumps';
import { chat, core, incoming, signedInStore, type CacheRig } from './testSupport';

let rig: CacheRig;
beforeEach(async () => {
  vi.restoreAllMocks();
  emits.length = 0;
  rig = await signedInStore({ tenant: { slug: 'acme', policies: { tasksEnabled: true } } as never });
  // The user is in c1; c3 has two unread messages.
  setState({
    chats: [
      chat({ id: 'c1', lastSeq: 5, myLastReadSeq: 5 }),
      chat({ id: 'c2' }),
      chat({ id: 'c3', lastSeq: 7, myLastReadSeq: 5, unread: 2 }),
    ],
    msgs: { c3: [incoming(6), incoming(7)] },
    sel: 'c1',
  });
  vi.spyOn(api, 'messages').mockResolvedValue({ items: [], hasMore: false });
});

// The first call waits until released; later ones answer at once.
function holdOnce(): { wait: () => Promise<void>; release: () => void; seen: () => boolean } {
  let release: (() => void) | null = null;
  let seen = false;
  return {
    wait: () => {
      if (seen) return Promise.resolve();
      seen = true;
      return new Promise<void>((resolve) => (release = resolve));
    },
    release: () => release?.(),
    seen: () => seen,
  };
}

const unlisted = {
  id: 'c9',
  type: 'direct',
  peer: { userId: 'u9', name: 'Deniz' },
  unreadCount: 3,
  lastSeq: 9,
  myLastReadSeq: 6,
};

// What starts an opening whose answer is late, and what the user does meanwhile.
const OPENINGS: Array<[string, (hold: ReturnType<typeof holdOnce>) => Promise<unknown>]> = [
  [
    'a chat opened by id that is not listed',
    (hold) => {
      vi.spyOn(api, 'conversation').mockImplementation(async () => {
        await hold.wait();
        return unlisted as unknown as RestConversation;
      });
      return openChatAtSeq('c9', 7);
    },
  ],
  [
    'a notification click whose cache look-up is late',
    (hold) => {
      rig.backend.handle('msgdb_range', async () => {
        await hold.wait();
        return { contiguous: true, wires: [JSON.stringify(core(3, { convId: 'c3', id: 'c3-m3' }))] };
      });
      return openChatAtSeq('c3', 3);
    },
  ],
];

const MEANWHILE: Array<[string, () => void, Record<string, unknown>]> = [
  ['opened another chat', () => selectChat('c2'), { sel: 'c2', tab: 'chats' }],
  ['went to another tab', () => setTab('calls'), { sel: 'c1', tab: 'calls' }],
];

const readEmits = (convId: string) =>
  emits.filter((e) => e.event === 'msg:read' && (e.payload as { convId: string }).convId === convId);

describe('an opening answered after the user moved on', () => {
  for (const [opening, start] of OPENINGS)
    it.each(MEANWHILE)(
      `${opening}, after the user %s, leaves them there and marks nothing read`,
      async (_n, act, where) => {
        const hold = holdOnce();
        const done = start(hold);
        await vi.waitFor(() => expect(hold.seen()).toBe(true));
        act();
        hold.release();
        await done;
        await vi.waitFor(() => expect(getState().loadingOlder).toEqual({}));
        expect(getState()).toMatchObject({ ...where, jump: null });
        const target = opening.includes('not listed') ? 'c9' : 'c3';
        expect(readEmits(target)).toEqual([]);
        const item = getState().chats.find((c) => c.id === target);
        if (target === 'c3') expect(item?.unread).toBe(2);
        // A chat fetched for the user stays listed, unread as it was.
        if (target === 'c9') expect(item).toMatchObject({ unread: 3 });
      },
    );
});

describe('a search hit reached after the user went to another tab', () => {
  it('sets no jump there', async () => {
    const hold = holdOnce();
    rig.backend.handle('msgdb_range', async () => {
      await hold.wait();
      return { contiguous: true, wires: [JSON.stringify(core(1)), JSON.stringify(core(2))] };
    });
    setState({ msgs: { c1: [incoming(3), incoming(4), incoming(5)] } });
    const done = jumpToSearchHit({ convId: 'c1', msgId: 'm2', seq: 2 });
    await vi.waitFor(() => expect(hold.seen()).toBe(true));
    setTab('calls');
    hold.release();
    await done;
    expect(getState()).toMatchObject({ sel: 'c1', tab: 'calls', jump: null });
  });
});
