import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../../i18n';
import { ThemeProvider } from '../../ui/theme';
import { getState, resetAppStore, setState, type ChatItem } from '../../store';
import { endSessionScope } from '../../session';

const edits = vi.hoisted(() => ({ reply: true, calls: [] as unknown[][], held: null as Promise<boolean> | null }));
const sent = vi.hoisted(() => [] as unknown[][]);
vi.mock('../../conversations', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../conversations')>();
  return {
    ...real,
    notifyTyping: () => {},
    sendMessage: (...args: unknown[]) => void sent.push(args),
    editMessage: async (...args: unknown[]) => {
      edits.calls.push(args);
      return edits.held ?? edits.reply;
    },
  };
});

const attached = vi.hoisted(() => [] as unknown[][]);
vi.mock('../files', async (importOriginal) => {
  const real = await importOriginal<typeof import('../files')>();
  return {
    ...real,
    confirmAttach: (...args: unknown[]) => {
      attached.push(args);
      real.cancelAttach();
      return [];
    },
  };
});

const { Composer } = await import('./Composer');

const chat = (id: string, name: string): ChatItem => ({
  id,
  type: 'direct',
  name,
  initials: name.slice(0, 2),
  avatarUrl: null,
  unread: 0,
  last: '',
  time: '',
  lastSeq: 1,
  myLastReadSeq: 1,
  minDeliveredSeq: 0,
  minReadSeq: 0,
});
const a = chat('c_a', 'Bora');
const b = chat('c_b', 'Cem');

beforeAll(async () => {
  localStorage.setItem('varnela.settings', JSON.stringify({ language: 'tr' }));
  await initI18n();
});

beforeEach(() => {
  localStorage.removeItem('varnela.drafts');
  resetAppStore({ me: { userId: 'u_me', email: 'me@acme.test', name: 'Ayşe' } as never, chats: [a, b], sel: 'c_a' });
  edits.calls.length = 0;
  edits.held = null;
  sent.length = 0;
  attached.length = 0;
});

afterEach(() => cleanup());

const view = (c: ChatItem) => (
  <ThemeProvider variant="app">
    <Composer key={c.id} chat={c} />
  </ThemeProvider>
);
const field = () => screen.getByTestId('composer-input') as HTMLTextAreaElement;
const type = (text: string) => fireEvent.change(field(), { target: { value: text, selectionStart: text.length } });

describe('Composer', () => {
  it('keeps the draft of a chat across a switch and sends with Enter', () => {
    const { rerender } = render(view(a));
    type('yarım kalan');
    rerender(view(b));
    expect(getState().drafts.c_a).toBe('yarım kalan');
    expect(field().value).toBe('');
    rerender(view(a));
    expect(field().value).toBe('yarım kalan');
    fireEvent.keyDown(field(), { key: 'Enter' });
    expect(sent).toEqual([['yarım kalan', []]]);
    expect(field().value).toBe('');
    expect(getState().drafts.c_a ?? '').toBe('');
  });

  it("a draft typed before the sign-out is not written after it, for the next account's list", () => {
    vi.useFakeTimers();
    try {
      const { unmount } = render(view(a));
      type('gizli taslak');
      // The sign-out ends the session and wipes what was stored; the window then lets go of the chat.
      endSessionScope();
      resetAppStore();
      localStorage.removeItem('varnela.drafts');
      vi.advanceTimersByTime(1_000);
      unmount();
      expect(getState().drafts).toEqual({});
      expect(localStorage.getItem('varnela.drafts')).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it('stays in edit mode with the text when the server refuses the edit, and leaves it when accepted', async () => {
    setState({
      msgs: {
        c_a: [
          {
            id: 'm1',
            seq: 1,
            in: false,
            senderId: 'u_me',
            text: 'eski',
            time: '10:00',
            sentAt: new Date().toISOString(),
          },
        ],
      },
    });
    render(view(a));
    type('önceki taslak');
    act(() => setState({ editing: { convId: 'c_a', msgId: 'm1', text: 'eski' } }));
    expect(field().value).toBe('eski');
    type('yeni metin');
    edits.reply = false;
    await act(async () => fireEvent.keyDown(field(), { key: 'Enter' }));
    expect(edits.calls).toEqual([['c_a', 'm1', 'yeni metin', []]]);
    expect(getState().editing).not.toBeNull();
    expect(field().value).toBe('yeni metin');
    expect(screen.getByTestId('composer').querySelector('[data-qa="edit-banner"]')).not.toBeNull();
    edits.reply = true;
    await act(async () => fireEvent.keyDown(field(), { key: 'Enter' }));
    expect(getState().editing).toBeNull();
    expect(field().value).toBe('önceki taslak');
  });

  it.each([
    [
      'another chat is being edited',
      (rerender: (ui: React.ReactElement) => void) => {
        rerender(view(b));
        act(() => setState({ sel: 'c_b', editing: { convId: 'c_b', msgId: 'm2', text: 'ikinci' } }));
      },
      { convId: 'c_b', msgId: 'm2', text: 'ikinci' },
      'ikinci',
    ],
    [
      'the edit was left and a new text typed',
      () => {
        fireEvent.keyDown(field(), { key: 'Escape' });
        type('önceki taslak ve devamı');
      },
      null,
      'önceki taslak ve devamı',
    ],
  ])('an edit accepted after %s leaves the composer as it is now', async (_, meanwhile, editing, shown) => {
    const mine = (id: string, text: string) => ({
      id,
      seq: 1,
      in: false,
      senderId: 'u_me',
      text,
      time: '10:00',
      sentAt: new Date().toISOString(),
    });
    setState({ msgs: { c_a: [mine('m1', 'eski')], c_b: [mine('m2', 'ikinci')] } });
    const { rerender } = render(view(a));
    type('önceki taslak');
    act(() => setState({ editing: { convId: 'c_a', msgId: 'm1', text: 'eski' } }));
    type('yeni metin');
    let accept: (ok: boolean) => void = () => {};
    edits.held = new Promise((r) => (accept = r));
    await act(async () => fireEvent.keyDown(field(), { key: 'Enter' }));
    meanwhile(rerender);
    await act(async () => accept(true));
    expect(getState().editing).toEqual(editing);
    expect(field().value).toBe(shown);
  });

  it('takes over a pasted image and stages it, naming a nameless one; a text paste stays with the field', () => {
    render(view(a));
    const paste = (items: Array<{ kind: string; type: string; getAsFile: () => File | null }>) => {
      const event = new Event('paste', { bubbles: true, cancelable: true });
      Object.assign(event, { clipboardData: { items } });
      act(() => void field().dispatchEvent(event));
      return event.defaultPrevented;
    };
    const text = { kind: 'string', type: 'text/plain', getAsFile: () => null };
    expect(paste([text])).toBe(false);
    expect(getState().pendingAttach).toBeNull();

    const shot = new File([new Uint8Array(4)], '', { type: 'image/jpeg' });
    expect(paste([text, { kind: 'file', type: 'image/jpeg', getAsFile: () => shot }])).toBe(true);
    const staged = getState().pendingAttach!.files;
    expect(staged.map((f) => [f.name, f.type, f.size])).toEqual([['Yapıştırılan görsel.png', 'image/jpeg', 4]]);
  });

  it('previews the selected staged file with the PDF page count, size and extension', async () => {
    const urls = vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:x');
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
    try {
      const pdf = new File(['%PDF-1.4 <</Type /Pages /Count 3>>'], 'teklif.pdf', { type: 'application/pdf' });
      const zip = new File([new Uint8Array(2048)], 'arsiv.zip', { type: 'application/zip' });
      setState({ pendingAttach: { files: [pdf, zip], convId: 'c_a' } });
      render(view(a));
      const meta = () => screen.getByTestId('composer').querySelector('[data-qa="staged-meta"]')?.textContent;
      await vi.waitFor(() => expect(meta()).toMatch(/^3 sayfa · .+ · PDF$/));
      act(() => fireEvent.click(screen.getAllByRole('button', { name: 'arsiv.zip' })[0]));
      expect(meta()).toMatch(/^2 KB · ZIP$/);
      expect(screen.getByTestId('composer').textContent).toContain('Bu tür için içerik önizlemesi yok');
      expect(urls).toHaveBeenCalledTimes(1);
    } finally {
      vi.restoreAllMocks();
    }
  });

  it('shows a sending card for each file sent from the tray until its upload completes or fails', async () => {
    const { AttachTray } = await import('../files');
    const up = (id: string, progress: number, failed = false) => ({
      id,
      cmid: id,
      in: false,
      senderId: 'u_me',
      time: '10:00',
      sentAt: new Date().toISOString(),
      state: failed ? 'failed' : 'sending',
      file: { name: `${id}.pdf`, size: '1 KB', sizeBytes: 1024, mime: 'application/pdf', progress, failed },
    });
    setState({ msgs: { c_a: [up('yarim', 40), up('bitti', 100), up('olmadi', 0, true), up('baska', 10)] } as never });
    render(
      <ThemeProvider variant="app">
        <AttachTray convId="c_a" sending={['yarim', 'bitti', 'olmadi']} />
      </ThemeProvider>,
    );
    const cards = () => [...document.querySelectorAll('[data-qa="sending-file"]')].map((e) => e.textContent);
    expect(cards()).toEqual(['yarim.pdfGönderiliyor · %40']);
    act(() => setState({ msgs: { c_a: [up('yarim', 100)] } as never }));
    expect(cards()).toEqual([]);
  });

  it('a staged caption is sent with its trailing emoticon converted and never comes back as the draft', async () => {
    setState({
      prefs: { ...getState().prefs, convertEmoticons: true },
      pendingAttach: { files: [new File(['x'], 'a.txt', { type: 'text/plain' })], convId: 'c_a' },
    });
    render(view(a));
    type('tamam :)');
    fireEvent.keyDown(field(), { key: 'Enter' });
    expect(attached).toEqual([['tamam 🙂', undefined]]);
    expect(field().value).toBe('');
    await act(() => new Promise((r) => setTimeout(r, 500)));
    expect(getState().drafts.c_a ?? '').toBe('');
  });

  it.each([
    ['deleted for everyone', (m: Record<string, unknown>) => [{ ...m, deletedAt: new Date().toISOString() }]],
    ['deleted for me', () => []],
  ])('leaves edit mode with the text before it when the edited message is %s', (_, after) => {
    const m1 = {
      id: 'm1',
      seq: 1,
      in: false,
      senderId: 'u_me',
      text: 'eski',
      time: '10:00',
      sentAt: new Date().toISOString(),
    };
    setState({ msgs: { c_a: [m1] } });
    render(view(a));
    type('önceki taslak');
    act(() => setState({ editing: { convId: 'c_a', msgId: 'm1', text: 'eski' } }));
    expect(field().value).toBe('eski');
    act(() => setState({ msgs: { c_a: after(m1) as never } }));
    expect(getState().editing).toBeNull();
    expect(field().value).toBe('önceki taslak');
  });
});
