import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  createRig,
  flush,
  grant,
  HOST,
  sessionRecord,
  storeSession,
  type FakeReply,
  type SessionTestRig,
} from './testSupport';

type SessionModule = typeof import('./session');

// A fresh copy of the session modules bound to the rig's backend: one window.
async function openWindow(rig: SessionTestRig): Promise<SessionModule> {
  vi.resetModules();
  const native = await import('../platform/native');
  native.setBackend(rig.backend);
  return import('./session');
}

const refreshCalls = (rig: SessionTestRig) => rig.requests.filter((r) => r.path === '/auth/refresh');

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('reading the stored session', () => {
  it('reads once within 3,000 ms and again at 3,000 ms', async () => {
    const rig = createRig();
    storeSession(rig);
    const s = await openWindow(rig);
    await s.getSession();
    await vi.advanceTimersByTimeAsync(2_999);
    await s.getSession();
    expect(rig.backend.callsTo('secret_get')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await s.getSession();
    expect(rig.backend.callsTo('secret_get')).toHaveLength(2);
  });

  it('fills a missing host from the slug without rewriting the store', async () => {
    const rig = createRig();
    rig.secrets.set('session', JSON.stringify({ ...sessionRecord(), host: undefined }));
    const { TENANT_DOMAIN } = await import('./hosts');
    const s = await openWindow(rig);
    expect((await s.getSession())?.host).toBe(`acme.${TENANT_DOMAIN}`);
    expect(JSON.parse(rig.secrets.get('session')!)).not.toHaveProperty('host');
  });

  it.each([['{not json'], ['"text"'], ['[1]']])('rejects stored text %j as corrupt', async (text) => {
    const rig = createRig();
    rig.secrets.set('session', text);
    const s = await openWindow(rig);
    await expect(s.getSession()).rejects.toThrow('session-store-corrupt');
  });

  it('does not keep a read that answers after the session was left for the next one', async () => {
    const rig = createRig();
    storeSession(rig);
    let release: () => void = () => {};
    rig.backend.handle('secret_get', ({ key }) => {
      const value = rig.secrets.get(String(key)) ?? null;
      return new Promise((resolve) => (release = () => resolve(value)));
    });
    const s = await openWindow(rig);
    const late = s.getSession();
    await vi.waitFor(() => expect(rig.backend.callsTo('secret_get')).toHaveLength(1));
    s.leaveSession();
    storeSession(rig, { refreshToken: 'r9', accessToken: 'a9' });
    rig.backend.handle('secret_get', ({ key }) => rig.secrets.get(String(key)) ?? null);
    release();
    expect((await late)?.accessToken).toBe('a1');
    expect((await s.getSession())?.accessToken).toBe('a9');
  });

  it('gives null for an empty store', async () => {
    const s = await openWindow(createRig());
    expect(await s.getSession()).toBeNull();
  });
});

describe('hasSessionAtBoot', () => {
  it('retries failed reads 400 ms apart and answers the first read that works', async () => {
    const rig = createRig();
    storeSession(rig);
    let failures = 2;
    rig.backend.handle('secret_get', () => {
      if (failures-- > 0) throw 'kilitli';
      return JSON.stringify(sessionRecord());
    });
    const s = await openWindow(rig);
    const started = Date.now();
    const result = s.hasSessionAtBoot();
    await vi.advanceTimersByTimeAsync(800);
    expect(await result).toBe(true);
    expect(Date.now() - started).toBe(800);
    expect(console.warn).toHaveBeenCalledWith('[session] boot oturum-okuma hatası (deneme 1/3):', 'kilitli');
  });

  it('answers false after three failures with two waits', async () => {
    const rig = createRig();
    rig.backend.handle('secret_get', () => {
      throw 'kilitli';
    });
    const s = await openWindow(rig);
    const result = s.hasSessionAtBoot();
    await vi.advanceTimersByTimeAsync(800);
    expect(await result).toBe(false);
    expect(rig.backend.callsTo('secret_get')).toHaveLength(3);
  });
});

const loginResult = {
  user: { userId: 'u-1', email: 'a@acme.test' },
  tenant: { slug: 'acme', name: 'Acme', policies: { passwordResetMode: 'self' } },
  settings: {},
  kvkk: {},
  tokens: grant(1, 900),
};

describe('saving and persisting', () => {
  it('stores the record, the profile and the device id (mirrored)', async () => {
    const rig = createRig();
    const s = await openWindow(rig);
    const now = Date.now();
    await s.saveLoginSession(HOST, loginResult);
    expect(JSON.parse(rig.secrets.get('session')!)).toEqual({
      slug: 'acme',
      host: HOST,
      deviceId: 'dev-1',
      refreshToken: 'r1',
      accessToken: 'a1',
      accessExpiresAt: now + 900_000,
    });
    expect(s.loadProfile()).toMatchObject({ host: HOST, user: { userId: 'u-1' }, tenant: { slug: 'acme' } });
    expect(localStorage.getItem('varnela.deviceId')).toBe('dev-1');
    expect(rig.backend.callsTo('settings_set')).toHaveLength(1);
    expect(rig.backend.callsTo('host_pin_session_set')[0].args).toEqual({ host: HOST });
  });

  it.each([
    ['no user', { tenant: { slug: 'acme' }, host: HOST }],
    ['a user without an id', { user: {}, tenant: { slug: 'acme' }, host: HOST }],
    ['no workspace', { user: { userId: 'u-1' }, host: HOST }],
  ])('reads a stored profile with %s as none', async (_name, stored) => {
    const s = await openWindow(createRig());
    localStorage.setItem(s.PROFILE_KEY, JSON.stringify(stored));
    expect(s.loadProfile()).toBeNull();
  });

  it('stores nothing when the pin is refused', async () => {
    const rig = createRig();
    rig.backend.handle('host_pin_session_set', () => {
      throw 'desteklenmeyen adres';
    });
    const s = await openWindow(rig);
    await expect(s.saveLoginSession(HOST, loginResult)).rejects.toMatchObject({ name: 'HostPinError' });
    expect(rig.secrets.has('session')).toBe(false);
    expect(s.loadProfile()).toBeNull();
  });

  it('retries a failing write after 5, 10, 20, 40, 60, 60 s and serves the memory copy meanwhile', async () => {
    const rig = createRig();
    const start = Date.now();
    const times: number[] = [];
    rig.backend.handle('secret_set', () => {
      times.push((Date.now() - start) / 1000);
      throw 'disk dolu';
    });
    const s = await openWindow(rig);
    await s.saveLoginSession(HOST, loginResult);
    await vi.advanceTimersByTimeAsync(200_000);
    expect(times).toEqual([0, 5, 15, 35, 75, 135, 195]);
    expect(console.error).toHaveBeenCalledWith(
      '[session] persist düştü — bellek kanonik, replay planlandı:',
      'disk dolu',
    );
    expect((await s.getSession())?.accessToken).toBe('a1');
    expect(rig.backend.callsTo('secret_get')).toHaveLength(0);
    expect(Date.now() - start).toBe(200_000);
  });

  it('resets the delay after one success and stops retrying after clearSession', async () => {
    const rig = createRig();
    let fail = true;
    rig.backend.handle('secret_set', ({ key, value }) => {
      if (fail) throw 'disk dolu';
      rig.secrets.set(String(key), String(value));
      return null;
    });
    const s = await openWindow(rig);
    await s.saveLoginSession(HOST, loginResult); // fails, retry at +5 s
    await vi.advanceTimersByTimeAsync(5_000); // fails, retry at +10 s
    fail = false;
    await vi.advanceTimersByTimeAsync(10_000); // succeeds
    expect(rig.secrets.has('session')).toBe(true);
    fail = true;
    await s.saveLoginSession(HOST, loginResult); // fails again: next wait is 5 s
    const before = rig.backend.callsTo('secret_set').length;
    await vi.advanceTimersByTimeAsync(5_000);
    expect(rig.backend.callsTo('secret_set').length).toBe(before + 1);
    await s.clearSession();
    await vi.advanceTimersByTimeAsync(300_000);
    expect(rig.backend.callsTo('secret_set').length).toBe(before + 1);
    expect(rig.backend.callsTo('secret_delete')).toHaveLength(1);
    expect(rig.backend.callsTo('host_pin_clear')).toHaveLength(1);
  });
});

describe('getAccessToken', () => {
  it.each([
    [60_001, 0],
    [60_000, 1],
  ])('with %i ms left sends %i refresh', async (left, refreshes) => {
    const rig = createRig();
    storeSession(rig, { accessExpiresAt: Date.now() + left });
    rig.serve(() => ({ json: grant(2) }));
    const s = await openWindow(rig);
    expect(await s.getAccessToken()).toBe(refreshes ? 'a2' : 'a1');
    expect(refreshCalls(rig)).toHaveLength(refreshes);
  });

  it('gives null when the session is lost and the old token when the refresh fails otherwise', async () => {
    const rig = createRig();
    storeSession(rig, { accessExpiresAt: Date.now() });
    rig.serve(() => ({ status: 500, text: 'x' }));
    const s = await openWindow(rig);
    expect(await s.getAccessToken()).toBe('a1');
    rig.serve(() => ({ status: 401, json: { error: { code: 'REFRESH_REVOKED' } } }));
    expect(await s.getAccessToken()).toBeNull();
  });

  it('with forceFresh within 3,000 ms of a refresh returns the current token without a request', async () => {
    const rig = createRig();
    storeSession(rig);
    rig.serve(() => ({ json: grant(2) }));
    const s = await openWindow(rig);
    expect(await s.getAccessToken(true)).toBe('a2');
    await vi.advanceTimersByTimeAsync(2_999);
    expect(await s.getAccessToken(true)).toBe('a2');
    expect(refreshCalls(rig)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    rig.serve(() => ({ json: grant(3) }));
    expect(await s.getAccessToken(true)).toBe('a3');
    expect(refreshCalls(rig)).toHaveLength(2);
  });

  it('with forceFresh renews the next account token even within 3,000 ms of the last account refresh', async () => {
    const rig = createRig();
    storeSession(rig);
    rig.serve(() => ({ json: grant(2) }));
    const s = await openWindow(rig);
    expect(await s.getAccessToken(true)).toBe('a2');
    await s.clearSession();
    storeSession(rig, { refreshToken: 'r8', accessToken: 'a8' });
    rig.serve(() => ({ json: grant(9) }));
    expect(await s.getAccessToken(true)).toBe('a9');
    expect(refreshCalls(rig).map((r) => (r.json as { refreshToken: string }).refreshToken)).toEqual(['r1', 'r8']);
  });
});

describe('refreshSession', () => {
  it('joins ten concurrent callers into one request', async () => {
    const rig = createRig();
    storeSession(rig);
    rig.serve(() => ({ json: grant(2) }));
    const s = await openWindow(rig);
    const results = await Promise.all(Array.from({ length: 10 }, () => s.refreshSession()));
    expect(refreshCalls(rig)).toHaveLength(1);
    expect(new Set(results).size).toBe(1);
    expect(results[0]).toMatchObject({ refreshToken: 'r2', accessToken: 'a2', slug: 'acme', host: HOST });
    expect(JSON.parse(rig.secrets.get('session')!).refreshToken).toBe('r2');
  });

  it('sends only the content type and the refresh token', async () => {
    const rig = createRig();
    storeSession(rig);
    rig.serve(() => ({ json: grant(2) }));
    const s = await openWindow(rig);
    await s.refreshSession();
    const [req] = refreshCalls(rig);
    expect(req.method).toBe('POST');
    expect(req.url).toBe(`https://${HOST}/api/v1/auth/refresh`);
    expect(req.headers).toEqual({ 'Content-Type': 'application/json' });
    expect(req.json).toEqual({ refreshToken: 'r1' });
    expect(req.cancelId).toBeDefined();
  });

  it('fails with NO_SESSION and runs no callback without a stored record', async () => {
    const rig = createRig();
    const s = await openWindow(rig);
    const lost = vi.fn();
    s.setOnAuthLost(lost);
    await expect(s.refreshSession()).rejects.toMatchObject({
      name: 'AuthLostError',
      code: 'NO_SESSION',
      message: 'auth lost: NO_SESSION',
    });
    expect(lost).not.toHaveBeenCalled();
    expect(rig.requests).toHaveLength(0);
  });

  interface Case {
    name: string;
    reply: FakeReply;
    error: string | RegExp;
    kept: boolean;
    callback?: 'lost' | 'suspended' | 'disabled';
  }
  const cases: Case[] = [
    {
      name: '403 TENANT_SUSPENDED',
      reply: { status: 403, json: { error: { code: 'TENANT_SUSPENDED' } } },
      error: 'refresh 403 TENANT_SUSPENDED — oturum korunur (suspend duvarı)',
      kept: true,
      callback: 'suspended',
    },
    {
      name: '401 ACCOUNT_DISABLED',
      reply: { status: 401, json: { error: { code: 'ACCOUNT_DISABLED' } } },
      error: 'refresh 401 ACCOUNT_DISABLED — disabled akışı sahiplenir',
      kept: true,
      callback: 'disabled',
    },
    {
      name: '401 with a code',
      reply: { status: 401, json: { error: { code: 'REFRESH_REUSED' } } },
      error: 'auth lost: REFRESH_REUSED',
      kept: false,
      callback: 'lost',
    },
    {
      name: '401 without a JSON body',
      reply: { status: 401, text: '<html>401</html>' },
      error: 'refresh 401 zarfsız — perimeter varsayımı, transient',
      kept: true,
    },
    {
      name: '403 with another code',
      reply: { status: 403, json: { error: { code: 'FORBIDDEN' } } },
      error: 'refresh 403 zarfsız — perimeter varsayımı, transient',
      kept: true,
    },
    { name: '500', reply: { status: 500, text: 'oops' }, error: 'refresh 500', kept: true },
    { name: '302', reply: { status: 302, text: '' }, error: 'refresh 302', kept: true },
  ];

  it.each(cases)('classifies $name', async ({ reply, error, kept, callback }) => {
    const rig = createRig();
    storeSession(rig);
    rig.serve(() => reply);
    const s = await openWindow(rig);
    const calls = { lost: vi.fn(), suspended: vi.fn(), disabled: vi.fn() };
    s.setOnAuthLost(calls.lost);
    s.setOnTenantSuspended(calls.suspended);
    s.setOnAccountDisabled(calls.disabled);
    const failure = await s.refreshSession().catch((e: unknown) => e);
    expect((failure as Error).message).toBe(error);
    expect(s.isAuthLost(failure)).toBe(callback === 'lost');
    if (callback === 'lost') expect(failure).toMatchObject({ code: 'REFRESH_REUSED' });
    for (const [name, fn] of Object.entries(calls)) expect(fn).toHaveBeenCalledTimes(name === callback ? 1 : 0);
    expect(rig.secrets.has('session')).toBe(kept);
    expect(refreshCalls(rig)).toHaveLength(1);
  });

  it('adopts the record another window stored after a refused refresh', async () => {
    const rig = createRig();
    storeSession(rig);
    const s = await openWindow(rig);
    const lost = vi.fn();
    s.setOnAuthLost(lost);
    rig.serve(() => {
      storeSession(rig, { refreshToken: 'r-other', accessToken: 'a-other' });
      return { status: 401, json: { error: { code: 'REFRESH_REUSED' } } };
    });
    const record = await s.refreshSession();
    expect(record).toMatchObject({ refreshToken: 'r-other', accessToken: 'a-other' });
    expect(rig.requests).toHaveLength(1);
    expect(lost).not.toHaveBeenCalled();
    expect((await s.getSession())?.accessToken).toBe('a-other');
  });

  it('does not look for another record on ACCOUNT_DISABLED', async () => {
    const rig = createRig();
    storeSession(rig);
    const s = await openWindow(rig);
    rig.serve(() => ({ status: 401, json: { error: { code: 'ACCOUNT_DISABLED' } } }));
    await s.refreshSession().catch(() => {});
    expect(rig.backend.callsTo('secret_get')).toHaveLength(1);
  });

  it('times out after 15,000 ms with one cancel and keeps the session', async () => {
    const rig = createRig();
    storeSession(rig);
    rig.serve(() => new Promise(() => {}));
    const s = await openWindow(rig);
    const attempt = s.refreshSession().catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(14_999);
    expect(rig.backend.callsTo('api_fetch_cancel')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    const failure = await attempt;
    expect(failure).toBeInstanceOf(s.RefreshTimeoutError);
    expect((failure as Error).message).toBe('refresh timeout after 15000ms');
    const cancels = rig.backend.callsTo('api_fetch_cancel');
    expect(cancels).toHaveLength(1);
    expect(cancels[0].args.cancelId).toBe(refreshCalls(rig)[0].cancelId);
    expect(rig.secrets.has('session')).toBe(true);
  });

  it('neither stores nor remembers a renewal that finishes after clearSession', async () => {
    const rig = createRig();
    storeSession(rig);
    let answer: (r: FakeReply) => void = () => {};
    rig.serve(() => new Promise((resolve) => (answer = resolve)));
    const s = await openWindow(rig);
    const attempt = s.refreshSession();
    await flush(20);
    await s.clearSession();
    answer({ json: grant(2) });
    expect(await attempt).toMatchObject({ refreshToken: 'r2' });
    expect(rig.secrets.has('session')).toBe(false);
    expect(await s.getSession()).toBeNull();
  });

  it.each([
    ['a refused token', { status: 401, json: { error: { code: 'REFRESH_REUSED' } } }],
    ['a disabled account', { status: 401, json: { error: { code: 'ACCOUNT_DISABLED' } } }],
    ['a suspended workspace', { status: 403, json: { error: { code: 'TENANT_SUSPENDED' } } }],
  ] as Array<[string, FakeReply]>)(
    'leaves the next account alone when %s answers after it signed in',
    async (_name, reply) => {
      const rig = createRig();
      storeSession(rig);
      let answer: (r: FakeReply) => void = () => {};
      rig.serve(() => new Promise((resolve) => (answer = resolve)));
      const s = await openWindow(rig);
      const calls = { lost: vi.fn(), suspended: vi.fn(), disabled: vi.fn() };
      s.setOnAuthLost(calls.lost);
      s.setOnTenantSuspended(calls.suspended);
      s.setOnAccountDisabled(calls.disabled);
      const attempt = s.refreshSession().catch((e: unknown) => e);
      await vi.waitFor(() => expect(refreshCalls(rig)).toHaveLength(1));
      await s.clearSession();
      await s.saveLoginSession(HOST, { ...loginResult, tokens: grant(7) });
      answer(reply);
      expect(await attempt).toMatchObject({ name: 'SessionEndedError', message: 'oturum sona erdi' });
      for (const fn of Object.values(calls)) expect(fn).not.toHaveBeenCalled();
      expect(JSON.parse(rig.secrets.get('session')!)).toMatchObject({ refreshToken: 'r7', accessToken: 'a7' });
      expect(await s.getAccessToken()).toBe('a7');
    },
  );

  it('keeps renewed tokens in memory when their write fails and renews from them next time', async () => {
    const rig = createRig();
    storeSession(rig);
    rig.backend.handle('secret_set', () => {
      throw 'disk dolu';
    });
    let n = 1;
    rig.serve(() => ({ json: grant(++n) }));
    const s = await openWindow(rig);
    await s.refreshSession();
    await vi.advanceTimersByTimeAsync(4_000);
    expect((await s.getSession())?.accessToken).toBe('a2');
    await s.refreshSession();
    expect(refreshCalls(rig).map((r) => (r.json as { refreshToken: string }).refreshToken)).toEqual(['r1', 'r2']);
  });
});

// A stand-in for the Web Locks API shared by the windows of one test.
function installLocks(): void {
  const tails = new Map<string, Promise<unknown>>();
  const locks = {
    request(name: string, task: () => Promise<unknown>) {
      const prev = tails.get(name) ?? Promise.resolve();
      const run = prev.then(() => task());
      tails.set(
        name,
        run.catch(() => {}),
      );
      return run;
    },
  };
  Object.defineProperty(navigator, 'locks', { value: locks, configurable: true });
}

describe('two windows', () => {
  afterEach(() => {
    Reflect.deleteProperty(navigator, 'locks');
  });

  it('spend the refresh token once when both need a refresh at the same moment', async () => {
    installLocks();
    const secrets = new Map<string, string>();
    const a = createRig({ secrets });
    const b = createRig({ secrets, label: 'settings' });
    storeSession(a);
    const spent = new Set<string>();
    let n = 1;
    const server = (req: { json?: unknown }): FakeReply => {
      const token = (req.json as { refreshToken: string }).refreshToken;
      if (spent.has(token)) return { status: 401, json: { error: { code: 'REFRESH_REUSED' } } };
      spent.add(token);
      return { json: grant(++n) };
    };
    a.serve(server);
    b.serve(server);
    const wa = await openWindow(a);
    const wb = await openWindow(b);
    await wa.getSession();
    await wb.getSession();
    const [ra, rb] = await Promise.all([wa.refreshSession(), wb.refreshSession()]);
    expect(refreshCalls(a).length + refreshCalls(b).length).toBe(1);
    expect(ra.refreshToken).toBe('r2');
    expect(rb.refreshToken).toBe('r2');
    expect(JSON.parse(secrets.get('session')!).refreshToken).toBe('r2');
  });
});
