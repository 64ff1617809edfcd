import { beforeEach, describe, expect, it, vi } from 'vitest';
import { endSessionScope } from '../session';
import { noteAvatarLoaded, registerAvatarRepair, requestAvatarRepair } from './avatarRepair';

beforeEach(() => endSessionScope());

describe('avatar repair', () => {
  it('four failures within a minute start one repair; after a clean load the next pause is 60 s again', async () => {
    const repair = vi.fn(async () => {});
    registerAvatarRepair('person', repair);
    const t0 = 1_000_000;
    expect([0, 10, 20, 30].map((s) => requestAvatarRepair('person', t0 + s * 1000))).toEqual([
      true,
      false,
      false,
      false,
    ]);
    await new Promise((r) => setTimeout(r, 0));
    // A failure since the repair keeps the strikes: the next pause is 5 minutes.
    expect(requestAvatarRepair('person', t0 + 60_000)).toBe(true);
    await new Promise((r) => setTimeout(r, 0));
    expect(requestAvatarRepair('person', t0 + 60_000 + 299_000)).toBe(false);
    expect(requestAvatarRepair('person', t0 + 60_000 + 300_000)).toBe(true);
    await new Promise((r) => setTimeout(r, 0));
    noteAvatarLoaded('person');
    expect(requestAvatarRepair('person', t0 + 60_000 + 300_000 + 1_800_000)).toBe(true);
    await new Promise((r) => setTimeout(r, 0));
    noteAvatarLoaded('person');
    const at = t0 + 60_000 + 300_000 + 1_800_000;
    expect(requestAvatarRepair('person', at + 60_000)).toBe(true);
    await new Promise((r) => setTimeout(r, 0));
    expect(repair).toHaveBeenCalledTimes(5);
    // The pauses belong to the session: the next one starts without them.
    expect(requestAvatarRepair('person', at + 60_000)).toBe(false);
    endSessionScope();
    expect(requestAvatarRepair('person', at + 60_000)).toBe(true);
  });

  it('does nothing without a registered repair', () => {
    expect(requestAvatarRepair('group', 0)).toBe(false);
  });
});
