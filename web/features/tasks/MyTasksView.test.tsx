import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { VirtuosoMockContext } from 'react-virtuoso';
import { api } from '../../session';
import { getState, setState, type TaskRecord } from '../../store';
import { ThemeProvider } from '../../ui/theme';
import { chat, flush, ME, signedInStore } from '../../conversations/testSupport';
import { MyTasksView } from './MyTasksView';

const task = (id: string, over: Record<string, unknown> = {}): TaskRecord => ({
  id,
  conversationId: 'c1',
  title: `Görev ${id}`,
  status: 'open',
  createdAt: '2026-12-01T10:00:00Z',
  createdBy: 'u-bora',
  assignee: { userId: 'u-bora' },
  ...over,
});

beforeEach(async () => {
  vi.restoreAllMocks();
  await signedInStore({
    tenant: { name: 'Acme', policies: { tasksEnabled: true } } as never,
    chats: [chat()],
    tab: 'tasks',
    conn: 'connected',
  });
  vi.spyOn(api, 'meTaskCounts').mockResolvedValue({ serverTime: new Date().toISOString(), changedSince: 0 } as never);
});
afterEach(() => cleanup());

// jsdom lays nothing out: the list is given a view and row heights to mount its rows in.
const view = () =>
  render(
    <VirtuosoMockContext.Provider value={{ viewportHeight: 800, itemHeight: 60 }}>
      <ThemeProvider variant="app">
        <MyTasksView />
      </ThemeProvider>
    </VirtuosoMockContext.Provider>,
  );

describe('the tasks tab', () => {
  it('reads the next page at once when the first does not fill the view', async () => {
    const pages = vi
      .spyOn(api, 'meTasks')
      .mockResolvedValueOnce({ items: [task('a')], nextCursor: 'p2' } as never)
      .mockResolvedValueOnce({ items: [task('b')], nextCursor: null } as never);
    view();
    await act(() => flush(30));
    expect(pages).toHaveBeenCalledTimes(2);
    expect(pages.mock.calls[1][0]).toMatchObject({ cursor: 'p2' });
    expect(document.querySelectorAll('[data-qa=my-task]')).toHaveLength(2);
  });

  it('Space does nothing offline', async () => {
    vi.spyOn(api, 'meTasks').mockResolvedValue({ items: [task('a'), task('b')], nextCursor: null } as never);
    const status = vi.spyOn(api, 'setTaskStatus');
    view();
    await act(() => flush(30));
    act(() => setState({ conn: 'offline' }));
    fireEvent.keyDown(document.body, { key: 'j' });
    fireEvent.keyDown(document.body, { key: ' ' });
    await act(() => new Promise((r) => setTimeout(r, 400)));
    expect(status).not.toHaveBeenCalled();
    expect(document.querySelector('[data-active=true]')?.getAttribute('data-task-id')).toBe('a');
  });

  it('an open task offers "Bana ata" and "Bitiş" on hover', async () => {
    vi.spyOn(api, 'meTasks').mockResolvedValue({ items: [task('a')], nextCursor: null } as never);
    const patch = vi
      .spyOn(api, 'patchTask')
      .mockImplementation(
        async (id: string, body: Record<string, unknown>) =>
          task(id, body.assigneeUserId ? { assignee: { userId: body.assigneeUserId } } : body) as never,
      );
    view();
    await act(() => flush(30));
    const row = document.querySelector('[data-qa=my-task]') as HTMLElement;
    fireEvent.mouseEnter(row);
    await act(async () => fireEvent.click(screen.getByText('Bana ata')));
    expect(patch).toHaveBeenLastCalledWith('a', { assigneeUserId: ME.userId });
    fireEvent.mouseEnter(document.querySelector('[data-qa=my-task]') as HTMLElement);
    fireEvent.click(screen.getByText('Bitiş'));
    await act(async () => fireEvent.click(screen.getByText('Yarın')));
    expect(patch.mock.calls.at(-1)?.[1]).toMatchObject({ dueDate: expect.stringMatching(/^\d{4}-\d{2}-\d{2}$/) });
    expect(getState().toast).toBeNull();
  });

  it('a deleted task leaves "Silindi" where it stood in its group, and "Geri al" restores it', async () => {
    vi.spyOn(api, 'meTasks').mockResolvedValue({
      items: [task('a'), task('b'), task('c', { conversationId: 'c2' })],
      nextCursor: null,
    } as never);
    vi.spyOn(api, 'deleteTask').mockResolvedValue({} as never);
    const restore = vi.spyOn(api, 'restoreTask').mockResolvedValue(task('b') as never);
    view();
    await act(() => flush(30));
    const rowOf = (id: string) => document.querySelector(`[data-qa=my-task][data-task-id=${id}]`) as HTMLElement;
    fireEvent.contextMenu(rowOf('b'));
    // Assigned to someone else: the menu offers "Bana ata" too.
    expect(screen.getAllByText('Bana ata')).toHaveLength(1);
    fireEvent.click(screen.getByText('Görevi sil'));
    await act(async () => getState().confirm!.onConfirm());
    await act(() => flush(30));
    // The undo row follows the task that stood before the deleted one.
    const undo = document.querySelector('[data-qa=task-undo]')!;
    expect(undo.textContent).toContain('Silindi');
    const order = [...document.querySelectorAll('[data-qa=my-task], [data-qa=task-undo]')].map(
      (el) => el.getAttribute('data-task-id') ?? 'undo',
    );
    expect(order).toEqual(['a', 'undo', 'c']);
    await act(async () => fireEvent.click(screen.getByText('Geri al')));
    expect(restore).toHaveBeenCalledWith('b');
  });
});
