import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CoreMessage } from '../realtime';
import { endSessionScope } from '../session';
import { flushIncomingMessages, INCOMING_SPACING_MS, queueIncomingMessages } from './incoming';

beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] }));
afterEach(() => {
  endSessionScope();
  vi.useRealTimers();
});

const msg = (convId: string, seq: number) => ({ id: `${convId}-${seq}`, convId, seq }) as unknown as CoreMessage;
const seqs = (calls: unknown[][]) =>
  calls.map(([convId, list, syncing]) => [convId, (list as CoreMessage[]).map((m) => m.seq), syncing]);

describe('coalescing of realtime deliveries', () => {
  it('merges a lone message in the next task, a burst in one store update per conversation and kind, in order', () => {
    const apply = vi.fn();
    queueIncomingMessages('c1', [msg('c1', 1)], false, apply);
    expect(apply).not.toHaveBeenCalled();
    vi.advanceTimersByTime(0);
    expect(seqs(apply.mock.calls)).toEqual([['c1', [1], false]]);

    apply.mockClear();
    for (const [c, s, syncing] of [
      ['c1', 2, false],
      ['c2', 1, false],
      ['c1', 3, false],
      ['c1', 4, true],
    ] as const)
      queueIncomingMessages(c, [msg(c, s)], syncing, apply);
    // The burst right after a merge waits out the spacing.
    vi.advanceTimersByTime(INCOMING_SPACING_MS - 1);
    expect(apply).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(seqs(apply.mock.calls)).toEqual([
      ['c1', [2, 3], false],
      ['c2', [1], false],
      ['c1', [4], true],
    ]);
  });

  it('a flush merges what is queued at once (another event comes next); the end of the session forgets it', () => {
    const apply = vi.fn();
    queueIncomingMessages('c1', [msg('c1', 1)], false, apply);
    flushIncomingMessages();
    expect(seqs(apply.mock.calls)).toEqual([['c1', [1], false]]);
    queueIncomingMessages('c1', [msg('c1', 2)], false, apply);
    endSessionScope();
    vi.advanceTimersByTime(1000);
    expect(apply).toHaveBeenCalledTimes(1);
  });
});
