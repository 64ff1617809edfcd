import { act, cleanup, render, screen } from '@testing-library/react';
import { VirtuosoMockContext } from 'react-virtuoso';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The quoted picture's thumbnail, without the media cache behind it.
vi.mock('../files', async (original) => ({
  ...(await original<object>()),
  useThumbnail: (fileId: string | undefined) => ({ url: fileId ? `blob:${fileId}` : null, failed: false, retry() {} }),
}));

import type { ChatItem, ViewMessage } from '../../store';
import { ThemeProvider } from '../../ui/theme';
import { changeLanguage } from '../../i18n';
import { chat, signedInStore } from '../../conversations/testSupport';
import { MessageList } from './MessageList';
import { buildMessageRows } from './rows';

const at = '2026-12-18T09:00:00.000Z';
const text = (seq: number, over: Partial<ViewMessage> = {}): ViewMessage => ({
  id: `m${seq}`,
  seq,
  in: true,
  senderId: 'u-bora',
  who: 'Bora Bulut',
  text: `ileti ${seq}`,
  time: '09:00',
  sentAt: at,
  ...over,
});

beforeEach(async () => {
  await signedInStore({ chats: [chat()], sel: 'c1' });
});
afterEach(() => cleanup());

function list(shown: ChatItem, msgs: ViewMessage[]) {
  render(
    <VirtuosoMockContext.Provider value={{ viewportHeight: 2000, itemHeight: 60 }}>
      <ThemeProvider variant="app">
        <MessageList
          chat={shown}
          rows={buildMessageRows(msgs, undefined)}
          hasMessages
          typing={false}
          loadingOlder={false}
          historyDone
          jump={null}
          tools="full"
          onReply={() => {}}
          onForward={() => {}}
        />
      </ThemeProvider>
    </VirtuosoMockContext.Provider>,
  );
}

describe('the top of a whole history', () => {
  it.each([
    ['no limit', undefined, 'Konuşmanın başı'],
    ['a history shown from sequence 1', 1, 'Konuşmanın başı'],
    ['a history shown from sequence 5', 5, 'Önceki mesajlar paylaşılmadı'],
  ])('with %s reads %j', (_, historyFromSeq, top) => {
    list(chat({ historyFromSeq }), [text(historyFromSeq ?? 1)]);
    expect(document.querySelector('[data-qa=history-top]')?.textContent?.trim()).toBe(top);
  });
});

describe('a reply to a picture', () => {
  it('quotes it as a picture with its thumbnail when the server sent no words for it', async () => {
    const picture = text(1, { text: undefined, img: { fileId: 'f-photo', color: '#6BAAB0', label: 'IMG_1.jpg' } });
    const reply = text(2, { in: false, text: 'çok güzel', reply: { id: 'm1', name: 'Bora Bulut', text: '' } });
    list(chat(), [picture, reply]);
    const quote = await screen.findByTitle('Özgün mesaja git', {}, { timeout: 15_000 });
    expect(quote.textContent).toBe('Bora BulutGörsel');
    expect(quote.querySelector('img')?.getAttribute('src')).toBe('blob:f-photo');
  });
});

describe('a language switch', () => {
  it('reaches every row of an open list: its top, the bubbles and their tools', async () => {
    list(chat(), [text(1, { editedAt: at }), text(2)]);
    await screen.findByText('ileti 2', {}, { timeout: 15_000 });
    const texts = () => ({
      top: document.querySelector('[data-qa=history-top]')?.textContent?.trim(),
      edited: document.querySelector('[data-msg-id=m1] [data-qa=msg-meta] em')?.textContent,
      reply: document.querySelectorAll('[title="Reply"]').length,
    });
    expect(texts()).toEqual({ top: 'Konuşmanın başı', edited: 'düzenlendi', reply: 0 });
    try {
      await act(() => changeLanguage('en'));
      expect(texts()).toEqual({ top: 'Beginning of the conversation', edited: 'edited', reply: 2 });
    } finally {
      await act(() => changeLanguage('tr'));
    }
  });
});
