// A direct chat asked for from the new-chat dialog, the quick switcher, the calls tab or the detail
// panel: it joins the list whenever the server answers, and opens (the dialog closes, the chat is
// selected) only while the user opened nothing else since the ask.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../realtime', async (original) => ({
  ...(await original<object>()),
  realtimeEmit: vi.fn(async () => ({ ok: true })),
}));

import { api } from '../../session';
import { closeDialog, getState, openDialog, openNewChatDialog, useAppStore, type AppState } from '../../store';
import { ThemeProvider } from '../../ui/theme';
import { selectChat, setTab } from '../../conversations';
import { chat, flush, ME, signedInStore } from '../../conversations/testSupport';
import { CallsTab, mapCallHistoryItem } from '../calls';
import { DetailPanel, QuickSwitcher } from '../search';
import { MainDialogs } from './MainDialogs';

const CEM = { userId: 'u-cem', name: 'Cem Can', initials: 'CC', title: '' };
const TEAM = chat({ id: 'c-team', type: 'group', name: 'Ekip', members: 2, myRole: 'admin', peerUserId: undefined });
const OTHER = chat({ id: 'c-other', name: 'Bora Bilgin' });
const MEMBERS = [
  { userId: ME.userId, name: ME.name, role: 'admin' },
  { userId: CEM.userId, name: CEM.name, role: 'member' },
];
const CALL = {
  id: 'k1',
  callId: 'call-1',
  direction: 'in',
  outcome: 'answered',
  media: 'audio',
  kind: 'p2p',
  startedAt: new Date(Date.now() - 60_000).toISOString(),
  durationSeconds: 30,
  peer: { userId: CEM.userId, name: CEM.name, title: '' },
  peerNumber: null,
  toLabel: null,
};

const later = <T,>() => {
  let give: (v: T) => void = () => {};
  const promise = new Promise<T>((r) => (give = r));
  return { promise, give: (v: T) => give(v) };
};

// The main window's pieces that ask for a person's chat, each shown as the store says.
function Window() {
  const switcher = useAppStore((s) => s.switcherOpen);
  const tab = useAppStore((s) => s.tab);
  const detail = useAppStore((s) => (s.detailOpen ? s.chats.find((c) => c.id === s.sel) : undefined));
  return (
    <ThemeProvider variant="app">
      <MainDialogs />
      {switcher && <QuickSwitcher />}
      {tab === 'calls' && <CallsTab />}
      {detail && <DetailPanel chat={detail} />}
    </ThemeProvider>
  );
}

const menuItem = (name: string) => fireEvent.click(screen.getByText(name));

interface Caller {
  shows: Partial<AppState>;
  ask: () => void;
  peer: string;
  focused: boolean;
}

const CALLERS: Record<string, Caller> = {
  'a person in the new-chat dialog': {
    shows: { dialog: 'newchat' },
    ask: () => fireEvent.click(screen.getByText(CEM.name)),
    peer: CEM.userId,
    focused: false,
  },
  'the notes row of the new-chat dialog': {
    shows: { dialog: 'newchat' },
    ask: () => fireEvent.click(screen.getByText('Not Defteri (Siz)')),
    peer: ME.userId,
    focused: false,
  },
  'a person in the quick switcher': {
    shows: { switcherOpen: true },
    ask: () => {
      const field = screen.getByPlaceholderText('Sohbet veya kişi arayın');
      fireEvent.change(field, { target: { value: 'Cem' } });
      fireEvent.keyDown(field, { key: 'Enter' });
    },
    peer: CEM.userId,
    focused: true,
  },
  'a call row of the calls tab': {
    shows: { tab: 'calls', callHistory: [mapCallHistoryItem(CALL)] },
    ask: () => {
      fireEvent.contextMenu(document.querySelector('[data-qa=call-row]')!);
      menuItem('Sohbete git');
    },
    peer: CEM.userId,
    focused: false,
  },
  'a member in the detail panel': {
    shows: { detailOpen: true, detailInitialTab: 'members' },
    ask: () => {
      fireEvent.contextMenu(screen.getByText(CEM.name));
      menuItem('Mesaj gönder');
    },
    peer: CEM.userId,
    focused: false,
  },
};

const MEANWHILE: Record<string, () => void> = {
  'closed the dialog and opened another': () => {
    closeDialog();
    openDialog('status');
  },
  'closed the dialog and opened the new-chat dialog afresh': () => {
    closeDialog();
    openNewChatDialog();
  },
  'went to another chat': () => {
    closeDialog();
    selectChat(OTHER.id);
  },
  'went to another tab': () => {
    closeDialog();
    setTab('directory');
  },
};

const where = () => {
  const s = getState();
  return { sel: s.sel, dialog: s.dialog, tab: s.tab, switcherOpen: s.switcherOpen, detailOpen: s.detailOpen };
};

let made: ReturnType<typeof later<unknown>>;
// The switcher keeps its active row in view; jsdom lays nothing out.
Element.prototype.scrollIntoView ??= () => {};

beforeEach(async () => {
  vi.restoreAllMocks();
  await signedInStore({
    chats: [TEAM, OTHER],
    sel: TEAM.id,
    directory: [CEM] as never,
    groupMembers: { [TEAM.id]: MEMBERS },
  });
  vi.spyOn(api, 'conversation').mockResolvedValue({ id: TEAM.id, members: MEMBERS } as never);
  vi.spyOn(api, 'callHistory').mockResolvedValue({ items: [CALL], nextCursor: null } as never);
  made = later<unknown>();
  vi.spyOn(api, 'createDirect').mockReturnValue(made.promise as never);
});
afterEach(() => cleanup());

async function askFrom(caller: Caller) {
  act(() => useAppStore.setState(caller.shows));
  render(<Window />);
  await act(() => flush(20));
  caller.ask();
  expect(api.createDirect).toHaveBeenCalledWith(caller.peer);
}

const answer = (peer: string) =>
  act(async () => {
    made.give({ id: 'd-new', type: 'direct', peer: { userId: peer, name: CEM.name } });
    await flush(20);
  });

describe('a direct chat asked for from a view', () => {
  it.each(Object.entries(CALLERS))('%s opens when nothing else was opened meanwhile', async (_, caller) => {
    await askFrom(caller);
    await answer(caller.peer);
    expect(getState().chats.map((c) => c.id)).toEqual(['d-new', TEAM.id, OTHER.id]);
    expect(where()).toMatchObject({ sel: 'd-new', dialog: null, tab: 'chats', switcherOpen: false });
    expect(getState().composerFocus).toBe(caller.focused ? 'd-new' : null);
  });

  const late = Object.entries(CALLERS).flatMap(([from, caller]) =>
    Object.entries(MEANWHILE).map(([then, move]) => [from, then, caller, move] as const),
  );
  it.each(late)('%s, answered after the user %s, joins the list and leaves the user there', async (...row) => {
    const [, , caller, move] = row;
    await askFrom(caller);
    act(move);
    const went = where();
    await answer(caller.peer);
    expect(getState().chats.map((c) => c.id)).toEqual(['d-new', TEAM.id, OTHER.id]);
    expect(where()).toEqual(went);
    expect(getState().composerFocus).toBeNull();
  });
});
