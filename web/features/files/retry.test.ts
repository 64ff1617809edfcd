// The retry of a file or voice message that the server refused after its upload, through the real
// outbox, within one run and after a restart.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { OutboxRig } from '../../realtime/testing/outboxRig';

const created: string[] = [];
vi.mock('../../session', async (original) => {
  const real = await original<typeof import('../../session')>();
  return {
    ...real,
    api: {
      ...real.api,
      createFile: vi.fn(async (body: Record<string, unknown>) => {
        created.push(String(body.name));
        return { fileId: `f-${String(body.name)}`, uploadUrl: 'https://files.store.test/o/x', headers: {} };
      }),
      completeFile: vi.fn(async () => ({})),
    },
    uploadToPresignedUrl: vi.fn(async () => {}),
  };
});
let rig: OutboxRig;
vi.mock('../../realtime', async (original) => ({
  ...(await original<object>()),
  realtimeEmit: vi.fn(async () => ({ ok: true })),
  sendRealtimeMessage: vi.fn((entry: never) => rig.queue.enqueue(entry)),
  withdrawRealtimeMessage: vi.fn((cmid: string) => rig.queue.withdraw(cmid)),
}));

import { outboxRig } from '../../realtime/testing/outboxRig';
import { MemoryStorage } from '../../realtime/testing/memoryStorage';
import { getState } from '../../store';
import { sendMessage } from '../../conversations';
import { chat, followRealtime, signedInStore } from '../../conversations/testSupport';
import { deliverCoreEvent } from '../../realtime/testing/deliver';
import { retryUpload, sendFiles, sendVoice } from './uploads';

const VOICE = { durationMs: 3000, waveform: [1, 2, 3] };
const kinds = [
  ['file', () => sendFiles([new File([new Uint8Array(10)], 'r.pdf', { type: 'application/pdf' })])[0]],
  ['voice note', () => sendVoice(new File([new Uint8Array(10)], 'v.m4a', { type: 'audio/mp4' }), VOICE) as string],
] as const;

const rows = () => getState().msgs.c1 ?? [];
const bodies = () => rig.sends().map((s) => (s.payload as { fileRef?: string; body: string }).fileRef ?? s.payload);
const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};

function connect(storage = new MemoryStorage(), connected = true): OutboxRig {
  const r = outboxRig(storage, connected);
  followRealtime();
  r.queue.onAckReceived((ack) => deliverCoreEvent('message-ack', ack));
  r.queue.onFailed((m) => deliverCoreEvent('message-failed', m));
  return r;
}

beforeEach(async () => {
  created.length = 0;
  await signedInStore({ chats: [chat()], sel: 'c1', conn: 'connected' });
  rig = connect();
});
afterEach(() => {
  rig.queue.destroy();
  vi.restoreAllMocks();
});

// Sends one message of the kind and has the server refuse it for good.
async function refusedOnce(send: () => string): Promise<string> {
  const id = send();
  await vi.waitFor(() => expect(rig.sends()).toHaveLength(1));
  rig.refuse(0, 'NOT_MEMBER');
  await vi.waitFor(() => expect(rows().find((m) => m.id === id)?.state).toBe('failed'));
  return id;
}

// The retry goes without a new upload; once acknowledged, the next message of the chat goes too.
async function retriedAndSettled(id: string): Promise<void> {
  retryUpload(id);
  await settle();
  expect(rig.sends()).toHaveLength(2);
  rig.accept(1, 5);
  await vi.waitFor(() => expect(rows().find((m) => m.cmid === id)).toMatchObject({ seq: 5, state: 'sent' }));
  sendMessage('b');
  await settle();
  expect(rig.sends()).toHaveLength(3);
  expect(created).toHaveLength(1);
}

describe('retrying a refused file message', () => {
  it.each(kinds)('a %s goes again as the same message and the chat goes on', async (_kind, send) => {
    const id = await refusedOnce(send);
    await retriedAndSettled(id);
    expect(bodies()[0]).toBe(bodies()[1]);
  });

  it.each(kinds)('a %s that failed before a restart shows again, failed, and its retry works', async (_kind, send) => {
    const storage = rig.storage as MemoryStorage;
    const id = await refusedOnce(send);
    const before = rows().find((m) => m.id === id)!;
    rig.queue.destroy();
    await signedInStore({ chats: [chat()], sel: 'c1', conn: 'connected' });
    rig = connect(storage, false);
    await rig.queue.initialize();
    deliverCoreEvent('outbox-restored', rig.queue.getMessages());
    rig.queue.resume();
    const shown = rows().find((m) => m.id === id);
    expect(shown).toMatchObject({ state: 'failed', in: false });
    expect(shown?.file).toMatchObject({ name: before.file!.name, fileId: before.file!.fileId });
    expect(shown?.file?.voice).toBe(before.file!.voice);
    // The restart's outbox sends nothing of it until the user retries.
    await settle();
    expect(rig.sends()).toHaveLength(0);
    retryUpload(id);
    await settle();
    expect(rig.sends()).toHaveLength(1);
    rig.accept(0, 5);
    await vi.waitFor(() => expect(rows().find((m) => m.cmid === id)).toMatchObject({ seq: 5, state: 'sent' }));
    expect(await storage.getQueuedMessages()).toEqual([]);
  });
});
