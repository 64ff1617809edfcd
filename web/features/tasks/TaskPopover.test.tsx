import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../session';
import { getState, setState } from '../../store';
import { ThemeProvider } from '../../ui/theme';
import { chat, flush, ME, signedInStore } from '../../conversations/testSupport';
import { selectAdjacentChat, selectChat, setTab } from '../../conversations';
import { Composer } from '../composer';
import { TaskPopover } from './TaskPopover';

const team = chat({ id: 'c-team', type: 'group', name: 'Ekip', members: 3 });
const other = chat({ id: 'c-other', name: 'Zehra Zor', peerUserId: 'u-zehra' });
const members = [
  { userId: ME.userId, name: ME.name },
  { userId: 'u-bora', name: 'Bora Bulut' },
  { userId: 'u-cem', name: 'Cem Cansu' },
];

beforeEach(async () => {
  vi.restoreAllMocks();
  await signedInStore({
    tenant: { name: 'Acme', policies: { tasksEnabled: true } } as never,
    chats: [team, other],
    sel: team.id,
    conn: 'connected',
    groupMembers: { [team.id]: members },
  });
  vi.spyOn(api, 'conversation').mockResolvedValue({ id: team.id, members } as never);
});
afterEach(() => cleanup());

const shown = (node: React.ReactNode) =>
  render(
    <ThemeProvider variant="app">
      {node}
      <TaskPopover />
    </ThemeProvider>,
  );
const chips = () =>
  [...screen.getByTestId('task-popover').querySelectorAll('[aria-pressed]')].map((e) => e.textContent);

describe('the task popover', () => {
  it('in a group offers me, the sender and every member as chips, and creates the task from the message', async () => {
    const create = vi.spyOn(api, 'createTask').mockResolvedValue({ id: 't1', title: 'Sunum', status: 'open' } as never);
    shown(null);
    act(() =>
      setState({
        taskPopover: {
          convId: team.id,
          clientTaskId: 'ct-1',
          pos: { x: 40, y: 60 },
          initialTitle: 'Sunum',
          originSeq: 12,
          originLabel: 'Sunum hazır mı?',
          suggestAssignee: 'u-cem',
        },
      }),
    );
    await act(() => flush(10));
    expect(chips().slice(0, 4)).toEqual(['Ben', 'Cem Cansu', 'Bora Bulut', 'Seç…']);
    expect(screen.getByText('Sunum hazır mı?')).toBeTruthy();
    fireEvent.click(screen.getByText('Cem Cansu'));
    await act(async () => fireEvent.click(screen.getByText('Görev oluştur')));
    expect(create).toHaveBeenCalledWith(team.id, {
      clientTaskId: 'ct-1',
      title: 'Sunum',
      assigneeUserId: 'u-cem',
      originSeq: 12,
    });
    expect(getState().taskPopover).toBeNull();
  });

  it('a task created after its popover was closed and another opened leaves that one open, ready to create', async () => {
    let made: (task: unknown) => void = () => {};
    const create = vi.spyOn(api, 'createTask').mockReturnValue(new Promise((r) => (made = r)) as never);
    shown(null);
    const popover = (clientTaskId: string, initialTitle: string) => ({
      convId: team.id,
      clientTaskId,
      pos: { x: 40, y: 60 },
      initialTitle,
    });
    act(() => setState({ taskPopover: popover('ct-1', 'Birinci') }));
    await act(() => flush(10));
    await act(async () => fireEvent.click(screen.getByText('Görev oluştur')));
    act(() => setState({ taskPopover: null }));
    act(() => setState({ taskPopover: popover('ct-2', 'İkinci') }));
    await act(() => flush(10));
    await act(async () => made({ id: 't1', title: 'Birinci', status: 'open' }));
    expect(getState().taskPopover).toMatchObject({ clientTaskId: 'ct-2' });
    create.mockResolvedValue({ id: 't2', title: 'İkinci', status: 'open' } as never);
    await act(async () => fireEvent.click(screen.getByText('Görev oluştur')));
    expect(create.mock.calls.map((c) => (c[1] as { title: string }).title)).toEqual(['Birinci', 'İkinci']);
    expect(getState().taskPopover).toBeNull();
  });

  it.each([
    ['a chat opened elsewhere (a notification click)', () => selectChat(other.id)],
    ['Ctrl+↓', () => selectAdjacentChat(1)],
    ['a tab change', () => setTab('activity')],
  ])('closes on %s and creates nothing in the chat left', async (_, move) => {
    vi.spyOn(api, 'messages').mockResolvedValue({ items: [], nextCursor: null } as never);
    const create = vi.spyOn(api, 'createTask').mockResolvedValue({ id: 't1', title: 'x', status: 'open' } as never);
    shown(null);
    act(() =>
      setState({
        taskPopover: { convId: team.id, clientTaskId: 'ct-1', pos: { x: 40, y: 60 }, initialTitle: 'Sunum' },
      }),
    );
    await act(() => flush(10));
    const field = screen.getByPlaceholderText('Başlığı yazın');
    act(() => move());
    await act(() => flush(10));
    expect(getState().taskPopover).toBeNull();
    expect(screen.queryByTestId('task-popover')).toBeNull();
    fireEvent.keyDown(field, { key: 'Enter' });
    await act(() => flush(10));
    expect(create).not.toHaveBeenCalled();
  });

  it('opens from the attach menu of the composer with an empty title', async () => {
    shown(<Composer chat={team} />);
    fireEvent.click(screen.getByTitle('Dosya ekle — veya pencereye sürükleyin'));
    fireEvent.click(screen.getByText('Görev yap'));
    await act(() => flush(10));
    expect(getState().taskPopover).toMatchObject({ convId: team.id, initialTitle: '', pos: { x: 14 } });
    expect(screen.getByTestId('task-popover')).toBeTruthy();
  });
});
