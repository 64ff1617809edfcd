import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../session';
import { getState, setState, useAppStore } from '../../store';
import { ThemeProvider } from '../../ui/theme';
import { chat, flush } from '../../conversations/testSupport';
import { TaskDetail } from './TaskDetail';
import { signedInWithTasks, taskRecord } from './testSupport';

const base = taskRecord('t1', { title: 'Rapor', description: 'Cuma' });

beforeEach(async () => {
  vi.restoreAllMocks();
  await signedInWithTasks({
    chats: [chat()],
    sel: 'c1',
    conn: 'connected',
    tasksOpen: { c1: [base] },
  });
  vi.spyOn(api, 'task').mockResolvedValue(base);
});
afterEach(() => cleanup());

function Shown() {
  const task = useAppStore((s) => s.tasksOpen.c1[0]);
  return <TaskDetail chat={getState().chats[0]} task={task} onBack={() => {}} onDelete={() => {}} />;
}

async function shown() {
  render(
    <ThemeProvider variant="app">
      <Shown />
    </ThemeProvider>,
  );
  await act(() => flush(10));
  return {
    title: screen.getByLabelText('Başlığı yazın') as HTMLInputElement,
    note: screen.getByPlaceholderText('Not ekleyin (isteğe bağlı)') as HTMLTextAreaElement,
  };
}

describe('the task detail', () => {
  it("shows another person's edit and sends nothing when the fields are only visited", async () => {
    const patch = vi.spyOn(api, 'patchTask');
    const { title, note } = await shown();
    act(() => setState({ tasksOpen: { c1: [{ ...base, title: 'Rapor v2', description: 'Pazartesi' }] } }));
    expect(title.value).toBe('Rapor v2');
    expect(note.value).toBe('Pazartesi');
    for (const field of [title, note]) {
      fireEvent.focus(field);
      fireEvent.blur(field);
    }
    await act(() => flush(10));
    expect(patch).not.toHaveBeenCalled();
  });

  it('sends only the field the user changed, then follows the answer', async () => {
    const patch = vi
      .spyOn(api, 'patchTask')
      .mockImplementation(async (_id, body) => ({ ...getState().tasksOpen.c1[0], ...body }) as never);
    const { title, note } = await shown();
    act(() => setState({ tasksOpen: { c1: [{ ...base, description: 'Pazartesi' }] } }));
    fireEvent.change(title, { target: { value: 'Rapor son' } });
    fireEvent.blur(title);
    fireEvent.blur(note);
    await act(() => flush(10));
    expect(patch.mock.calls).toEqual([['t1', { title: 'Rapor son' }]]);
    expect(note.value).toBe('Pazartesi');
    fireEvent.change(note, { target: { value: '   ' } });
    fireEvent.blur(note);
    await act(() => flush(10));
    expect(patch.mock.calls[1]).toEqual(['t1', { description: null }]);
    expect(getState().tasksOpen.c1[0]).toMatchObject({ title: 'Rapor son', description: null });
    expect(note.value).toBe('');
  });
});
