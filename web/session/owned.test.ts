import { afterEach, describe, expect, it, vi } from 'vitest';
import { claimContext, rollbackFields } from './context';
import { sessionOwned } from './owned';
import { endSessionScope } from './scope';

afterEach(() => vi.useRealTimers());

describe('session-owned state', () => {
  it('gives one object per session and a fresh one after the session ends', () => {
    const made: number[] = [];
    const owned = sessionOwned(() => {
      made.push(made.length);
      return { pending: new Map<string, string>() };
    });
    const first = owned();
    first.pending.set('c1', 'draft');
    expect(owned()).toBe(first);
    endSessionScope();
    const second = owned();
    expect(second).not.toBe(first);
    expect(second.pending.size).toBe(0);
    expect(made).toEqual([0, 1]);
  });

  it('ends the life of an object with its session: end callbacks run, its timers never fire', () => {
    vi.useFakeTimers();
    const fired: string[] = [];
    const owned = sessionOwned((life) => {
      life.setTimeout(() => fired.push('timer'), 1000);
      life.onEnd(() => fired.push('ended'));
      return { life };
    });
    const { life } = owned();
    expect(life.alive).toBe(true);
    endSessionScope();
    vi.advanceTimersByTime(5000);
    expect(fired).toEqual(['ended']);
    expect(life.alive).toBe(false);
    expect(() => life.check()).toThrow('oturum sona erdi');
    // A late answer that registers work on the dropped object has it ended at once.
    life.onEnd(() => fired.push('late'));
    expect(fired).toEqual(['ended', 'late']);
  });

  it('keeps the next session’s object that an end callback made while handing it what outlives the end', () => {
    let made = 0;
    const owned = sessionOwned((life) => {
      const state = { inherited: [] as string[], own: `conn-${++made}` };
      life.onEnd(() => owned().inherited.push(state.own));
      return state;
    });
    const first = owned();
    endSessionScope();
    const next = owned();
    expect(next).not.toBe(first);
    expect(next.inherited).toEqual(['conn-1']);
  });
});

describe('context claims', () => {
  it('stay current only while the same context is shown in the same session', () => {
    let shown = 'c1';
    const claim = claimContext(() => shown);
    expect(claim.current).toBe(true);
    shown = 'c2';
    expect(claim.current).toBe(false);
    shown = 'c1';
    expect(claim.current).toBe(true);
    endSessionScope();
    expect(claim.current).toBe(false);
    expect(claim.alive).toBe(false);
  });

  it.each([
    ['nothing changed since', { done: true, due: 5 }, { done: false, due: 1 }],
    ['a later change of one field', { done: true, due: 9 }, { done: false }],
    ['later changes of every field', { done: false, due: 9 }, {}],
  ])('roll back only what still holds the refused change: %s', (_, now, back) => {
    expect(rollbackFields(now, { done: false, due: 1 }, { done: true, due: 5 })).toEqual(back);
  });
});
