import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createRetryKicker } from './retryKicker';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function rig(outcomes: boolean[]) {
  const starts: number[] = [];
  const t0 = Date.now();
  let release: Array<() => void> = [];
  const run = vi.fn(
    () =>
      new Promise<void>((resolve, reject) => {
        starts.push(Date.now() - t0);
        const ok = outcomes.shift() ?? true;
        release.push(() => (ok ? resolve() : reject(new Error('down'))));
      }),
  );
  const settle = async () => {
    const r = release;
    release = [];
    for (const f of r) f();
    await vi.advanceTimersByTimeAsync(0);
  };
  return { run, starts, settle };
}

describe('createRetryKicker', () => {
  it('gives up after the third failed retry until the next kick', async () => {
    const r = rig([false, false, false, false, true]);
    const k = createRetryKicker({ run: r.run, active: () => true });
    k.kick();
    for (let i = 0; i < 4; i++) {
      await vi.advanceTimersByTimeAsync(0);
      await r.settle();
      await vi.advanceTimersByTimeAsync(30_000);
    }
    expect(r.run).toHaveBeenCalledTimes(4);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(r.run).toHaveBeenCalledTimes(4);
    k.kick();
    await vi.advanceTimersByTimeAsync(0);
    expect(r.run).toHaveBeenCalledTimes(5);
  });

  it('the retry delays follow the schedule exactly', async () => {
    const r = rig([false, false, false, false]);
    const k = createRetryKicker({ run: r.run, active: () => true });
    k.kick();
    await vi.advanceTimersByTimeAsync(0);
    for (const delay of [2000, 8000, 30_000]) {
      await r.settle();
      await vi.advanceTimersByTimeAsync(delay - 1);
      const before = r.run.mock.calls.length;
      await vi.advanceTimersByTimeAsync(1);
      expect(r.run.mock.calls.length).toBe(before + 1);
    }
  });

  it('folds two kicks during a run into exactly one follow-up run', async () => {
    const r = rig([true, true, true]);
    const k = createRetryKicker({ run: r.run, active: () => true });
    k.kick();
    await vi.advanceTimersByTimeAsync(0);
    k.kick();
    k.kick();
    await r.settle();
    await r.settle();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(r.run).toHaveBeenCalledTimes(2);
  });

  it('does not run while inactive, and a cancel makes the running run end without effect', async () => {
    let active = false;
    const r = rig([false]);
    const k = createRetryKicker({ run: r.run, active: () => active });
    k.kick();
    await vi.advanceTimersByTimeAsync(0);
    expect(r.run).not.toHaveBeenCalled();
    active = true;
    k.kick();
    await vi.advanceTimersByTimeAsync(0);
    k.cancel();
    await r.settle();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(r.run).toHaveBeenCalledTimes(1);
  });
});
