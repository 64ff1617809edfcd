// Imported first: it installs the hook React reports its commits to.
import { takeRenders } from '../../ui/testing/renders';
import { act, cleanup, render, screen, within } from '@testing-library/react';
import { VirtuosoMockContext } from 'react-virtuoso';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setState } from '../../store';
import { ThemeProvider } from '../../ui/theme';
import { applyIncomingMessages, chat, core, mine, signedInStore } from '../../conversations/testSupport';
import { clockTime } from '../../conversations';
import { changeLanguage } from '../../i18n';
import { Rail } from '../shell';
import { ChatsPane } from './ChatsPane';

const history = Array.from({ length: 8 }, (_, i) => mine(i + 1, { text: `mine ${i + 1}` }));

beforeEach(async () => {
  await signedInStore({
    chats: [
      chat({ lastSeq: 8, myLastReadSeq: 8 }),
      chat({ id: 'c2', name: 'Cem Çelik' }),
      chat({ id: 'c3', name: 'Deniz Demir' }),
    ],
    sel: 'c1',
    tab: 'chats',
    windowFocused: true,
    msgs: { c1: history },
    historyDone: { c1: true },
  });
});
afterEach(() => cleanup());

async function openChat() {
  render(
    <VirtuosoMockContext.Provider value={{ viewportHeight: 2000, itemHeight: 40 }}>
      <ThemeProvider variant="app">
        <Rail />
        <ChatsPane />
      </ThemeProvider>
    </VirtuosoMockContext.Provider>,
  );
  expect(await screen.findAllByText(/^mine \d$/, {}, { timeout: 15_000 })).toHaveLength(8);
  takeRenders();
}

const arrive = async () => {
  act(() => applyIncomingMessages('c1', [core(9, { body: 'new one' })], false));
  expect(await within(screen.getByTestId('message-list')).findByText('new one')).toBeTruthy();
};

const count = (names: string[], name: string) => names.filter((n) => n === name).length;

describe('a new message into the open chat', () => {
  it('renders its bubble and its chat row, and leaves the rest of the window as it was', async () => {
    await openChat();
    await arrive();
    const rendered = takeRenders();
    expect(count(rendered, 'MessageBubble')).toBe(1);
    expect(count(rendered, 'ChatRow')).toBe(1);
    for (const still of ['Rail', 'ChatHeader', 'TaskStrip', 'Composer']) expect(rendered).not.toContain(still);
  });

  it('keeps the top of the list and the list scroll handling in place', async () => {
    await openChat();
    const list = screen.getByTestId('message-list');
    const top = list.querySelector('[data-qa="history-top"]');
    const bindings = vi.spyOn(list.querySelector<HTMLElement>('[data-virtuoso-scroller]')!, 'addEventListener');
    await arrive();
    expect(list.querySelector('[data-qa="history-top"]')).toBe(top);
    expect(bindings.mock.calls.filter(([type]) => type === 'scroll')).toEqual([]);
  });

  it('leaves the list top and bottom following the chat: older pages, withheld history, typing', async () => {
    await openChat();
    const list = screen.getByTestId('message-list');
    const top = () => list.querySelector('[data-qa="history-top"]')?.textContent;
    expect(top()).toBe('Konuşmanın başı');
    act(() => setState({ loadingOlder: { c1: true } }));
    expect(top()).toBe('Eski mesajlar yükleniyor…');
    act(() => setState({ loadingOlder: {}, chats: [chat({ historyFromSeq: 3 })] }));
    expect(top()).toContain('Önceki mesajlar paylaşılmadı');
    expect(list.querySelector('[data-qa="typing-row"]')).toBeNull();
    act(() => setState({ typing: { c1: ['u-peer'] } }));
    expect(list.querySelector('[data-qa="typing-row"]')).not.toBeNull();
    act(() => setState({ typing: {} }));
    expect(list.querySelector('[data-qa="typing-row"]')).toBeNull();
  });

  it('leaves the header and the composer following what they show of the chat', async () => {
    await openChat();
    act(() => setState({ chats: [chat({ name: 'Bora B.', lastSeq: 8, myLastReadSeq: 8 })] }));
    expect(within(screen.getByTestId('chat-header')).getByText('Bora B.')).toBeTruthy();
    expect(screen.getByPlaceholderText('Bora B. sohbetine yazın')).toBeTruthy();
  });
});

describe('a language switch', () => {
  it('gives the chat rows and the bubbles their times in the new language at once', async () => {
    const at = '2026-12-15T21:03:00.000Z';
    const yesterday = new Date(Date.now() - 86_400_000).toISOString();
    await signedInStore({
      chats: [chat({ lastSeq: 1, myLastReadSeq: 1, lastActivityAt: yesterday, time: 'Dün' })],
      sel: 'c1',
      tab: 'chats',
      windowFocused: true,
      msgs: { c1: [mine(1, { text: 'mine 1', sentAt: at, time: clockTime(at) })] },
      historyDone: { c1: true },
    });
    render(
      <VirtuosoMockContext.Provider value={{ viewportHeight: 2000, itemHeight: 40 }}>
        <ThemeProvider variant="app">
          <ChatsPane />
        </ThemeProvider>
      </VirtuosoMockContext.Provider>,
    );
    await screen.findByText('mine 1', {}, { timeout: 15_000 });
    const rowTime = () => screen.getByText('Bora Bilgin', { selector: '[data-qa="chat-row"] span' }).nextSibling;
    expect(rowTime()?.textContent).toBe('Dün');
    try {
      await act(() => changeLanguage('en'));
      expect(rowTime()?.textContent).toBe('Yesterday');
      const meta = screen.getByTestId('message-list').querySelector('[data-qa="msg-meta"]');
      expect(meta?.textContent).toBe(clockTime(at));
      expect(clockTime(at)).toMatch(/AM|PM/);
    } finally {
      await act(() => changeLanguage('tr'));
    }
  });
});
