import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../session';
import { setState, type ChatItem, type TaskRecord } from '../../store';
import { ThemeProvider } from '../../ui/theme';
import { chat, flush } from '../../conversations/testSupport';
import { ConvTasksPanel } from './ConvTasksPanel';
import { signedInWithTasks, taskRecord } from './testSupport';

const a = chat({ id: 'c-a', name: 'Ada' });
const b = chat({ id: 'c-b', name: 'Bora' });
const task = (id: string, convId: string) => taskRecord(id, { conversationId: convId });

beforeEach(async () => {
  vi.restoreAllMocks();
  await signedInWithTasks({
    chats: [a, b],
    sel: a.id,
    conn: 'connected',
    tasksOpen: { [a.id]: [task('rapor', a.id)], [b.id]: [task('sunum', b.id)] },
  });
});
afterEach(() => cleanup());

const panel = (c: ChatItem) => (
  <ThemeProvider variant="app">
    <ConvTasksPanel chat={c} />
  </ThemeProvider>
);

describe("a chat's tasks panel", () => {
  it("shows no undo row of another chat's completion answered after the switch", async () => {
    let answer: (t: TaskRecord) => void = () => {};
    const status = vi
      .spyOn(api, 'setTaskStatus')
      .mockImplementation(() => new Promise<TaskRecord>((r) => (answer = r)) as never);
    const view = render(panel(a));
    fireEvent.click(screen.getByRole('checkbox'));
    await vi.waitFor(() => expect(status).toHaveBeenCalled());
    view.rerender(panel(b));
    act(() => setState({ sel: b.id }));
    answer({ ...task('rapor', a.id), status: 'done', completedAt: '2026-12-16T10:00:00Z' });
    await act(() => flush(10));
    expect(screen.getByText('sunum')).toBeTruthy();
    expect(document.querySelector('[data-qa="task-undo"]')).toBeNull();
  });

  it('a card opens from the keyboard on its title and holds no button inside a button', async () => {
    render(panel(a));
    const card = document.querySelector('[data-qa="task-card"]')!;
    expect(card.getAttribute('role')).toBeNull();
    for (const control of card.querySelectorAll('[role="button"], [role="checkbox"], button'))
      expect(control.parentElement?.closest('[role="button"], [role="checkbox"], button')).toBeNull();
    const open = screen.getByRole('button', { name: 'rapor' });
    fireEvent.keyDown(open, { key: 'Enter' });
    expect(document.querySelector('[data-qa="task-card"]')).toBeNull();
  });
});
