import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const activity: string[] = [];
vi.mock('../../realtime', async (original) => ({
  ...(await original<object>()),
  realtimeEmit: vi.fn(async () => ({ ok: true })),
  setRealtimeActivity: vi.fn((state: string) => activity.push(state)),
}));

import { getState, setState } from '../../store';
import { api, endSessionScope, type LoginResult } from '../../session';
import { ME, chat, signedInStore, type CacheRig } from '../../conversations/testSupport';
import { followIdle, idleActivity, lockIsDue, setLocked, setOsLocked, unlockWithPassword } from '.';

let rig: CacheRig;
let idleMs = 0;

beforeEach(async () => {
  rig = await signedInStore();
  activity.length = 0;
  idleMs = 0;
  rig.backend.handle('idle_ms', () => idleMs);
});
afterEach(() => vi.useRealTimers());

const withMinutes = (idleMinutes: number) => setState({ prefs: { ...getState().prefs, idleMinutes } });

describe('idle lock', () => {
  it.each([
    [1, 60_000, false],
    [1, 60_001, true],
    [5, 299_999, false],
    [5, 300_001, true],
    [0, 10 * 3_600_000, false],
  ])('idleMinutes %i after %i ms: due %s', (minutes, idle, due) => {
    withMinutes(minutes);
    expect(lockIsDue(getState(), 0, idle)).toBe(due);
  });

  it('is never due signed out or when already locked', () => {
    withMinutes(1);
    expect(lockIsDue({ ...getState(), authed: false }, 0, 120_000)).toBe(false);
    expect(lockIsDue({ ...getState(), locked: true }, 0, 120_000)).toBe(false);
  });

  it('with 1 minute, locks at the first 15 s check after 60 s without input and reports idle', async () => {
    vi.useFakeTimers();
    withMinutes(1);
    const stop = followIdle(window);
    await vi.advanceTimersByTimeAsync(45_000);
    window.dispatchEvent(new MouseEvent('mousemove'));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(getState().locked).toBe(false);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(getState().locked).toBe(true);
    expect(activity.at(-1)).toBe('idle');
    stop();
  });

  it('with "never" it never locks', async () => {
    vi.useFakeTimers();
    withMinutes(0);
    const stop = followIdle(window);
    await vi.advanceTimersByTimeAsync(3 * 3_600_000);
    expect(getState().locked).toBe(false);
    stop();
  });

  it('unlocking marks the open conversation read', () => {
    setState({ chats: [chat({ id: 'c1', lastSeq: 4, unread: 2 })], sel: 'c1', locked: true });
    setLocked(false);
    expect(getState().chats[0].unread).toBe(0);
  });

  it('the system lock changes only on a new value and its end marks the open chat read', () => {
    setState({ chats: [chat({ id: 'c1', lastSeq: 4, unread: 2 })], sel: 'c1', osLocked: true });
    setOsLocked(true);
    expect(getState().chats[0].unread).toBe(2);
    setOsLocked(false);
    expect(getState().chats[0].unread).toBe(0);
  });
});

describe('activity reports', () => {
  it.each([
    [599_999, false, 'active'],
    [600_000, false, 'idle'],
    [20 * 60_000, true, 'active'],
    [0, false, 'active'],
  ])('%i ms idle, in call %s: %s', (ms, inCall, state) => expect(idleActivity(ms, inCall)).toBe(state));

  it.each([
    ['the lock', async () => vi.advanceTimersByTimeAsync(75_000)],
    ['the sign-out', async () => setState({ authed: false })],
  ])('a report whose idle time answers after %s sends nothing', async (_name, between) => {
    vi.useFakeTimers();
    withMinutes(1);
    const answers: Array<() => void> = [];
    rig.backend.handle('idle_ms', () => new Promise<number>((r) => answers.push(() => r(1_000))));
    const stop = followIdle(window);
    await vi.advanceTimersByTimeAsync(0);
    expect(answers).toHaveLength(1);
    await between();
    const sent = [...activity];
    for (const answer of answers) answer();
    await vi.advanceTimersByTimeAsync(0);
    expect(activity).toEqual(sent);
    stop();
  });

  it('reports at once and every 30 s, skipping while locked', async () => {
    vi.useFakeTimers();
    withMinutes(0);
    idleMs = 700_000;
    const stop = followIdle(window);
    await vi.advanceTimersByTimeAsync(0);
    expect(activity).toEqual(['idle']);
    idleMs = 1_000;
    await vi.advanceTimersByTimeAsync(30_000);
    expect(activity).toEqual(['idle', 'active']);
    setState({ locked: true });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(activity).toEqual(['idle', 'active']);
    setState({ locked: false, call: { phase: 'outgoing' } } as never);
    idleMs = 20 * 60_000;
    await vi.advanceTimersByTimeAsync(30_000);
    expect(activity).toEqual(['idle', 'active', 'active']);
    stop();
  });
});

describe('unlock', () => {
  it('a password checked after the sign-out began stores no session and lifts no lock', async () => {
    const host = 'acme.varnela.test';
    rig.backend.handle('secret_get', () => JSON.stringify({ slug: 'acme', host, refreshToken: 'r' }));
    rig.backend.handle('secret_set', () => null);
    rig.backend.handle('host_pin_session_set', () => null);
    let answer: (result: LoginResult) => void = () => {};
    const login = vi.spyOn(api, 'login').mockReturnValue(new Promise<LoginResult>((r) => (answer = r)));
    setState({ me: { ...ME, email: 'ayse@acme.test' } as never, locked: true });
    const unlocking = unlockWithPassword('parola');
    await vi.waitFor(() => expect(login).toHaveBeenCalled());
    endSessionScope();
    answer({
      user: { userId: ME.userId },
      tenant: { slug: 'acme' },
      tokens: { deviceId: 'd', refreshToken: 'r2', accessToken: 'a2', accessExpiresIn: 900 },
    } as never);
    const failure = await unlocking;
    expect(rig.backend.callsTo('host_pin_session_set')).toHaveLength(0);
    expect(rig.backend.callsTo('secret_set')).toHaveLength(0);
    expect(failure).toBe('system.lock.errFailed');
    expect(getState().locked).toBe(true);
    login.mockRestore();
  });
});
