import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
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

import { getState, type ViewMessage } from '../../store';
import { ThemeProvider, useTheme } from '../../ui/theme';
// The conversation layer's signed-in store fixture serves the features beside it too.
// eslint-disable-next-line no-restricted-imports
import { chat, signedInStore } from '../conversations/testSupport';
import { resetUploads, sendFiles } from '../files';
import { MessageBubble } from './MessageBubble';

beforeEach(async () => {
  sent.entries.length = 0;
  sent.refuse = 1;
  resetUploads();
  await signedInStore({ chats: [chat()], sel: 'c1', conn: 'connected' });
});
afterEach(() => cleanup());

function Bubble(props: { m: ViewMessage }) {
  const theme = useTheme().t;
  return (
    <MessageBubble
      theme={theme}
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
