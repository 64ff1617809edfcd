import { beforeEach, describe, expect, it, vi } from 'vitest';
import { endSessionScope, sessionOwned } from '../session';
import type { CoreMessage } from './coreMessage';
import { captureConsole } from './testing/console';

type Bus = typeof import('./eventBus');
let bus: Bus;

// The life of the current session, as a session-owned object would get it.
const currentLife = sessionOwned((life) => life);

beforeEach(async () => {
  vi.resetModules();
  bus = await import('./eventBus');
});

describe('an event with one owner', () => {
  it('refuses a second subscription at once, and takes a new owner once the first is gone', () => {
    const heard: string[] = [];
    const off = bus.onServerEvent('rtc:offer', () => heard.push('first'));
    expect(() => bus.onServerEvent('rtc:offer', () => heard.push('second'))).toThrow(
      "realtime event 'rtc:offer' already has its one owner",
    );
    expect(() => bus.onCoreEvent('status', () => {})).not.toThrow();
    expect(() => bus.onCoreEvent('status', () => {})).toThrow("realtime event 'status' already has its one owner");
    bus.deliverServerEvent('rtc:offer', { callId: 'c', sdp: 'v=0' });
    off();
    bus.onServerEvent('rtc:offer', () => heard.push('next'));
    bus.deliverServerEvent('rtc:offer', { callId: 'c', sdp: 'v=0' });
    expect(heard).toEqual(['first', 'next']);
  });

  it('loses a subscription made for a session when the session ends', () => {
    const heard: unknown[] = [];
    bus.onServerEvent('conv:meta', (p) => heard.push(p), { life: currentLife() });
    bus.deliverServerEvent('conv:meta', { convId: 'a' });
    endSessionScope();
    bus.deliverServerEvent('conv:meta', { convId: 'b' });
    // The next session's layer subscribes without a clash, and hears only its own.
    bus.onServerEvent('conv:meta', (p) => heard.push(['next', p]), { life: currentLife() });
    bus.deliverServerEvent('conv:meta', { convId: 'c' });
    expect(heard).toEqual([{ convId: 'a' }, ['next', { convId: 'c' }]]);
  });
});

describe('an event many may hear', () => {
  it('reaches each in the order subscribed; one that throws stops none of the others', () => {
    const logs = captureConsole();
    const heard: string[] = [];
    bus.onServerEvent('conn:ready', () => heard.push('conversations'));
    bus.onServerEvent('conn:ready', () => {
      throw new Error('broken feature');
    });
    bus.onServerEvent('conn:ready', () => heard.push('calls'));
    bus.deliverServerEvent('conn:ready', {});
    expect(heard).toEqual(['conversations', 'calls']);
    expect(logs.has("handler of 'conn:ready' failed: broken feature")).toBe(true);
  });
});

describe('a subscriber that holds a batch back', () => {
  it('hands it on before any other event, and keeps gathering across its own deliveries', () => {
    const order: string[] = [];
    let held: string[] = [];
    const message = (id: string) => ({ id, convId: 'c1', seq: 1 }) as CoreMessage;
    bus.onCoreEvent('messages', ({ messages }) => held.push(...messages.map((m) => m.id)), {
      handOn: () => {
        if (held.length > 0) order.push(`merged ${held.join(',')}`);
        held = [];
      },
    });
    bus.onServerEvent('msg:update', (m) => order.push(`update ${m.id}`));
    bus.onCoreEvent('message-ack', (ack) => order.push(`ack ${ack.clientMessageId}`));
    bus.deliverCoreEvent('messages', { convId: 'c1', messages: [message('m1')], syncing: false });
    bus.deliverCoreEvent('messages', { convId: 'c1', messages: [message('m2')], syncing: false });
    bus.deliverServerEvent('msg:update', message('m1'));
    bus.deliverCoreEvent('messages', { convId: 'c1', messages: [message('m3')], syncing: false });
    bus.deliverCoreEvent('message-ack', { clientMessageId: 'k', status: 'delivered' });
    expect(order).toEqual(['merged m1,m2', 'update m1', 'merged m3', 'ack k']);
  });
});
