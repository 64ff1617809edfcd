import { beforeEach, describe, expect, it, vi } from 'vitest';
import { api, ApiError, endSessionScope, SessionEndedError } from '../../session';
import { getState, setState, type TaskRecord } from '../../store';
import { applyIncomingMessages, chat, core, ME } from '../../conversations/testSupport';
import { installTasks } from '.';
import { signedInWithTasks, taskRecord } from './testSupport';
import {
  createTask,
  deleteTask,
  fetchConvTasks,
  fetchDoneTasks,
  fetchMyTasks,
  invalidateConvTasks,
  openTasksPanel,
  patchTask,
  refreshTask,
  restoreTask,
  setTaskStatus,
  taskBadge,
} from './tasks';

const task = taskRecord;

beforeEach(async () => {
  vi.restoreAllMocks();
  await signedInWithTasks({ chats: [chat()], sel: 'c1' });
});

describe('task changes', () => {
  it('a patched done task stays in the done list', async () => {
    setState({ tasksOpen: { c1: [task('o')] }, tasksDone: { c1: [task('d', { status: 'done' })] } });
    vi.spyOn(api, 'patchTask').mockResolvedValue(task('d', { status: 'done', title: 'new' }));
    await patchTask('c1', 'd', { title: 'new' });
    expect(getState().tasksOpen.c1.map((x) => x.id)).toEqual(['o']);
    expect(getState().tasksDone.c1).toMatchObject([{ id: 'd', title: 'new' }]);
  });

  it('a refused completion puts the task back where it stood, with the toast', async () => {
    const list = [task('a'), task('b'), task('c')];
    setState({ tasksOpen: { c1: list }, myTasks: list });
    vi.spyOn(api, 'setTaskStatus').mockRejectedValue(new ApiError(500, 'INTERNAL', 'x'));
    const done = setTaskStatus('c1', 'b', 'done');
    expect(getState().tasksOpen.c1.map((x) => x.id)).toEqual(['a', 'c']);
    expect(getState().tasksDone.c1).toBeUndefined();
    expect(await done).toBe(false);
    expect(getState().tasksOpen.c1).toEqual(list);
    expect(getState().myTasks).toEqual(list);
    expect(getState().toast).toBe('Kaydedilemedi — bağlantınızı kontrol edin');
  });

  it('a refused change rolls back only its own task: a change that succeeded meanwhile stays', async () => {
    const list = [task('a'), task('b'), task('c')];
    setState({ tasksOpen: { c1: list }, tasksDone: { c1: [] }, myTasks: list });
    let refuse: (e: unknown) => void = () => {};
    vi.spyOn(api, 'setTaskStatus').mockImplementation((id: string) =>
      id === 'a'
        ? new Promise((_, reject) => (refuse = reject))
        : Promise.resolve(task(id, { status: 'done', completedAt: '2026-12-16T10:00:00Z' })),
    );
    const a = setTaskStatus('c1', 'a', 'done');
    expect(await setTaskStatus('c1', 'b', 'done')).toBe(true);
    refuse(new ApiError(500, 'INTERNAL', 'x'));
    expect(await a).toBe(false);
    expect(getState().tasksOpen.c1.map((x) => x.id)).toEqual(['a', 'c']);
    expect(getState().tasksDone.c1.map((x) => x.id)).toEqual(['b']);
    expect(getState().myTasks!.map((x) => [x.id, x.status])).toEqual([
      ['a', 'open'],
      ['c', 'open'],
    ]);
  });

  it('a refused deletion restores the panel and the tasks tab', async () => {
    const list = [task('a'), task('b')];
    setState({ tasksOpen: { c1: list }, myTasks: list });
    vi.spyOn(api, 'deleteTask').mockRejectedValue(new ApiError(403, 'TASK_FORBIDDEN', 'x'));
    const gone = deleteTask('c1', 'a');
    expect(getState().myTasks!.map((x) => x.id)).toEqual(['b']);
    expect(await gone).toBe(false);
    expect(getState().tasksOpen.c1.map((x) => x.id)).toEqual(['a', 'b']);
    expect(getState().myTasks!.map((x) => x.id)).toEqual(['a', 'b']);
    expect(getState().toast).toBe('Bu görevi yalnız oluşturan silebilir');
  });
});

describe('late answers', () => {
  const later = <T>() => {
    let answer: (v: T) => void = () => {};
    const promise = new Promise<T>((r) => (answer = r));
    return { promise, answer };
  };

  it.each([
    [
      'a title change',
      (p: Promise<never>) => vi.spyOn(api, 'patchTask').mockReturnValue(p),
      () => patchTask('c1', 'a', { title: 'yeni' }),
    ],
    ['a refresh', (p: Promise<never>) => vi.spyOn(api, 'task').mockReturnValue(p), () => refreshTask('c1', 'a')],
  ])('the answer to %s asked before a completion does not reopen the task', async (_, ask, start) => {
    setState({ tasksOpen: { c1: [task('a'), task('b')] }, tasksDone: { c1: [] }, myTasks: [task('a')] });
    const first = later<TaskRecord>();
    ask(first.promise as Promise<never>);
    vi.spyOn(api, 'setTaskStatus').mockResolvedValue(task('a', { status: 'done', title: 'yeni' }));
    const asked = start();
    expect(await setTaskStatus('c1', 'a', 'done')).toBe(true);
    first.answer(task('a', { title: 'yeni' }));
    await asked;
    expect(getState().tasksOpen.c1.map((x) => x.id)).toEqual(['b']);
    expect(getState().tasksDone.c1).toMatchObject([{ id: 'a', status: 'done' }]);
  });

  it('a refused completion answered after a later change leaves that change in place', async () => {
    setState({ tasksOpen: { c1: [task('a')] }, tasksDone: { c1: [] } });
    const refusal = later<never>();
    vi.spyOn(api, 'setTaskStatus').mockReturnValue(refusal.promise);
    vi.spyOn(api, 'patchTask').mockResolvedValue(task('a', { title: 'yeni' }));
    const done = setTaskStatus('c1', 'a', 'done');
    await patchTask('c1', 'a', { title: 'yeni' });
    refusal.answer(Promise.reject(new ApiError(500, 'INTERNAL', 'x')) as never);
    expect(await done).toBe(false);
    expect(getState().tasksOpen.c1).toMatchObject([{ id: 'a', title: 'yeni', status: 'open' }]);
  });
});

describe('a list read while a task changes', () => {
  // The open list is read before the change lands and answers after it, with the task as it was.
  it.each([
    [
      'a title change',
      () => {
        vi.spyOn(api, 'patchTask').mockResolvedValue(task('a', { title: 'yeni' }));
        return patchTask('c1', 'a', { title: 'yeni' });
      },
      [
        ['a', 'yeni'],
        ['b', 'b'],
      ],
    ],
    [
      'a completion',
      () => {
        vi.spyOn(api, 'setTaskStatus').mockResolvedValue(task('a', { status: 'done' }));
        return setTaskStatus('c1', 'a', 'done');
      },
      [['b', 'b']],
    ],
    [
      'a deletion',
      () => {
        vi.spyOn(api, 'deleteTask').mockResolvedValue(undefined as never);
        return deleteTask('c1', 'a');
      },
      [['b', 'b']],
    ],
    [
      'a new task',
      () => {
        vi.spyOn(api, 'createTask').mockResolvedValue(task('n'));
        return createTask({ title: 'n' });
      },
      [
        ['n', 'n'],
        ['a', 'a'],
        ['b', 'b'],
      ],
    ],
  ] as const)('keeps %s made meanwhile', async (_, change, shown) => {
    setState({ tasksOpen: { c1: [task('a'), task('b')] }, tasksDone: { c1: [] } });
    let answer: (v: unknown) => void = () => {};
    vi.spyOn(api, 'convTasks').mockReturnValue(new Promise((r) => (answer = r)) as never);
    const load = fetchConvTasks('c1', true);
    await change();
    answer({ items: [task('a'), task('b')], nextCursor: null });
    await load;
    expect(getState().tasksOpen.c1.map((x) => [x.id, x.title])).toEqual(shown);
  });
});

describe('a tasks tab page read while a task changes', () => {
  it('keeps a title change made meanwhile', async () => {
    const mine = (id: string, over: Partial<TaskRecord> = {}) => task(id, { assignee: { userId: ME.userId }, ...over });
    setState({ tab: 'tasks', myTasks: [mine('a'), mine('b')], myTasksRole: 'assignee', myTasksShowDone: false });
    let answer: (v: unknown) => void = () => {};
    vi.spyOn(api, 'meTasks').mockReturnValue(new Promise((r) => (answer = r)) as never);
    const load = fetchMyTasks(true);
    vi.spyOn(api, 'patchTask').mockResolvedValue(mine('a', { title: 'yeni' }));
    await patchTask('c1', 'a', { title: 'yeni' });
    answer({ items: [mine('a'), mine('b')], nextCursor: null });
    await load;
    expect(getState().myTasks!.map((x) => [x.id, x.title])).toEqual([
      ['a', 'yeni'],
      ['b', 'b'],
    ]);
  });
});

describe('answers after the sign-out', () => {
  // What the sign-out leaves: the session's scope ended, the lists of the next state.
  const signOut = () => {
    endSessionScope();
    setState({ tasksOpen: {}, tasksDone: {}, tasksDoneState: {}, myTasks: null, toast: null });
  };

  it.each([
    ['a page of done tasks', 'convTasks', () => fetchDoneTasks('c1')],
    ['a new task', 'createTask', () => createTask({ title: 'yeni' })],
    ['a title change', 'patchTask', () => patchTask('c1', 'a', { title: 'yeni' })],
    ['a completion', 'setTaskStatus', () => setTaskStatus('c1', 'a', 'done')],
    ['a deletion', 'deleteTask', () => deleteTask('c1', 'a')],
    ['a restore', 'restoreTask', () => restoreTask('c1', 'a')],
  ] as const)('%s changes nothing in the store', async (_, method, start) => {
    setState({ tasksOpen: { c1: [task('a')] }, tasksDone: { c1: [] } });
    let refuse: (e: unknown) => void = () => {};
    vi.spyOn(api, method).mockReturnValue(new Promise((_, reject) => (refuse = reject)) as never);
    const asked = start();
    signOut();
    const before = JSON.stringify(getState());
    refuse(new SessionEndedError());
    await asked;
    expect(JSON.parse(JSON.stringify(getState()))).toEqual(JSON.parse(before));
  });
});

describe('the tasks panel', () => {
  it("opening another chat's tasks selects that chat: its messages load and the old reply quote goes", async () => {
    setState({
      chats: [chat(), chat({ id: 'c2', name: 'Ekip', type: 'group' })],
      replyTo: { msgId: 'm1', name: 'Bora', text: 'eski' },
    });
    vi.spyOn(api, 'convTasks').mockResolvedValue({ items: [], nextCursor: null });
    const messages = vi.spyOn(api, 'messages').mockResolvedValue({ items: [], nextCursor: null } as never);
    await openTasksPanel('c2');
    expect(getState()).toMatchObject({ sel: 'c2', replyTo: null, detailOpen: true, detailInitialTab: 'tasks' });
    await vi.waitFor(() => expect(messages).toHaveBeenCalledWith('c2', expect.anything()));
  });
});

describe('loads', () => {
  it('a failed first page of done tasks is an error, not an empty list', async () => {
    vi.spyOn(api, 'convTasks').mockRejectedValue(new TypeError('offline'));
    await fetchDoneTasks('c1');
    expect(getState().tasksDone.c1).toBeUndefined();
    expect(getState().tasksDoneState.c1).toBe('error');
  });

  it('reads at most four pages of open tasks', async () => {
    let n = 0;
    const pages = vi.spyOn(api, 'convTasks').mockImplementation(async () => {
      n += 1;
      return { items: Array.from({ length: 50 }, (_, i) => task(`t${n}-${i}`)), nextCursor: `k${n}` };
    });
    await fetchConvTasks('c1');
    expect(pages).toHaveBeenCalledTimes(4);
    expect(getState().tasksOpen.c1).toHaveLength(200);
    expect(getState().tasksState.c1).toBe('idle');
  });

  it('a second load of the same chat shares the running one', async () => {
    const pages = vi.spyOn(api, 'convTasks').mockResolvedValue({ items: [], nextCursor: null });
    await Promise.all([fetchConvTasks('c1', false), fetchConvTasks('c1', false)]);
    expect(pages).toHaveBeenCalledTimes(1);
  });

  it('tasks disabled: nothing is asked', async () => {
    setState({ tenant: { name: 'Acme', policies: { tasksEnabled: false } } as never });
    const pages = vi.spyOn(api, 'convTasks');
    await fetchConvTasks('c1');
    expect(pages).not.toHaveBeenCalled();
  });
});

describe('answers that come after the user moved on', () => {
  // Held answers of one api method: `give` settles every call so far with a value, `refuse` with an error.
  const hold = <K extends keyof typeof api>(method: K) => {
    const calls: Array<{ give: (v: unknown) => void; refuse: (e: unknown) => void }> = [];
    (
      vi.spyOn(api, method) as unknown as { mockImplementation: (f: () => Promise<unknown>) => void }
    ).mockImplementation(() => new Promise((give, refuse) => calls.push({ give, refuse })));
    return {
      give: (v: unknown) => calls.splice(0).forEach((c) => c.give(v)),
      refuse: (e: unknown) => calls.splice(0).forEach((c) => c.refuse(e)),
    };
  };

  it('a task link whose lists answer after a chat switch says nothing in the other chat', async () => {
    setState({ chats: [chat(), chat({ id: 'c2', name: 'Ekip', type: 'group' })] });
    vi.spyOn(api, 'messages').mockResolvedValue({ items: [], nextCursor: null } as never);
    const lists = hold('convTasks');
    const opened = openTasksPanel('c2', 'gone');
    setState({ sel: 'c1' });
    lists.give({ items: [task('other', { conversationId: 'c2' })], nextCursor: null });
    await opened;
    expect(getState().taskGoneNotice).toBe(0);
  });

  it('a done page read before an invalidation never replaces the page read after it', async () => {
    setState({ detailOpen: true, tasksOpen: { c1: [] } });
    const pages: Array<(v: unknown) => void> = [];
    vi.spyOn(api, 'convTasks').mockImplementation(
      (_c: string, q?: { status?: string }) =>
        (q?.status === 'done'
          ? new Promise((give) => pages.push(give))
          : Promise.resolve({ items: [], nextCursor: null })) as never,
    );
    const first = fetchDoneTasks('c1');
    invalidateConvTasks('c1');
    expect(pages).toHaveLength(2);
    pages[1]({ items: [task('new', { status: 'done' })], nextCursor: null });
    await vi.waitFor(() => expect(getState().tasksDone.c1?.map((x) => x.id)).toEqual(['new']));
    pages[0]({ items: [task('old', { status: 'done' })], nextCursor: null });
    await first;
    expect(getState().tasksDone.c1.map((x) => x.id)).toEqual(['new']);
  });

  it.each([
    ['asked before the completion', true],
    ['asked after the completion', false],
  ])('a refused completion keeps a due date the server accepted, %s', async (_, dueFirst) => {
    setState({ tasksOpen: { c1: [task('a'), task('b')] }, tasksDone: { c1: [] } });
    const status = hold('setTaskStatus');
    vi.spyOn(api, 'patchTask').mockResolvedValue(task('a', { dueDate: '2026-12-20' }));
    let done: Promise<boolean>;
    if (dueFirst) {
      const due = patchTask('c1', 'a', { dueDate: '2026-12-20' });
      done = setTaskStatus('c1', 'a', 'done');
      await due;
    } else {
      done = setTaskStatus('c1', 'a', 'done');
      await patchTask('c1', 'a', { dueDate: '2026-12-20' });
    }
    status.refuse(new ApiError(500, 'INTERNAL', 'x'));
    expect(await done).toBe(false);
    expect(getState().tasksOpen.c1.map((x) => [x.id, x.status, x.dueDate])).toEqual([
      ['a', 'open', '2026-12-20'],
      ['b', 'open', undefined],
    ]);
    expect(getState().tasksDone.c1).toEqual([]);
  });
});

describe('task system messages', () => {
  const taskMessage = (convId: string, seq: number) =>
    core(seq, {
      convId,
      type: 'system',
      extraData: { senderName: 'Bora Bilgin', system: { kind: 'task_created', params: { title: 'Rapor' } } },
    });

  it("reload the open chat's tasks once a batch, and forget those of a chat not open", async () => {
    installTasks();
    setState({ chats: [chat(), chat({ id: 'c2' })], tasksOpen: { c1: [task('a')], c2: [task('b')] } });
    vi.spyOn(api, 'meTaskCounts').mockResolvedValue({ serverTime: '2026-12-16T10:00:00Z', changedSince: 0 } as never);
    const pages = vi.spyOn(api, 'convTasks').mockResolvedValue({ items: [task('a'), task('n')], nextCursor: null });

    applyIncomingMessages('c1', [core(1), taskMessage('c1', 2), taskMessage('c1', 3)], false);
    await vi.waitFor(() => expect(getState().tasksOpen.c1.map((x) => x.id)).toEqual(['a', 'n']));
    expect(pages).toHaveBeenCalledTimes(1);
    expect(pages).toHaveBeenCalledWith('c1', expect.objectContaining({ status: 'open' }));

    applyIncomingMessages('c2', [taskMessage('c2', 1)], false);
    expect(getState().tasksOpen.c2).toBeUndefined();
    applyIncomingMessages('c1', [core(4)], false);
    expect(pages).toHaveBeenCalledTimes(1);
  });
});

describe('the rail badge', () => {
  it.each([
    [{ serverTime: '2026-12-16T10:00:00Z', changedSince: 3, since: '2026-12-16T09:00:00Z' }, '2026-12-16T09:00:00Z', 3],
    [{ serverTime: '2026-12-16T10:00:00Z', changedSince: 3, since: '2026-12-16T08:00:00Z' }, '2026-12-16T09:00:00Z', 0],
    [{ serverTime: '2026-12-16T10:00:00Z', changedSince: 3, since: null }, '2026-12-16T09:00:00Z', 0],
    [{ serverTime: '2026-12-16T10:00:00Z', changedSince: 0, since: '2026-12-16T09:00:00Z' }, '2026-12-16T09:00:00Z', 0],
  ])('%o seen at %s → %d', (counts, seen, badge) => {
    setState({ taskCounts: counts, tasksSeenAt: seen, me: ME });
    expect(taskBadge(getState())).toBe(badge);
  });
});
