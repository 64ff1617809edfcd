// The `msg:send` exchange of the outbox: the payload of a queued message, its sending, and what
// the server's acknowledgement means for it.
import type { MessageAck, MessageQueue, SendOutcome } from './MessageQueue';
import { AckErrorCode, type AckEnvelope } from './protocol';
import type { CoreSocket } from './socketTypes';
import type { QueuedMessage } from './storage';

/** The `msg:send` payload of a queued message. */
export function sendPayload(record: QueuedMessage): Record<string, unknown> {
  return {
    convId: record.conversationId,
    clientMessageId: record.clientMessageId,
    type: record.type,
    body: record.body,
    replyTo: record.replyTo,
    fileRef: record.fileRef,
    forwardOf: record.forwardOf,
    mentions: record.mentions,
  };
}

/** The acknowledgement of an accepted message; null when the server accepted it without data. */
export function acceptedAck(record: QueuedMessage, ack: AckEnvelope): MessageAck | null {
  const data = ack.data as { message?: { id?: string; seq?: number; createdAt?: string }; status?: string } | undefined;
  if (!data) return null;
  return {
    clientMessageId: record.clientMessageId,
    serverMessageId: data.message?.id,
    serverSeq: data.message?.seq,
    status: data.status === 'duplicate' ? 'duplicate' : 'delivered',
    timestamp: data.message?.createdAt,
  };
}

/** The error the outbox reads a refusal by: its retry and give-up rules go by these texts. */
export function refusalError(ack: AckEnvelope | undefined): Error {
  const code = ack?.code;
  if (code === AckErrorCode.SESSION_EXPIRED) return new Error('Session expired');
  if (code === AckErrorCode.RATE_LIMITED) return new Error('RATE_LIMITED');
  if (ack?.retryable === false) return new Error(`PERMANENT:${code}`);
  return new Error(code || 'Unknown error');
}

/**
 * The outbox's transport: `msg:send` with an acknowledgement, an accepted one handed to the queue,
 * a refusal turned into its error; an expired session also calls `onSessionExpired`.
 */
export function sendQueued(
  socket: CoreSocket | null,
  record: QueuedMessage,
  ackTimeoutMs: number,
  queue: MessageQueue,
  onSessionExpired: () => void,
): Promise<SendOutcome> {
  if (!socket?.connected) return Promise.reject(new Error('Socket not connected'));
  return new Promise<SendOutcome>((resolve, reject) => {
    socket
      .timeout(ackTimeoutMs)
      .emit('msg:send', sendPayload(record), (error: unknown, ack: AckEnvelope | undefined) => {
        if (error) {
          reject(new Error('ACK_TIMEOUT'));
          return;
        }
        if (ack?.ok) {
          const messageAck = acceptedAck(record, ack);
          if (!messageAck) {
            resolve({ ackReceived: false });
            return;
          }
          queue
            .handleAck(messageAck, record.id)
            .catch((e) => console.error('[SocketClient] handleAck error:', e))
            .finally(() => resolve({ ackReceived: true }));
          return;
        }
        if (ack?.code === AckErrorCode.SESSION_EXPIRED) onSessionExpired();
        reject(refusalError(ack));
      });
  });
}
