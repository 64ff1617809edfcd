import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { announcement, nextBarState, useConnectionBar, type BarState } from './connection';
import { initialsOf } from './Rail';
import type { Conn } from '../../store';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('connection strip', () => {
  it.each([
    ['hidden', 'reconnecting', 'hidden'],
    ['hidden', 'connected', 'hidden'],
    ['syncing', 'offline', 'offline'],
    ['offline', 'reconnecting', 'syncing'],
    ['syncing', 'flash', 'resolving'],
    ['resolving', 'reconnecting', 'syncing'],
  ] as const)('%s on %s becomes %s', (from, conn, to) => expect(nextBarState(from, conn)).toBe(to));

  it.each([
    ['hidden', 'syncing', 'conn.connecting'],
    ['syncing', 'offline', 'conn.offline'],
    ['offline', 'resolving', 'conn.connected'],
    ['resolving', 'hidden', null],
  ] as const)('%s → %s announces %s', (from, to, key) =>
    expect(announcement(from as BarState, to as BarState)).toBe(key),
  );

  it('shows nothing for a 1 s drop, the sweep after the grace, and fades out on recovery', () => {
    vi.useFakeTimers();
    const { result, rerender } = renderHook(({ c }: { c: Conn }) => useConnectionBar(c), {
      initialProps: { c: 'connected' as Conn },
    });
    rerender({ c: 'reconnecting' });
    act(() => void vi.advanceTimersByTime(1000));
    rerender({ c: 'connected' });
    act(() => void vi.advanceTimersByTime(1000));
    expect(result.current.state).toBe('hidden');
    rerender({ c: 'reconnecting' });
    act(() => void vi.advanceTimersByTime(1200));
    expect(result.current).toEqual({ state: 'syncing', announce: 'conn.connecting' });
    rerender({ c: 'offline' });
    expect(result.current.state).toBe('offline');
    rerender({ c: 'flash' });
    expect(result.current).toEqual({ state: 'resolving', announce: 'conn.connected' });
    act(() => void vi.advanceTimersByTime(550));
    expect(result.current.state).toBe('hidden');
  });
});

describe('rail avatar initials', () => {
  it.each([
    ['ilker ıŞık', 'İI'],
    ['Alice Aksoy Baker', 'AA'],
    ['  ', '?'],
    [undefined, '?'],
  ])('%j → %s', (name, initials) => expect(initialsOf(name)).toBe(initials));
});
