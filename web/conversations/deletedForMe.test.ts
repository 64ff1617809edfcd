import { describe, expect, it } from 'vitest';
import { endSessionScope } from '../session';
import { wipeLocalStorageOnLogout } from '../platform/prefs';
import { setState } from '../store';
import { addDeletedForMe, deletedForMe, isDeletedForMe } from './deletedForMe';
import { ME, signedInStore } from './testSupport';

const OTHER = { userId: 'u-other', name: 'Can Kara' };

describe('messages deleted for me', () => {
  it.each([
    ['after a sign-out', () => wipeLocalStorageOnLogout()],
    ['on the same device without a wipe between', () => {}],
  ])('stay hidden for my account only: the next account sees them %s', async (_name, between) => {
    await signedInStore();
    addDeletedForMe('g1', 'm1');
    expect(isDeletedForMe('g1', 'm1')).toBe(true);
    between();
    endSessionScope();
    setState({ me: OTHER });
    expect([isDeletedForMe('g1', 'm1'), [...deletedForMe('g1')]]).toEqual([false, []]);
    // What the next account hides is its own.
    addDeletedForMe('g1', 'm2');
    expect(isDeletedForMe('g1', 'm2')).toBe(true);
    setState({ me: ME });
    expect(isDeletedForMe('g1', 'm2')).toBe(false);
  });
});
