import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useRef } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The realtime send refuses the first message it is given and takes every later one.
const sent = vi.hoisted(() => ({ entries: [] as Array<Record<string, unknown>>, refuse: 1 }));
vi.mock('../../realtime', async (original) => ({
  ...(await original<object>()),
  sendRealtimeMessage: vi.fn(async (entry: Record<string, unknown>) => {
    if (sent.refuse > 0) {
      sent.refuse -= 1;
      throw new Error('refused');
    }
    sent.entries.push(entry);
    return entry;
  }),
}));
vi.mock('../../session', async (original) => {
  const real = await original<typeof import('../../session')>();
  return {
    ...real,
    api: {
      ...real.api,
      createFile: vi.fn(async (body: Record<string, unknown>) => ({
        fileId: `f-${String(body.name)}`,
        uploadUrl: 'https://files.store.test/o/x',
        headers: {},
      })),
      completeFile: vi.fn(async () => undefined),
    },
    uploadToPresignedUrl: vi.fn(async () => undefined),
  };
});

import { getState, setState, type ViewMessage } from '../../store';
import { ThemeProvider } from '../../ui/theme';
import { chat, signedInStore } from '../../conversations/testSupport';
import { isDeletedForMe } from '../../conversations';
import { sendFiles } from '../files';
import { MessageBubble } from './MessageBubble';
import { MarkedRowContext, useHoverMarks } from './hoverMarks';
import { SystemRow } from './SystemRow';

beforeEach(async () => {
  sent.entries.length = 0;
  sent.refuse = 1;
  await signedInStore({ chats: [chat()], sel: 'c1', conn: 'connected' });
});
afterEach(() => cleanup());

function Bubble(props: { m: ViewMessage }) {
  return (
    <MessageBubble
      m={props.m}
      convId="c1"
      group={false}
      first
      last
      tools="full"
      onReply={() => {}}
      onForward={() => {}}
    />
  );
}
const row = (id: string) => getState().msgs.c1?.find((m) => m.id === id);
const show = (id: string) =>
  render(
    <ThemeProvider variant="app">
      <Bubble m={row(id)!} />
    </ThemeProvider>,
  );

describe('a failed file message', () => {
  it.each([
    ['an image with a caption', new File([new Uint8Array(8)], 'deniz.png', { type: 'image/png' }), 'Tatil'],
    ['an image without a caption', new File([new Uint8Array(8)], 'deniz.png', { type: 'image/png' }), undefined],
    ['a file', new File([new Uint8Array(8)], 'rapor.pdf', { type: 'application/pdf' }), undefined],
  ])('%s whose send was refused after the upload is sent again as that file, once', async (_, file, caption) => {
    const [id] = sendFiles([file], 'c1', [caption]);
    await vi.waitFor(() => expect(row(id)?.state).toBe('failed'));
    show(id);
    fireEvent.click(screen.getByText('Gönderilemedi · Yeniden denemek için tıklayın'));
    await act(async () => {
      await vi.waitFor(() => expect(sent.entries).toHaveLength(1));
    });
    expect(sent.entries[0]).toMatchObject({
      type: 'file',
      fileRef: `f-${file.name}`,
      clientMessageId: id,
      body: caption ?? '',
    });
    await new Promise((r) => setTimeout(r, 20));
    expect(sent.entries).toHaveLength(1);
  });
});

describe('"Görev yap"', () => {
  const incoming: ViewMessage = {
    id: 'm7',
    seq: 7,
    in: true,
    senderId: 'u-peer',
    who: 'Bora',
    time: '10:00',
    sentAt: new Date().toISOString(),
    text: 'Tatil fotoğrafları\nikinci satır',
    img: { fileId: 'f-img', color: '#123456', label: 'IMG_0042.jpg' },
  };
  const menuOf = (m: ViewMessage) => {
    setState({ msgs: { c1: [m] } });
    show(m.id);
    fireEvent.contextMenu(document.querySelector('[data-qa="msg"]')!, { clientX: 120, clientY: 200 });
    return [...document.querySelectorAll('[role="menuitem"]')].map((e) => e.textContent);
  };

  it('"Benden sil" confirmed after another chat was selected deletes in its own chat, nothing in the other', () => {
    menuOf(incoming);
    fireEvent.click(screen.getByText('Benden sil'));
    expect(getState().confirm?.title).toBe('Benden silinsin mi?');
    const other = { ...incoming, id: 'm-other' };
    act(() => setState({ sel: 'c2', msgs: { c1: [incoming], c2: [other] } }));
    act(() => getState().confirm?.onConfirm());
    expect(isDeletedForMe('c2', incoming.id)).toBe(false);
    expect(isDeletedForMe('c1', incoming.id)).toBe(true);
    expect(getState().msgs).toEqual({ c1: [], c2: [other] });
  });

  it('opens the task popover with the title, origin and sender of the message', () => {
    setState({ tenant: { name: 'Acme', policies: { tasksEnabled: true } } as never });
    expect(menuOf(incoming)).toEqual(['Yanıtla', 'İlet', 'Kopyala', 'Görev yap', 'Benden sil']);
    fireEvent.click(screen.getByText('Görev yap'));
    expect(getState().taskPopover).toMatchObject({
      convId: 'c1',
      pos: { x: 120, y: 200 },
      initialTitle: 'Tatil fotoğrafları',
      originSeq: 7,
      originLabel: 'Tatil fotoğrafları\nikinci satır',
      suggestAssignee: 'u-peer',
    });
    expect(getState().taskPopover?.clientTaskId).toMatch(/^[0-9a-f-]{36}$/);
  });

  it.each([
    ['tasks disabled', false, incoming],
    ['a message without seq', true, { ...incoming, seq: undefined }],
    ['a deleted message', true, { ...incoming, deletedAt: new Date().toISOString() }],
  ])('is not offered for %s', (_, enabled, m) => {
    setState({ tenant: { name: 'Acme', policies: { tasksEnabled: enabled } } as never });
    expect(menuOf(m)).not.toContain('Görev yap');
  });
});

describe('what a click on a bubble or a system line opens', () => {
  it("a mention of another user opens that person's profile; one's own does nothing", () => {
    const m: ViewMessage = {
      id: 'm9',
      seq: 9,
      in: true,
      senderId: 'u-peer',
      time: '10:00',
      sentAt: new Date().toISOString(),
      text: '@Bora ve @Ayşe Yılmaz bakın',
      mentions: [
        { userId: 'u-bora', offset: 0, length: 5 },
        { userId: 'u-me', offset: 9, length: 12 },
      ],
    };
    setState({ msgs: { c1: [m] }, detailOpen: true, directory: [{ userId: 'u-bora', name: 'Bora' }] });
    show('m9');
    fireEvent.click(screen.getByText(/^@Ayşe/));
    expect(getState().tab).toBe('chats');
    fireEvent.click(screen.getByText(/^@Bora/));
    expect(getState()).toMatchObject({ tab: 'directory', dirSel: 'u-bora', detailOpen: false });
  });

  it.each([
    [true, 't-1', true],
    [false, 't-1', false],
    [true, undefined, false],
  ])('a system line (tasks %s, task %s) opens the task: %s', (enabled, taskId, opens) => {
    setState({ tenant: { name: 'Acme', policies: { tasksEnabled: enabled } } as never, detailOpen: false });
    render(
      <ThemeProvider variant="app">
        <SystemRowOf taskId={taskId} />
      </ThemeProvider>,
    );
    fireEvent.click(screen.getByText('Bora görevi tamamladı'));
    expect(getState().detailOpen).toBe(opens);
    if (opens) expect(getState()).toMatchObject({ detailInitialTab: 'tasks', taskHighlight: { taskId: 't-1' } });
  });
});

function SystemRowOf(props: { taskId?: string }) {
  return <SystemRow convId="c1" text="Bora görevi tamamladı" taskId={props.taskId} />;
}

describe('a voice note bubble', () => {
  it('labels its rate chip with the rate', () => {
    // The player sizes its waveform to its width.
    vi.stubGlobal(
      'ResizeObserver',
      class {
        observe() {}
        unobserve() {}
        disconnect() {}
      },
    );
    const m: ViewMessage = {
      id: 'v1',
      seq: 3,
      in: true,
      senderId: 'u-peer',
      time: '10:00',
      sentAt: new Date().toISOString(),
      file: { fileId: 'f-v', name: 'Sesli mesaj.m4a', size: '14 KB', mime: 'audio/mp4', voice: true, durationMs: 3000 },
    };
    setState({ msgs: { c1: [m] } });
    show('v1');
    const chip = screen.getByTitle('Oynatma hızı');
    expect(chip.getAttribute('aria-label')).toBe('Oynatma hızı 1 kat');
    expect(chip.textContent).toBe('1x');
    vi.unstubAllGlobals();
  });
});

describe('the tools beside a bubble', () => {
  const message = (id: string): ViewMessage => ({
    id,
    seq: Number(id.slice(1)),
    in: true,
    senderId: 'u-peer',
    who: 'Bora',
    time: '10:00',
    sentAt: new Date().toISOString(),
    text: `metin ${id}`,
  });
  function List() {
    const box = useRef<HTMLDivElement>(null);
    const marked = useHoverMarks(box);
    return (
      <div ref={box} data-testid="list">
        <MarkedRowContext value={marked}>
          {['m1', 'm2'].map((id) => (
            <Bubble key={id} m={message(id)} />
          ))}
        </MarkedRowContext>
      </div>
    );
  }
  const rowOf = (id: string) => document.querySelector(`[data-msg-id="${id}"]`)!;
  const toolsOf = (id: string) => [...rowOf(id).querySelectorAll<HTMLElement>('.msgTool')];
  // The rows whose tools carry their icons.
  const drawn = () => ['m1', 'm2'].filter((id) => toolsOf(id).some((tool) => tool.querySelector('svg')));

  it('are on the way of Tab with their labels in every bubble, their icons drawn in none', () => {
    render(<List />);
    for (const id of ['m1', 'm2']) {
      const tools = toolsOf(id);
      expect(tools.map((tool) => tool.getAttribute('aria-label'))).toEqual([
        'Tepki ver',
        'Yanıtla',
        'İlet',
        'Kopyala',
        'Diğer',
      ]);
      expect(tools.every((tool) => tool.tabIndex === 0)).toBe(true);
    }
    expect(drawn()).toEqual([]);
  });

  it.each([
    [
      'the pointer over the row',
      () => fireEvent.mouseOver(rowOf('m2').querySelector('.selectable')!),
      () => fireEvent.mouseLeave(screen.getByTestId('list')),
      [],
    ],
    ['focus on one of its tools', () => toolsOf('m2')[1].focus(), () => toolsOf('m2')[1].blur(), []],
    [
      'focus moving between its tools',
      () => {
        toolsOf('m2')[0].focus();
        toolsOf('m2')[3].focus();
      },
      () => toolsOf('m1')[0].focus(),
      ['m1'],
    ],
    [
      'its menu open',
      () => fireEvent.contextMenu(rowOf('m2'), { clientX: 120, clientY: 200 }),
      () => fireEvent.keyDown(document, { key: 'Escape' }),
      [],
    ],
  ])('have their icons drawn in that bubble alone with %s, and where it ends after', (_, show, hide, after) => {
    render(<List />);
    act(show);
    expect(drawn()).toEqual(['m2']);
    act(hide);
    expect(drawn()).toEqual(after);
  });
});
