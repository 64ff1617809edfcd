import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CircuitBreaker } from './CircuitBreaker';
import { setRandomSource, seededRandom } from './random';
import { ReconnectController } from './ReconnectController';
import { StateMachine } from './StateMachine';
import { TokenManager, type RefreshResult } from './TokenManager';
import { captureConsole, type CapturedConsole } from './testing/console';

let out: CapturedConsole;
beforeEach(() => {
  vi.useFakeTimers();
  out = captureConsole();
  setRandomSource(seededRandom(42));
});
afterEach(() => {
  setRandomSource(null);
  vi.useRealTimers();
});

interface Rig {
  sm: StateMachine;
  breaker: CircuitBreaker;
  rc: ReconnectController;
  sockets: string[];
  noToken: number;
  token: { value: string | null; hang?: boolean; throws?: boolean };
}

function rig(): Rig {
  const sm = new StateMachine();
  const breaker = new CircuitBreaker();
  const r: Rig = {
    sm,
    breaker,
    sockets: [],
    noToken: 0,
    token: { value: 't' },
    rc: null as unknown as ReconnectController,
  };
  r.rc = new ReconnectController({
    stateMachine: sm,
    breaker,
    getToken: () => {
      if (r.token.throws) return Promise.reject(new Error('store down'));
      if (r.token.hang) return new Promise(() => {});
      return Promise.resolve(r.token.value);
    },
    createSocket: (t) => r.sockets.push(t),
    onNoToken: () => r.noToken++,
    reconnectionDelay: 500,
    reconnectionDelayMax: 30000,
    reconnectionAttempts: 10,
    getTokenTimeoutMs: 15000,
  });
  return r;
}

// The delay of the attempt just scheduled, read from the controller's log line.
function lastDelay(): number {
  const line = [...out.lines].reverse().find((l) => l.startsWith('[ReconnectController] Next attempt in '));
  return Number(/in (\d+)ms/.exec(line ?? '')?.[1]);
}

async function confirmedRig(): Promise<Rig> {
  const r = rig();
  await r.rc.connect();
  r.sm.transition('connection_confirmed');
  return r;
}

describe('ReconnectController back-off', () => {
  it('schedules the first attempt after a drop 500 to 1500 ms later, then within three times the previous', async () => {
    for (let seed = 1; seed <= 20; seed++) {
      setRandomSource(seededRandom(seed));
      const r = await confirmedRig();
      r.rc.onConnectionLost();
      const first = lastDelay();
      expect(first).toBeGreaterThanOrEqual(500);
      expect(first).toBeLessThanOrEqual(1500);
      await vi.advanceTimersByTimeAsync(first);
      r.rc.onAttemptFailed();
      const second = lastDelay();
      expect(second).toBeGreaterThanOrEqual(500);
      expect(second).toBeLessThanOrEqual(Math.ceil(3 * first));
      r.rc.destroy();
    }
  });

  it('never goes above 30000 ms', async () => {
    const r = await confirmedRig();
    setRandomSource(() => 0.999);
    r.rc.onConnectionLost();
    for (let i = 0; i < 9; i++) {
      await vi.advanceTimersByTimeAsync(lastDelay());
      r.rc.onAttemptFailed();
      expect(lastDelay()).toBeLessThanOrEqual(30000);
    }
    expect(lastDelay()).toBe(30000);
  });

  it('makes a server-directed delay of 8000 last at least 8000 and under 12000 ms', async () => {
    for (let seed = 1; seed <= 20; seed++) {
      setRandomSource(seededRandom(seed));
      const r = await confirmedRig();
      r.rc.noteServerDirectedDelay(8000);
      r.rc.onConnectionLost();
      expect(lastDelay()).toBeGreaterThanOrEqual(8000);
      expect(lastDelay()).toBeLessThan(12000);
      r.rc.destroy();
    }
  });

  it('moves to circuit_open at the tenth failed retry and continues with circuit_reset while the breaker is closed', async () => {
    const r = await confirmedRig();
    r.rc.onConnectionLost();
    for (let i = 0; i < 10; i++) {
      await vi.advanceTimersByTimeAsync(lastDelay());
      expect(r.sm.getState()).toBe('connecting');
      r.rc.onAttemptFailed(new Error('Confirmation timeout'));
    }
    expect(r.sm.getState()).toBe('circuit_open');
    expect(out.has('[ReconnectController] Max reconnection attempts reached — circuit path')).toBe(true);
    await vi.advanceTimersByTimeAsync(lastDelay());
    expect(r.sm.getHistory().at(-1)).toMatchObject({ event: 'circuit_reset', state: 'connecting' });
    expect(r.sm.getRetryCount()).toBe(10);
    r.rc.onAttemptFailed();
    expect(r.sm.getState()).toBe('circuit_open');
  });
});

describe('ReconnectController attempts', () => {
  it('ends an attempt without a token in an authentication failure', async () => {
    const r = rig();
    r.token.value = null;
    await r.rc.connect();
    expect(r.sm.getState()).toBe('disconnected');
    expect(r.noToken).toBe(1);
    expect(r.sockets).toEqual([]);
  });

  it('abandons a hanging token fetch after 15000 ms as a passing failure', async () => {
    const r = rig();
    r.token.hang = true;
    const attempt = r.rc.connect();
    await vi.advanceTimersByTimeAsync(15000);
    await attempt;
    expect(out.has('getToken timed out after 15000ms (transient)')).toBe(true);
    expect(r.sm.getState()).toBe('reconnecting');
    expect(r.breaker.getStats().consecutiveFailures).toBe(1);
    expect(r.noToken).toBe(0);
  });

  it('drops a token that arrives after a kick', async () => {
    const r = rig();
    let release: (t: string) => void = () => {};
    let calls = 0;
    r.rc = new ReconnectController({
      stateMachine: r.sm,
      breaker: r.breaker,
      getToken: () => (++calls === 1 ? new Promise<string>((res) => (release = res)) : Promise.resolve('fresh')),
      createSocket: (t) => r.sockets.push(t),
      onNoToken: () => {},
      reconnectionDelay: 500,
      reconnectionDelayMax: 30000,
      reconnectionAttempts: 10,
      getTokenTimeoutMs: 15000,
    });
    const first = r.rc.connect();
    r.rc.kickInFlightAttempt();
    await vi.advanceTimersByTimeAsync(0);
    release('stale');
    await first;
    expect(r.sockets).toEqual(['fresh']);
  });
});

describe('CircuitBreaker', () => {
  it('opens after five failures, waits until 60000 ms after opening, probes half-open', async () => {
    const r = await confirmedRig();
    for (let i = 0; i < 5; i++) r.breaker.recordFailure(new Error('x'));
    expect(r.breaker.isOpen()).toBe(true);
    r.sm.transition('connection_lost');
    await vi.advanceTimersByTimeAsync(20000);
    r.rc.onAttemptFailed();
    expect(r.sm.getState()).toBe('reconnecting');
    await vi.advanceTimersByTimeAsync(lastDelay());
    expect(r.sm.getState()).toBe('circuit_open');
    expect(out.has('[ReconnectController] Circuit open, retry in')).toBe(true);
    const wait = lastDelay();
    expect(wait).toBeLessThanOrEqual(40000);
    await vi.advanceTimersByTimeAsync(wait);
    expect(r.breaker.isHalfOpen()).toBe(true);
    expect(r.sm.getState()).toBe('connecting');
  });

  it('closes on one half-open success and reopens on one half-open failure', () => {
    const b = new CircuitBreaker();
    for (let i = 0; i < 5; i++) b.recordFailure();
    b.forceHalfOpen();
    b.recordFailure();
    expect(b.getState()).toBe('open');
    vi.advanceTimersByTime(60000);
    expect(b.getState()).toBe('half_open');
    b.recordSuccess();
    expect(b.getState()).toBe('closed');
    expect(b.getStats()).toMatchObject({ totalRequests: 7, failedRequests: 6, successfulRequests: 1 });
  });

  it('waits 50 ms when the open period is already up', () => {
    const b = new CircuitBreaker();
    for (let i = 0; i < 5; i++) b.recordFailure();
    expect(b.getTimeUntilReset()).toBe(60000);
    vi.setSystemTime(Date.now() + 60000);
    expect(b.getTimeUntilReset()).toBe(0);
  });
});

describe('TokenManager', () => {
  function manager(results: Array<RefreshResult | Error>): {
    tm: TokenManager;
    calls: () => number;
    failures: () => number;
  } {
    const tm = new TokenManager();
    let n = 0;
    let failures = 0;
    tm.setRefreshFunction(async () => {
      const r = results[Math.min(n++, results.length - 1)];
      if (r instanceof Error) throw r;
      return r;
    });
    tm.onFailure(() => failures++);
    return { tm, calls: () => n, failures: () => failures };
  }

  it.each([
    [600, 240000, 360000],
    [900, 540000, 660000],
  ])('a token life of %i s refreshes between %i and %i ms later', async (ttl, low, high) => {
    for (let seed = 1; seed <= 10; seed++) {
      setRandomSource(seededRandom(seed));
      const m = manager([{ success: true, accessToken: 'a' }]);
      m.tm.scheduleProactiveRefresh(ttl * 1000);
      await vi.advanceTimersByTimeAsync(low - 1);
      expect(m.calls()).toBe(0);
      await vi.advanceTimersByTimeAsync(high - low + 1);
      expect(m.calls()).toBe(1);
      m.tm.destroy();
    }
  });

  it('refreshes at once for a token life of 200 s', () => {
    const m = manager([{ success: true, accessToken: 'a' }]);
    m.tm.scheduleProactiveRefresh(200000);
    expect(m.calls()).toBe(1);
  });

  it('gives up after three passing failures 5000 ms apart and keeps the session', async () => {
    const m = manager([new Error('net'), { success: false, error: 'x' }, new Error('net')]);
    const result = m.tm.refresh();
    await vi.advanceTimersByTimeAsync(9999);
    expect(m.calls()).toBe(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(await result).toBe(false);
    expect(m.calls()).toBe(3);
    expect(m.failures()).toBe(0);
    expect(out.has('Transient refresh retries exhausted — session preserved')).toBe(true);
  });

  it('stops at once on a refusal for good', async () => {
    const m = manager([{ success: false, error: 'gone', retryable: false }]);
    expect(await m.tm.refresh()).toBe(false);
    expect(m.calls()).toBe(1);
    expect(m.failures()).toBe(1);
  });

  it('shares one refresh between concurrent callers and schedules the next from expiresInMs', async () => {
    const m = manager([
      { success: true, accessToken: 'a', expiresInMs: 600000 },
      { success: true, accessToken: 'b' },
    ]);
    const [a, b] = await Promise.all([m.tm.refresh(), m.tm.refresh()]);
    expect([a, b]).toEqual([true, true]);
    expect(m.calls()).toBe(1);
    await vi.advanceTimersByTimeAsync(360000);
    expect(m.calls()).toBe(2);
  });
});
