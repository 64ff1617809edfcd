import { beforeEach, describe, expect, it } from 'vitest';
import { StateMachine, type ConnectionEvent, type ConnectionState } from './StateMachine';
import { captureConsole, type CapturedConsole } from './testing/console';

let out: CapturedConsole;
beforeEach(() => {
  out = captureConsole();
});

// Paths from rest into each state.
const PATHS: Record<ConnectionState, ConnectionEvent[]> = {
  disconnected: [],
  connecting: ['connect'],
  waiting_for_confirm: ['connect', 'socket_open'],
  confirmed: ['connect', 'connection_confirmed'],
  reconnecting: ['connect', 'timeout'],
  circuit_open: ['connect', 'timeout', 'max_retries'],
};

function machineIn(state: ConnectionState): StateMachine {
  const sm = new StateMachine('desktop');
  for (const e of PATHS[state]) expect(sm.transition(e)).toBe(true);
  return sm;
}

const ALL_EVENTS: ConnectionEvent[] = [
  'connect',
  'socket_open',
  'timeout',
  'disconnect',
  'connection_confirmed',
  'connection_lost',
  'retry',
  'max_retries',
  'circuit_reset',
];

const TABLE: Array<[ConnectionState, ConnectionEvent, ConnectionState]> = [
  ['disconnected', 'connect', 'connecting'],
  ['connecting', 'socket_open', 'waiting_for_confirm'],
  ['connecting', 'timeout', 'reconnecting'],
  ['connecting', 'disconnect', 'disconnected'],
  ['connecting', 'connection_confirmed', 'confirmed'],
  ['waiting_for_confirm', 'connection_confirmed', 'confirmed'],
  ['waiting_for_confirm', 'timeout', 'reconnecting'],
  ['waiting_for_confirm', 'disconnect', 'disconnected'],
  ['confirmed', 'disconnect', 'disconnected'],
  ['confirmed', 'connection_lost', 'reconnecting'],
  ['reconnecting', 'retry', 'connecting'],
  ['reconnecting', 'max_retries', 'circuit_open'],
  ['reconnecting', 'disconnect', 'disconnected'],
  ['reconnecting', 'connection_confirmed', 'confirmed'],
  ['reconnecting', 'socket_open', 'waiting_for_confirm'],
  ['circuit_open', 'circuit_reset', 'connecting'],
  ['circuit_open', 'disconnect', 'disconnected'],
];

describe('StateMachine transitions', () => {
  it.each(TABLE)('%s + %s -> %s', (from, event, to) => {
    const sm = machineIn(from);
    expect(sm.transition(event)).toBe(true);
    expect(sm.getState()).toBe(to);
    expect(sm.getStateData().previousState).toBe(from);
  });

  it('refuses every other event, changes nothing and names the valid events in order', () => {
    for (const state of Object.keys(PATHS) as ConnectionState[]) {
      for (const event of ALL_EVENTS) {
        if (TABLE.some(([s, e]) => s === state && e === event)) continue;
        const sm = machineIn(state);
        const before = sm.getStateData();
        expect(sm.canTransition(event)).toBe(false);
        expect(sm.transition(event)).toBe(false);
        expect(sm.getState()).toBe(state);
        expect(sm.getRetryCount()).toBe(before.retryCount);
      }
    }
    machineIn('confirmed').transition('retry');
    expect(out.lines.at(-1)).toBe(
      '[StateMachine] Invalid transition: confirmed + retry Valid events: disconnect, connection_lost',
    );
  });
});

describe('StateMachine counters and data', () => {
  it('counts retries, keeps them through circuit_reset, and clears them on confirm and disconnect', () => {
    const sm = machineIn('reconnecting');
    sm.transition('retry');
    sm.transition('timeout', { error: new Error('boom') });
    sm.transition('retry');
    expect(sm.getRetryCount()).toBe(2);
    sm.transition('timeout');
    sm.transition('max_retries');
    sm.transition('circuit_reset');
    expect(sm.getRetryCount()).toBe(2);
    expect((sm.getStateData().lastError as Error).message).toBe('boom');
    sm.transition('connection_confirmed', { sessionId: 's1' });
    expect(sm.getStateData()).toMatchObject({ retryCount: 0, lastError: null, sessionId: 's1' });
    sm.transition('disconnect');
    expect(sm.getStateData()).toMatchObject({ retryCount: 0, sessionId: null });
  });

  it('keeps the last 50 history entries, oldest first', () => {
    const sm = new StateMachine();
    sm.transition('connect');
    for (let i = 0; i < 25; i++) {
      sm.transition('timeout');
      sm.transition('retry');
    }
    expect(sm.getHistory()).toHaveLength(50);
    expect(sm.getHistory()[0]).toMatchObject({ state: 'reconnecting', event: 'timeout' });
    expect(sm.getHistory()[49]).toMatchObject({ state: 'connecting', event: 'retry' });
  });

  it('runs every listener even when one throws, and logs the throw', () => {
    const sm = new StateMachine();
    const seen: string[] = [];
    sm.onStateChange(() => {
      throw new Error('bad listener');
    });
    const off = sm.onStateChange((d) => seen.push(d.state));
    sm.transition('connect');
    off();
    sm.transition('timeout');
    expect(seen).toEqual(['connecting']);
    expect(out.has('[StateMachine] Listener error:')).toBe(true);
    expect(sm.getState()).toBe('reconnecting');
  });

  it('reset returns to rest silently with history emptied', () => {
    const sm = machineIn('confirmed');
    const before = out.lines.length;
    sm.reset();
    expect(sm.getStateData()).toMatchObject({ state: 'disconnected', previousState: 'confirmed', retryCount: 0 });
    expect(sm.getHistory()).toEqual([]);
    expect(out.lines.length).toBe(before);
  });
});
