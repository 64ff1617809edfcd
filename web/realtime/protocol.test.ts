import { describe, expect, it } from 'vitest';
import { toCoreMessage } from './coreMessage';
import { EMIT_POLICIES, UnsupportedEventError, classifyConnectError, latestWinsKey } from './protocol';

const err = (message: string, data?: unknown) => Object.assign(new Error(message), { data });

describe('classifyConnectError', () => {
  it.each([
    ['UNAUTHORIZED code', err('x', { code: 'UNAUTHORIZED' }), { kind: 'refresh-retry', code: 'UNAUTHORIZED' }],
    ['ACCOUNT_DISABLED', err('x', { code: 'ACCOUNT_DISABLED' }), { kind: 'terminal', code: 'ACCOUNT_DISABLED' }],
    ['TENANT_NOT_FOUND', err('x', { code: 'TENANT_NOT_FOUND' }), { kind: 'terminal', code: 'TENANT_NOT_FOUND' }],
    [
      'TENANT_SUSPENDED with reason',
      err('x', { code: 'TENANT_SUSPENDED', reason: 'suspended' }),
      { kind: 'terminal', code: 'TENANT_SUSPENDED', reason: 'suspended' },
    ],
    [
      'PROTOCOL_UNSUPPORTED',
      err('x', { code: 'PROTOCOL_UNSUPPORTED' }),
      { kind: 'terminal', code: 'PROTOCOL_UNSUPPORTED' },
    ],
    [
      'SERVER_SHUTTING_DOWN',
      err('x', { code: 'SERVER_SHUTTING_DOWN' }),
      { kind: 'transient', code: 'SERVER_SHUTTING_DOWN', countAgainstBreaker: false },
    ],
    ['other code', err('x', { code: 'BUSY' }), { kind: 'transient', code: 'BUSY', countAgainstBreaker: true }],
    ['jwt expired text', err('jwt expired'), { kind: 'refresh-retry', code: 'UNAUTHORIZED' }],
    ['Invalid Token text', err('Invalid Token'), { kind: 'refresh-retry', code: 'UNAUTHORIZED' }],
    ['time-out', err('timeout'), { kind: 'transient', countAgainstBreaker: true }],
    ['empty code', err('x', { code: '' }), { kind: 'transient', countAgainstBreaker: true }],
  ])('%s', (_name, error, expected) => {
    expect(classifyConnectError(error)).toEqual(expected);
  });
});

describe('event policies', () => {
  it('has the thirty events', () => {
    expect(Object.keys(EMIT_POLICIES)).toHaveLength(30);
  });

  it('keys latest-wins payloads by conversation', () => {
    expect(latestWinsKey('msg:read', { convId: 'c7', upToSeq: 3 })).toBe('msg:read:c7');
    expect(latestWinsKey('presence:sub', { userIds: ['a'] })).toBe('presence:sub:');
    expect(latestWinsKey('typing:start', { convId: 12 })).toBe('typing:start:12');
  });

  it('names the event twice in the capability error', () => {
    expect(new UnsupportedEventError('x:y').message).toBe(
      "Cannot emit 'x:y': not a supported C2S event (capability gate). Use client.supports('x:y') / emitIfSupported() to gate a forward-compatible emit.",
    );
  });
});

describe('toCoreMessage', () => {
  const base = {
    id: 'm1',
    conversationId: 'c1',
    seq: 4,
    senderId: 'u1',
    type: 'text',
    sentAt: '2026-01-01T00:00:00Z',
    senderName: 'Ali',
  };

  it('gives an empty body without text and maps the reply', () => {
    const m = toCoreMessage({ ...base, replyTo: { messageId: 'm0', senderName: 'B', preview: 'hi', hidden: false } });
    expect(m.body).toBe('');
    expect(m.replyTo).toBe('m0');
    expect(m.extraData.replyPreview).toEqual({ messageId: 'm0', senderName: 'B', preview: 'hi', hidden: false });
    expect(m).toMatchObject({
      id: 'm1',
      convId: 'c1',
      seq: 4,
      createdAt: base.sentAt,
      extraData: { senderName: 'Ali' },
    });
  });

  it('drops nulls and copies the file', () => {
    const m = toCoreMessage({
      ...base,
      text: 'x',
      clientMessageId: null,
      forwardOf: null,
      reactions: null,
      editedAt: null,
      system: null,
      file: {
        fileId: 'f1',
        name: 'a.png',
        sizeBytes: 3,
        mime: 'image/png',
        width: null,
        height: 2,
        voice: false,
        durationMs: 0,
        waveform: null,
        extra: 1,
      },
    });
    expect(m).not.toHaveProperty('clientMessageId');
    expect(m).not.toHaveProperty('forwardOf');
    expect(m).not.toHaveProperty('reactions');
    expect(m.editedAt).toBeNull();
    expect(m.fileRef).toBe('f1');
    expect(m.extraData).not.toHaveProperty('system');
    expect(m.extraData.file).toEqual({
      fileId: 'f1',
      name: 'a.png',
      sizeBytes: 3,
      mime: 'image/png',
      height: 2,
      voice: false,
      durationMs: 0,
      waveform: null,
    });
  });
});
