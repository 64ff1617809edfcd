import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../realtime', async (original) => ({
  ...(await original<object>()),
  realtimeEmit: vi.fn(async () => ({ ok: true })),
}));

import { getState, setState } from '../store';
import { api, ApiError, type RestConversation } from '../session';
import {
  addGroupMembers,
  deleteChat,
  fetchMembers,
  markUnread,
  onConvMeta,
  refreshConversations,
  removeGroupMember,
  setArchived,
  setMuteDuration,
  toggleFavorite,
  toggleMute,
  togglePin,
} from './chats';
import { markChatRead } from './receipts';
import { chat, flush, signedInStore } from './testSupport';

beforeEach(async () => {
  vi.restoreAllMocks();
  await signedInStore({ chats: [chat({ id: 'c1' })] });
});

const item = () => getState().chats[0];

// The PATCH answers in the order the test lets them go: each call waits for its own release.
function heldPatches() {
  const waiting: Array<(outcome: () => RestConversation) => void> = [];
  vi.spyOn(api, 'patchConversation').mockImplementation(
    () =>
      new Promise((resolve, reject) =>
        waiting.push((outcome) => {
          try {
            resolve(outcome());
          } catch (error) {
            reject(error);
          }
        }),
      ),
  );
  return {
    answer: (i: number, outcome: () => RestConversation) => waiting[i](outcome),
    count: () => waiting.length,
  };
}

const ok = (fields: Record<string, unknown>) => () => ({ id: 'c1', ...fields }) as unknown as RestConversation;
const refused = () => {
  throw new ApiError(0, 'NETWORK', 'offline');
};

describe('a flag change answered after a later change of the same flag', () => {
  it.each([
    [
      'a mark as unread answered after the chat was read',
      () => {
        void markUnread('c1');
        markChatRead('c1');
      },
      [ok({ markedUnread: true }), ok({})],
      () => expect(item().markedUnread).toBeUndefined(),
    ],
    [
      'a mark as unread answered after the chat was read with new messages',
      () => {
        void markUnread('c1');
        setState((s) => ({ chats: s.chats.map((c) => ({ ...c, lastSeq: 3 })) }));
        markChatRead('c1');
      },
      [ok({ markedUnread: true })],
      () => expect([item().markedUnread, item().myLastReadSeq]).toEqual([undefined, 3]),
    ],
    [
      'a mute for eight hours answered after the mute was taken off',
      () => {
        void setMuteDuration('c1', '8h');
        void setMuteDuration('c1', 'off');
      },
      [ok({ mutedUntil: '2099-01-01T00:00:00.000Z' }), ok({})],
      () => expect([item().muted, item().mutedUntil]).toEqual([undefined, undefined]),
    ],
    [
      'an archiving answered after it was taken back',
      () => {
        void setArchived('c1', true);
        void setArchived('c1', false);
      },
      [ok({ archived: true }), ok({})],
      () => expect(item().archived).toBeUndefined(),
    ],
    [
      'a refused pin whose rollback comes after the third toggle',
      () => {
        void togglePin('c1');
        void togglePin('c1');
        void togglePin('c1');
      },
      [refused, ok({ pinned: false }), ok({ pinned: true })],
      () => expect(item().pinned).toBe(true),
    ],
    [
      'a refused favourite whose rollback comes after the third toggle',
      () => {
        void toggleFavorite('c1');
        void toggleFavorite('c1');
        void toggleFavorite('c1');
      },
      [refused, ok({ favorite: false }), ok({ favorite: true })],
      () => expect(item().favorite).toBe(true),
    ],
  ])('%s keeps the later change', async (_name, changes, outcomes, check) => {
    const patches = heldPatches();
    changes();
    expect(patches.count()).toBe(outcomes.length);
    // The later changes are answered first, the first one last.
    for (let i = outcomes.length - 1; i >= 0; i--) patches.answer(i, outcomes[i]);
    await flush(20);
    check();
  });
});

describe('the members read while a member change is on its way', () => {
  const member = (userId: string) => ({ userId, name: userId, role: 'member' });

  it.each([
    ['a removal', () => removeGroupMember('g1', 'u-x'), 'removeMember', [member('u-a')]],
    ['an addition', () => addGroupMembers('g1', ['u-y']), 'addMembers', [member('u-a'), member('u-x'), member('u-y')]],
  ] as const)('the older read does not undo %s answered before it', async (_name, change, call, after) => {
    setState({ chats: [chat({ id: 'g1', type: 'group', group: true })], groupMembers: {} });
    let answer: (record: RestConversation) => void = () => {};
    vi.spyOn(api, 'conversation').mockReturnValue(new Promise((resolve) => (answer = resolve)));
    vi.spyOn(api, call).mockResolvedValue({ members: after } as never);
    const read = fetchMembers('g1');
    await change();
    expect(getState().groupMembers.g1).toEqual(after);
    answer({ id: 'g1', type: 'group', members: [member('u-a'), member('u-x')] } as unknown as RestConversation);
    await read;
    expect(getState().groupMembers.g1).toEqual(after);
  });
});

describe('a list refresh crossing the user', () => {
  const record = (id: string, fields: Record<string, unknown> = {}) => ({
    id,
    type: 'direct',
    peer: { userId: `${id}-peer`, name: `${id} peer` },
    unreadCount: 0,
    lastSeq: 0,
    myLastReadSeq: 0,
    ...fields,
  });

  function heldList() {
    let answer: (items: unknown[]) => void = () => {};
    vi.spyOn(api, 'conversations').mockReturnValue(
      new Promise((resolve) => (answer = (items) => resolve({ items } as never))),
    );
    vi.spyOn(api, 'sync').mockResolvedValue({ removedConversationIds: [], syncCursor: 1 } as never);
    return (items: unknown[]) => answer(items);
  }

  it.each([
    ['deleted here', (id: string) => void deleteChat(id)],
    ['deleted on another device', (id: string) => onConvMeta({ convId: id, deletedSeq: 4 })],
  ])('a kept chat %s while the list hydrated it stays away', async (_name, remove) => {
    vi.spyOn(api, 'deleteConversation').mockResolvedValue(undefined as never);
    localStorage.setItem('varnela.keptNewChats', JSON.stringify(['c5']));
    let hydrated: (r: RestConversation) => void = () => {};
    vi.spyOn(api, 'conversation').mockReturnValue(new Promise((resolve) => (hydrated = resolve)));
    const answerList = heldList();
    const refresh = refreshConversations();
    answerList([record('c1')]);
    await refresh;
    await vi.waitFor(() => expect(api.conversation).toHaveBeenCalledWith('c5'));
    // The user opens it by id meanwhile and deletes it.
    setState((s) => ({ chats: [...s.chats, chat({ id: 'c5' })] }));
    remove('c5');
    hydrated(record('c5') as unknown as RestConversation);
    await flush(20);
    expect(getState().chats.map((c) => c.id)).toEqual(['c1']);
  });

  it.each([
    ['a pin', () => togglePin('c1'), { pinned: true }],
    ['a mute', () => toggleMute('c1'), { muted: true }],
  ])('%s the server accepted stays, whichever answer comes first', async (_name, change, after) => {
    for (const patchFirst of [true, false]) {
      await signedInStore({ chats: [chat({ id: 'c1' })] });
      const answerList = heldList();
      const patches = heldPatches();
      const refresh = refreshConversations();
      const done = change();
      // The list was read on the server before the change reached it.
      if (patchFirst) patches.answer(0, ok(after));
      answerList([record('c1')]);
      await refresh;
      if (!patchFirst) patches.answer(0, ok(after));
      await done;
      expect(item()).toMatchObject(after);
    }
  });
});
