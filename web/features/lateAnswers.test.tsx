// Every kind of answer the features wait for, held while the user leaves the context it was asked
// for (a sign-out, another account's sign-in, another chat, another tab, a closed panel), then
// given: nothing lands anywhere but in its own context.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('./voice/recorder', async (original) => ({
  ...(await original<typeof import('./voice/recorder')>()),
  // A two-second recording in the engine's own format; its conversion is the real one.
  startVoiceRecorder: async () => ({
    startedAt: Date.now() - 2000,
    stop: async () => ({
      file: new File([new Uint8Array([1])], 'Sesli mesaj.webm', { type: 'audio/webm' }),
      durationMs: 2000,
      waveform: [10, 40],
      previewUrl: 'blob:preview',
      needsConversion: true,
    }),
    cancel: () => {},
  }),
}));
import { api, ApiError, endSessionScope, SessionEndedError } from '../session';
import {
  getState,
  resetAppStore,
  setState,
  useAppStore,
  type ActivityRow,
  type AppState,
  type TaskRecord,
  type ViewMessage,
} from '../store';
import { ThemeProvider } from '../ui/theme';
import { clearMsgCache, deleteMessageOf, selectChat, setTab } from '../conversations';
import { chat, core, flush, ME, signedInStore, type CacheRig } from '../conversations/testSupport';
import {
  createTask,
  fetchDoneTasks,
  fetchMyTasks,
  fetchTaskCounts,
  openTasksPanel,
  patchTask,
  setTaskStatus,
  TaskPopover,
} from './tasks';
import { loadMoreActivity, refreshActivity, sessionPreview } from './activity';
import { refreshDirectory, setStatus } from './directory';
import { loadMoreCallHistory, refreshCallHistory } from './calls';
import { VoiceRecorderPanel, voiceFileOf } from './voice';
import { DetailPanel } from './search';

type Api = typeof api;

// The held answers of api methods, in the order they were asked.
let held: Array<{ method: string; give: (v: unknown) => void; refuse: (e: unknown) => void }> = [];
function hold(...methods: Array<keyof Api>): void {
  for (const method of methods) {
    (
      vi.spyOn(api, method) as unknown as { mockImplementation: (f: () => Promise<unknown>) => void }
    ).mockImplementation(() => new Promise((give, refuse) => held.push({ method, give, refuse })));
  }
}
const giveAll = (value: unknown) => held.splice(0).forEach((h) => h.give(value));
const refuseAll = (error: unknown) => held.splice(0).forEach((h) => h.refuse(error));

const task = (id: string, over: Partial<TaskRecord> = {}): TaskRecord => ({
  id,
  conversationId: 'c1',
  title: id,
  status: 'open',
  createdAt: '2026-12-01T10:00:00Z',
  ...over,
});
const activityRow: ActivityRow = {
  id: 'a1',
  verb: 'mention',
  actorIds: ['u-bob'],
  actorNames: ['Bora'],
  actorCount: 1,
  convId: 'c1',
  messageId: 'm7',
  messageSeq: 7,
  eventAt: '2026-12-16T10:00:00Z',
  readAt: null,
};
const group = (id: string, name: string) => chat({ id, type: 'group', name, members: 3, myRole: 'admin' });

let rig: CacheRig;
beforeEach(async () => {
  vi.restoreAllMocks();
  held = [];
  rig = await signedInStore({
    tenant: { name: 'Acme', policies: { tasksEnabled: true } } as never,
    chats: [chat(), chat({ id: 'c2', name: 'Cem Cansu', peerUserId: 'u-cem' })],
    sel: 'c1',
    conn: 'connected',
    tasksOpen: { c1: [task('a')] },
    tasksDone: { c1: [] },
    myTasks: [],
    callCursor: 'k1',
    activityCursor: 'k1',
  });
  vi.spyOn(api, 'messages').mockResolvedValue({ items: [], nextCursor: null } as never);
  vi.spyOn(api, 'conversation').mockResolvedValue({ members: [] } as never);
  vi.spyOn(api, 'activitySeen').mockResolvedValue(undefined as never);
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

// ---- leaving the session ----

// What a sign-out leaves: the session ended, the store of a signed-out window.
function signOut(): void {
  endSessionScope();
  resetAppStore();
}
// Another account signs in on this device: the session ended, the store of the next account.
function switchAccount(): void {
  endSessionScope();
  resetAppStore();
  setState({
    authed: true,
    me: { userId: 'u-next', name: 'Deniz Demir' },
    tenant: { name: 'Beta', policies: { tasksEnabled: true } } as never,
    chats: [chat({ id: 'c9', name: 'Ece' })],
    sel: 'c9',
  });
}

interface SessionCase {
  kind: string;
  start: () => Promise<unknown>;
  // How the held answers come: given, or refused with a server error.
  answer: 'give' | 'refuse';
  value?: unknown;
}

const sessionCases: SessionCase[] = [
  {
    kind: 'a page of done tasks',
    start: () => (hold('convTasks'), fetchDoneTasks('c1')),
    answer: 'give',
    value: { items: [task('d', { status: 'done' })], nextCursor: null },
  },
  {
    kind: 'the tasks tab',
    start: () => (hold('meTasks'), fetchMyTasks(true)),
    answer: 'give',
    value: { items: [task('m', { assignee: { userId: ME.userId } })], nextCursor: null },
  },
  {
    kind: 'a refused completion',
    start: () => (hold('setTaskStatus'), setTaskStatus('c1', 'a', 'done')),
    answer: 'refuse',
  },
  {
    kind: 'a refused due date',
    start: () => (hold('patchTask'), patchTask('c1', 'a', { dueDate: '2026-12-20' })),
    answer: 'refuse',
  },
  {
    kind: 'a new task',
    start: () => (hold('createTask'), createTask({ title: 'yeni' })),
    answer: 'give',
    value: task('n'),
  },
  {
    kind: 'the task counts',
    start: () => (hold('meTaskCounts'), fetchTaskCounts()),
    answer: 'give',
    value: { serverTime: '2026-12-16T10:00:00Z', changedSince: 4 },
  },
  {
    kind: "the activity feed's first page",
    start: () => (hold('activity', 'activityUnreadCount'), refreshActivity()),
    answer: 'give',
    value: { items: [activityRow], nextCursor: null, count: 3 },
  },
  { kind: "the activity feed's next page", start: () => (hold('activity'), loadMoreActivity()), answer: 'refuse' },
  {
    kind: 'the directory',
    start: () => (hold('directory'), refreshDirectory().catch(() => {})),
    answer: 'give',
    value: { items: [{ userId: 'u-bob', name: 'Bora' }], nextCursor: null },
  },
  { kind: 'a refused status', start: () => (hold('patchStatus'), setStatus('busy')), answer: 'refuse' },
  {
    kind: 'the call history',
    start: () => (hold('callHistory'), refreshCallHistory().catch(() => {})),
    answer: 'give',
    value: { items: [{ id: 'h1', callId: 'x', direction: 'in', outcome: 'missed' }], nextCursor: null },
  },
  { kind: "the call history's next page", start: () => (hold('callHistory'), loadMoreCallHistory()), answer: 'refuse' },
];

describe.each([
  ['a sign-out', signOut],
  ['an account switch', switchAccount],
])('held across %s', (_, leave) => {
  it.each(sessionCases)('$kind changes nothing', async ({ start, answer, value }) => {
    const asked = start();
    await act(() => flush(5));
    expect(held.length).toBeGreaterThan(0);
    leave();
    const after = JSON.stringify(getState());
    if (answer === 'give') giveAll(value);
    else refuseAll(new ApiError(500, 'INTERNAL', 'x'));
    await asked;
    await flush(20);
    expect(JSON.parse(JSON.stringify(getState()))).toEqual(JSON.parse(after));
  });

  it("the message cache's clearing: no toast in the next session", async () => {
    let wiped: (v: null) => void = () => {};
    rig.backend.handle('msgdb_wipe', () => new Promise<null>((r) => (wiped = r)));
    const cleared = clearMsgCache();
    await flush(5);
    leave();
    const after = JSON.stringify(getState());
    wiped(null);
    await cleared;
    expect(JSON.parse(JSON.stringify(getState()))).toEqual(JSON.parse(after));
  });

  it("an activity preview: the last session's look-up answers nothing", async () => {
    let found: (wire: string) => void = () => {};
    rig.backend.handle('msgdb_get_by_id', () => new Promise<string>((r) => (found = r)));
    const preview = sessionPreview('c1', 'm7');
    await flush(5);
    leave();
    found(JSON.stringify(core(7, { body: 'gizli' })));
    expect(await preview).toBeNull();
  });

  it('a voice note being prepared: stopped natively, never sent by the next session', async () => {
    rig.backend.handle('voice_to_m4a', () => new Promise<ArrayBuffer>(() => {}));
    rig.backend.handle('voice_cancel', () => null);
    const file = new File([new Uint8Array([9])], 'Sesli mesaj.webm', { type: 'audio/webm' });
    const converted = voiceFileOf({
      file,
      durationMs: 3000,
      waveform: [],
      previewUrl: 'blob:x',
      needsConversion: true,
    });
    const outcome = converted.catch((error: unknown) => error);
    await vi.waitFor(() => expect(rig.backend.callsTo('voice_to_m4a')).toHaveLength(1));
    leave();
    expect(await outcome).toBeInstanceOf(SessionEndedError);
    expect(rig.backend.callsTo('voice_cancel')).toHaveLength(1);
  });
});

// ---- leaving the chat, the tab, the panel ----

const toOtherChat = () => selectChat('c2');
const toOtherTab = () => setTab('activity');

describe.each([
  ['a chat switch', toOtherChat],
  ['a tab change', toOtherTab],
])('held across %s', (_, leave) => {
  it('a task link whose lists answer late says nothing where the user is now', async () => {
    hold('convTasks');
    const opened = openTasksPanel('c1', 'gone');
    await flush(5);
    act(() => leave());
    giveAll({ items: [task('other')], nextCursor: null });
    await opened;
    expect(getState().taskGoneNotice).toBe(0);
  });

  it('the new-task popover closes and makes no task in the chat left', async () => {
    const create = vi.spyOn(api, 'createTask').mockResolvedValue(task('n') as never);
    render(
      <ThemeProvider variant="app">
        <TaskPopover />
      </ThemeProvider>,
    );
    act(() =>
      setState({ taskPopover: { convId: 'c1', clientTaskId: 'ct', pos: { x: 10, y: 10 }, initialTitle: 'Rapor' } }),
    );
    await act(() => flush(10));
    const field = screen.getByPlaceholderText('Başlığı yazın');
    act(() => leave());
    await act(() => flush(10));
    fireEvent.keyDown(field, { key: 'Enter' });
    await act(() => flush(10));
    expect(getState().taskPopover).toBeNull();
    expect(create).not.toHaveBeenCalled();
  });

  it("a deletion confirmed after it deletes in the message's own chat only", async () => {
    const picture: ViewMessage = {
      id: 'm-pic',
      in: true,
      senderId: 'u-peer',
      seq: 5,
      text: '',
      time: '',
      sentAt: '2026-12-15T10:00:00Z',
    };
    const other = { ...picture, id: 'm-other' };
    setState({ msgs: { c1: [picture], c2: [other] } });
    setState({
      confirm: {
        title: 'Görsel silinsin mi?',
        body: '',
        actionLabel: 'Sil',
        onConfirm: () => deleteMessageOf('c1', picture.id),
      },
    } as Partial<AppState>);
    act(() => leave());
    act(() => getState().confirm?.onConfirm());
    expect(getState().msgs.c1).toEqual([]);
    expect(getState().msgs.c2).toEqual([other]);
  });
});

describe('held across a chat switch', () => {
  it("a refused group rename: a toast, and the old name stays out of the other group's field", async () => {
    setState({ chats: [group('g1', 'Ekip'), group('g2', 'Diğer')], sel: 'g1', detailOpen: true });
    hold('patchConversation');
    function Shown() {
      const c = useAppStore((s) => s.chats.find((x) => x.id === s.sel));
      return c ? <DetailPanel chat={c} /> : null;
    }
    render(
      <ThemeProvider variant="app">
        <Shown />
      </ThemeProvider>,
    );
    await act(() => flush(10));
    fireEvent.click(screen.getByRole('button', { name: 'Grup adı' }));
    const field = () => screen.getByRole('textbox', { name: 'Grup adı' }) as HTMLInputElement;
    fireEvent.change(field(), { target: { value: 'Yeni' } });
    fireEvent.keyDown(field(), { key: 'Enter' });
    act(() => setState({ sel: 'g2' }));
    await act(async () => refuseAll(new ApiError(500, 'INTERNAL', 'olmadı')));
    expect(getState().toast).toBe('Grup adı değiştirilemedi — olmadı');
    fireEvent.click(screen.getByRole('button', { name: 'Grup adı' }));
    expect(field().value).toBe('Diğer');
  });
});

describe('held across a closed panel', () => {
  it('a voice note being prepared: its conversion is stopped, nothing is sent', async () => {
    vi.stubGlobal(
      'ResizeObserver',
      class {
        observe() {}
        disconnect() {}
      },
    );
    rig.backend.handle('voice_to_m4a', () => new Promise<ArrayBuffer>(() => {}));
    rig.backend.handle('voice_cancel', () => null);
    const before = getState().msgs;
    const view = render(
      <ThemeProvider variant="app">
        <VoiceRecorderPanel
          convId="c1"
          callActive={false}
          onClose={() => {}}
          onPermissionDenied={() => {}}
          onError={() => {}}
        />
      </ThemeProvider>,
    );
    const qa = (name: string) => document.querySelector<HTMLElement>(`[data-qa="${name}"]`)!;
    await waitFor(() => expect(qa('voice-recorder').dataset.phase).toBe('recording'));
    fireEvent.click(qa('voice-stop'));
    await waitFor(() => expect(rig.backend.callsTo('voice_to_m4a')).toHaveLength(1));
    fireEvent.click(qa('voice-send'));
    view.unmount();
    await waitFor(() => expect(rig.backend.callsTo('voice_cancel')).toHaveLength(1));
    expect(getState().msgs).toBe(before);
    expect(getState().toast).toBeNull();
  });
});
