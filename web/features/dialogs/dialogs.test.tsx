// The dialogs' answers that come after the user closed the dialog they were asked from and opened
// another: the answer does what was asked, and leaves the dialog now open alone.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../../i18n';
import { ThemeProvider } from '../../ui/theme';
import { closeDialog, getState, openDialog, resetAppStore, type ChatItem } from '../../store';
import { api } from '../../session';
import { chat } from '../../conversations/testSupport';

const held = vi.hoisted(() => ({
  person: null as Promise<string | null> | null,
  status: null as Promise<void> | null,
}));
const handed = vi.hoisted(() => [] as Array<Record<string, unknown>>);
vi.mock('../../realtime', async (original) => ({
  ...(await original<object>()),
  sendRealtimeMessage: vi.fn(async (entry: Record<string, unknown>) => {
    handed.push(entry);
    return entry;
  }),
}));
vi.mock('../../conversations', async (original) => ({
  ...(await original<typeof import('../../conversations')>()),
  ensureChatWithPerson: () => held.person,
}));
vi.mock('../directory', async (original) => ({
  ...(await original<typeof import('../directory')>()),
  setStatusMessage: () => held.status,
}));

const { MainDialogs } = await import('./MainDialogs');

const group = (id: string, name: string): ChatItem =>
  chat({
    id,
    type: 'group',
    name,
    initials: name.slice(0, 2),
    peerUserId: undefined,
    lastSeq: 1,
    myLastReadSeq: 1,
    members: 2,
  });
const FIRST = { text: 'birinci', label: 'birinci' };
const SECOND = { text: 'ikinci', label: 'ikinci' };

const later = <T,>() => {
  let give: (v: T) => void = () => {};
  const promise = new Promise<T>((r) => (give = r));
  return { promise, give: (v: T) => give(v) };
};

beforeAll(async () => {
  localStorage.setItem('varnela.settings', JSON.stringify({ language: 'tr' }));
  await initI18n();
});

beforeEach(() => {
  handed.length = 0;
  resetAppStore({
    authed: true,
    booting: false,
    conn: 'connected',
    me: { userId: 'u_me', email: 'me@acme.test', name: 'Ayşe' } as never,
    chats: [group('c1', 'Ekip')],
    sel: 'c1',
    groupMembers: { c1: [{ userId: 'u_me' }] },
    directory: [{ userId: 'u2', name: 'Cem Can', initials: 'CC' }] as never,
  });
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const shown = () =>
  render(
    <ThemeProvider variant="app">
      <MainDialogs />
    </ThemeProvider>,
  );
const press = (name: string) => fireEvent.click(screen.getByRole('button', { name }));

describe('a dialog answered after another was opened', () => {
  it('a forward sends what was chosen in it to its targets, and the next forward stays open', async () => {
    const person = later<string | null>();
    held.person = person.promise;
    act(() => openDialog('forward', FIRST));
    shown();
    fireEvent.click(screen.getByRole('checkbox', { name: 'Ekip' }));
    fireEvent.click(screen.getByRole('checkbox', { name: 'Cem Can' }));
    press('Gönder');
    act(() => {
      closeDialog();
      openDialog('forward', SECOND);
    });
    await act(async () => person.give('c2'));
    expect(handed.map((e) => [e.conversationId, e.body])).toEqual([
      ['c1', 'birinci'],
      ['c2', 'birinci'],
    ]);
    expect(getState()).toMatchObject({ dialog: 'forward', forwardPayload: SECOND });
  });

  it.each([
    ['opens it when its dialog still shows', null, { sel: 'g-new', dialog: null }],
    [
      'leaves the chat and a forward opened since',
      () => openDialog('forward', SECOND),
      { sel: 'c1', dialog: 'forward', forwardPayload: SECOND },
    ],
    [
      'leaves the chat and a new-chat dialog opened again since',
      () => openDialog('newchat'),
      { sel: 'c1', dialog: 'newchat' },
    ],
  ])('a group created puts itself first in the list and %s', async (_name, reopen, after) => {
    const made = later<unknown>();
    vi.spyOn(api, 'createGroup').mockReturnValue(made.promise as never);
    act(() => openDialog('newchat'));
    shown();
    press('Yeni grup');
    fireEvent.click(screen.getByRole('checkbox', { name: 'Cem Can' }));
    press('İleri');
    fireEvent.change(screen.getByPlaceholderText('Örn. Q3 Lansman Ekibi'), { target: { value: 'Yeni' } });
    press('Grubu oluştur');
    if (reopen) {
      act(() => closeDialog());
      act(() => reopen());
    }
    await act(async () =>
      made.give({
        id: 'g-new',
        type: 'group',
        group: { name: 'Yeni' },
        members: [{ userId: 'u_me' }, { userId: 'u2' }],
      }),
    );
    expect(getState().chats.map((c) => c.id)).toEqual(['g-new', 'c1']);
    expect(getState()).toMatchObject({ tab: 'chats', ...after });
  });

  it.each([['newchat'], ['addmembers']])(
    'members added store the new list and leave the %s dialog opened since',
    async (since) => {
      const added = later<{ members: unknown[] }>();
      vi.spyOn(api, 'addMembers').mockReturnValue(added.promise as never);
      act(() => openDialog('addmembers'));
      shown();
      fireEvent.click(screen.getByRole('checkbox', { name: 'Cem Can' }));
      press('Ekle');
      act(() => closeDialog());
      act(() => openDialog(since));
      await act(async () => added.give({ members: [{ userId: 'u_me' }, { userId: 'u2' }] }));
      expect(getState().groupMembers.c1).toHaveLength(2);
      expect(getState().dialog).toBe(since);
    },
  );

  it('a saved status leaves the dialog opened since', async () => {
    const saved = later<void>();
    held.status = saved.promise;
    act(() => openDialog('status'));
    shown();
    press('Kaydet');
    act(() => {
      closeDialog();
      openDialog('profile');
    });
    await act(async () => saved.give());
    expect(getState().dialog).toBe('profile');
  });
});
