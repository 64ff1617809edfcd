// The events' tables type both directions: a name outside them, or a payload of another event,
// fails to compile. The type check (tsc) reads the marked lines; each must be refused there, or
// its mark is itself an error.
import { describe, expect, it } from 'vitest';
import { onServerEvent } from './eventBus';
import { realtimeEmit } from './realtimeService';

// Never called: only compiled.
function misuses(): unknown[] {
  return [
    // @ts-expect-error a name the server does not take
    () => realtimeEmit('msg:sned', { convId: 'c1' }),
    // @ts-expect-error a read mark without its position
    () => realtimeEmit('msg:read', { convId: 'c1' }),
    // @ts-expect-error a call event with a field of another shape
    () => realtimeEmit('call:hold', { callId: 'k', on: 'yes' }),
    // @ts-expect-error messages go out through the outbox, never by emit
    () => realtimeEmit('msg:send', { convId: 'c1', clientMessageId: 'x', type: 'text', body: '' }),
    // @ts-expect-error an event the server never sends
    () => onServerEvent('msg:nwe', () => {}),
    // @ts-expect-error the core takes new messages itself and hands them on in order
    () => onServerEvent('msg:new', () => {}),
    // @ts-expect-error a handler expecting another event's payload
    () => onServerEvent('typing:update', (p: { upToSeq: number }) => p.upToSeq),
  ];
}

describe('the realtime surface', () => {
  it('is typed both ways (checked by the type check)', () => {
    expect(typeof misuses).toBe('function');
  });
});
