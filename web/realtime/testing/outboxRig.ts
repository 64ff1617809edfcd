// The real outbox over memory storage and a fake socket that the test answers as the server, for
// tests of the layers that hand messages to it.
import { MessageQueue } from '../MessageQueue';
import { sendQueued } from '../sendAck';
import type { SocketOptions } from '../socketTypes';
import type { StorageAdapter } from '../storage';
import { FakeSocket, type SentEvent } from './fakeSocket';
import { MemoryStorage } from './memoryStorage';

export interface OutboxRig {
  queue: MessageQueue;
  storage: StorageAdapter;
  socket: FakeSocket;
  // Every `msg:send` so far, in order.
  sends(): SentEvent[];
  // The server stores the i-th send under seq and acknowledges it.
  accept(i: number, seq: number): void;
  // The server refuses the i-th send with a code; for good unless retryable.
  refuse(i: number, code: string, retryable?: boolean): void;
}

const OPTIONS = { transports: ['websocket'] } as unknown as SocketOptions;

/** A connected outbox; a given storage stands for the one an earlier run left. */
export function outboxRig(storage: StorageAdapter = new MemoryStorage(), connected = true): OutboxRig {
  const socket = new FakeSocket('https://acme.varnela.test', OPTIONS);
  socket.connected = true;
  const queue = new MessageQueue(storage);
  queue.setSendFunction((record) => sendQueued(socket, record, 15000, queue, () => {}));
  if (connected) queue.resume();
  const sends = () => socket.sentOf('msg:send');
  return {
    queue,
    storage,
    socket,
    sends,
    accept(i, seq) {
      const payload = sends()[i].payload as { body: string };
      sends()[i].ack!(null, {
        ok: true,
        data: { message: { id: `s${seq}`, seq, body: payload.body, createdAt: '2026-12-17T10:00:00.000Z' } },
      });
    },
    refuse(i, code, retryable = false) {
      sends()[i].ack!(null, { ok: false, code, retryable });
    },
  };
}
