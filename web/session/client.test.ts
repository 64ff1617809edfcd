import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  createRig,
  grant,
  HOST,
  storeSession,
  type FakeReply,
  type FakeRequest,
  type SessionTestRig,
} from './testSupport';

type Modules = typeof import('./client') & typeof import('./session') & typeof import('./scope');

async function openWindow(rig: SessionTestRig): Promise<Modules> {
  vi.resetModules();
  const native = await import('../platform/native');
  native.setBackend(rig.backend);
  return { ...(await import('./session')), ...(await import('./client')), ...(await import('./scope')) };
}

let rig: SessionTestRig;
let w: Modules;
let route: (req: FakeRequest) => FakeReply | Promise<FakeReply>;

beforeEach(async () => {
  localStorage.clear();
  rig = createRig();
  storeSession(rig);
  route = () => ({ json: { ok: true } });
  rig.serve((req) => (req.path === '/auth/refresh' ? { json: grant(2) } : route(req)));
  w = await openWindow(rig);
});

afterEach(() => {
  vi.restoreAllMocks();
});

const apiCalls = () => rig.requests.filter((r) => r.path !== '/auth/refresh');
const refreshes = () => rig.requests.filter((r) => r.path === '/auth/refresh');

describe('apiRequest', () => {
  it('builds the query from present values in order, form-encoded', async () => {
    await w.apiRequest('/directory', { query: { q: undefined, cursor: 'abc', limit: 200 } });
    await w.apiRequest('/me/files', { query: { q: 'iki kelime', flag: true, n: 0 } });
    expect(apiCalls().map((r) => r.url)).toEqual([
      `https://${HOST}/api/v1/directory?cursor=abc&limit=200`,
      `https://${HOST}/api/v1/me/files?q=iki+kelime&flag=true&n=0`,
    ]);
  });

  it('sends client headers, the bearer token, and a content type only with a body', async () => {
    await w.apiRequest('/auth/logout', { method: 'POST' });
    await w.apiRequest('/x', { method: 'POST', body: {} });
    const [bare, withBody] = apiCalls();
    expect(Object.keys(bare.headers)).toEqual(['X-Client-Platform', 'X-Client-Version', 'Authorization']);
    expect(bare.headers).toMatchObject({ 'X-Client-Version': '1.5.0', Authorization: 'Bearer a1' });
    expect(bare.body).toBeUndefined();
    expect(withBody.headers['Content-Type']).toBe('application/json');
    expect(withBody.body).toBe('{}');
    expect(withBody.followRedirects).toBe(true);
    expect(rig.backend.callsTo('host_pin_session_set').map((c) => c.args.host)).toEqual([HOST]);
  });

  it.each([
    ['MacIntel', 'macos'],
    ['Linux x86_64', 'linux'],
    ['Win32', 'windows'],
  ])('announces platform %j as %j', (platform, expected) => {
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue(platform);
    expect(w.clientPlatform()).toBe(expected);
    expect(w.clientHeaders()['X-Client-Platform']).toBe(expected);
  });

  it.each<[string, FakeReply]>([
    ['204', { status: 204 }],
    ['200 with an empty body', { status: 200, text: '' }],
  ])('resolves nothing for %s', async (_, reply) => {
    route = () => reply;
    expect(await w.apiRequest('/x', { method: 'DELETE' })).toBeUndefined();
  });

  it('renews once on 401 and repeats the request', async () => {
    let n = 0;
    route = () => (n++ === 0 ? { status: 401, json: { error: { code: 'TOKEN_EXPIRED' } } } : { json: { v: 1 } });
    expect(await w.apiRequest('/me')).toEqual({ v: 1 });
    expect(refreshes()).toHaveLength(1);
    expect(apiCalls().map((r) => r.headers.Authorization)).toEqual(['Bearer a1', 'Bearer a2']);
  });

  it('gives the second 401 as ApiError after one refresh', async () => {
    route = () => ({ status: 401, json: { error: { code: 'TOKEN_EXPIRED', message: 'süresi doldu' } } });
    const error = await w.apiRequest('/me').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(w.ApiError);
    expect(error).toMatchObject({ status: 401, code: 'TOKEN_EXPIRED', message: 'süresi doldu' });
    expect(refreshes()).toHaveLength(1);
    expect(apiCalls()).toHaveLength(2);
  });

  it('joins the 401s of concurrent requests into one refresh', async () => {
    route = (req) => (req.headers.Authorization === 'Bearer a1' ? { status: 401, text: '' } : { json: { ok: 1 } });
    const results = await Promise.all(Array.from({ length: 5 }, () => w.apiRequest('/me')));
    expect(results).toEqual(Array(5).fill({ ok: 1 }));
    expect(refreshes()).toHaveLength(1);
  });

  it('fails with the refresh failure when the renewal fails', async () => {
    rig.serve((req) => (req.path === '/auth/refresh' ? { status: 500, text: '' } : { status: 401, text: '' }));
    await expect(w.apiRequest('/me')).rejects.toThrow('refresh 500');
  });

  it.each<[string, FakeReply, Record<string, unknown>]>([
    [
      'an HTML 500',
      { status: 500, statusText: 'Internal Server Error', text: '<html>oops</html>' },
      { status: 500, code: 'UNKNOWN', message: 'Internal Server Error', retryable: false, details: undefined },
    ],
    [
      'a 429 envelope',
      {
        status: 429,
        json: { error: { code: 'RATE_LIMITED', message: 'yavaş', retryable: true, details: { retryAfter: 120 } } },
      },
      { status: 429, code: 'RATE_LIMITED', message: 'yavaş', retryable: true, details: { retryAfter: 120 } },
    ],
    [
      'an envelope with nulls',
      { status: 400, statusText: 'Bad Request', json: { error: { code: null, message: null, retryable: null } } },
      { status: 400, code: 'UNKNOWN', message: 'Bad Request', retryable: false },
    ],
    [
      'JSON without error',
      { status: 404, statusText: 'Not Found', json: { ok: false } },
      { status: 404, code: 'UNKNOWN', message: 'Not Found' },
    ],
  ])('turns %s into ApiError', async (_, reply, expected) => {
    route = () => reply;
    const error = await w.apiRequest('/x').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(w.ApiError);
    expect(error).toMatchObject({ name: 'ApiError', ...expected });
  });

  it('fails with NO_SESSION without a session', async () => {
    rig.secrets.clear();
    const fresh = await openWindow(rig);
    await expect(fresh.apiRequest('/me')).rejects.toMatchObject({ name: 'AuthLostError', code: 'NO_SESSION' });
    expect(rig.requests).toHaveLength(0);
  });

  it('sends nothing when the session pin is refused', async () => {
    rig.backend.handle('host_pin_session_set', () => {
      throw 'desteklenmeyen adres';
    });
    await expect(w.apiRequest('/me')).rejects.toMatchObject({ name: 'HostPinError', host: HOST });
    expect(rig.requests).toHaveLength(0);
  });

  it('passes the native failure text through', async () => {
    rig.backend.handle('api_fetch', () => {
      throw 'bağlantı zaman aşımı';
    });
    await expect(w.apiRequest('/me')).rejects.toBe('bağlantı zaman aşımı');
  });

  it('sends without Authorization when no token can be had', async () => {
    storeSession(rig, { accessExpiresAt: Date.now() });
    rig.serve((req) =>
      req.path === '/auth/refresh' ? { status: 401, json: { error: { code: 'REVOKED' } } } : { json: {} },
    );
    const fresh = await openWindow(rig);
    await fresh.apiRequest('/me');
    expect(rig.requests.at(-1)!.path).toBe('/me');
    expect(rig.requests.at(-1)!.headers).not.toHaveProperty('Authorization');
  });
});

describe('a request of an ended session', () => {
  it.each([
    ['a sign-out', (m: Modules) => m.endSessionScope()],
    ['a cleared session', (m: Modules) => m.clearSession()],
  ])('is cancelled by %s and its late answer rejects', async (_name, end) => {
    let release: () => void = () => {};
    route = () => new Promise((resolve) => (release = () => resolve({ json: { user: { userId: 'late' } } })));
    const pending = w.apiRequest('/me');
    await vi.waitFor(() => expect(apiCalls()).toHaveLength(1));
    await end(w);
    release();
    await expect(pending).rejects.toMatchObject({ name: 'SessionEndedError', message: 'oturum sona erdi' });
    expect(rig.backend.callsTo('api_fetch_cancel').map((c) => c.args.cancelId)).toEqual([apiCalls()[0].cancelId]);
    // What is sent afterwards belongs to the next session and is answered.
    storeSession(rig);
    route = () => ({ json: { ok: true } });
    await expect(w.apiRequest('/me')).resolves.toEqual({ ok: true });
  });

  // The refresh is held until the next account has signed in, then answers for the old one.
  it.each([
    ['renews a near expiry before sending', { accessExpiresAt: Date.now() + 1_000 }, () => ({ json: { ok: 1 } })],
    ['renews after a 401', {}, () => ({ status: 401, json: { error: { code: 'TOKEN_EXPIRED' } } })],
  ] as Array<[string, Record<string, unknown>, () => FakeReply]>)(
    'is not sent for the next account when it %s',
    async (_name, stored, reply) => {
      storeSession(rig, stored);
      w = await openWindow(rig);
      let answer: () => void = () => {};
      rig.serve((req) => {
        if (req.path !== '/auth/refresh') return reply();
        return new Promise((resolve) => (answer = () => resolve({ json: grant(2) })));
      });
      const sentBefore = apiCalls().length;
      const pending = w.apiRequest('/me');
      await vi.waitFor(() => expect(refreshes()).toHaveLength(1));
      w.leaveSession();
      storeSession(rig, { refreshToken: 'r9', accessToken: 'a9' });
      answer();
      await expect(pending).rejects.toMatchObject({ name: 'SessionEndedError', message: 'oturum sona erdi' });
      expect(
        apiCalls()
          .slice(sentBefore)
          .map((r) => r.headers.Authorization),
      ).not.toContain('Bearer a9');
      expect(apiCalls().length - sentBefore).toBeLessThanOrEqual(1);
    },
  );

  it('fetchBlob rejects an answer that comes after the end as well', async () => {
    let release: () => void = () => {};
    route = () => new Promise((resolve) => (release = () => resolve({ bytes: new Uint8Array([1]) })));
    const pending = w.fetchBlob('/files/f1/thumbnail');
    await vi.waitFor(() => expect(apiCalls()).toHaveLength(1));
    w.endSessionScope();
    release();
    await expect(pending).rejects.toBeInstanceOf(w.SessionEndedError);
  });
});

describe('file helpers', () => {
  it('fetchBlob types the blob, pins nothing and does not retry a 401', async () => {
    route = () => ({ bytes: new Uint8Array([1, 2, 3]), headers: [['Content-Type', 'image/png']] });
    const blob = await w.fetchBlob('/files/f1/thumbnail');
    expect(blob.type).toBe('image/png');
    expect(blob.size).toBe(3);
    expect(rig.backend.callsTo('host_pin_session_set')).toHaveLength(0);
    expect(apiCalls()[0].headers).toMatchObject({ Authorization: 'Bearer a1', 'X-Client-Version': '1.5.0' });
    route = () => ({ status: 401, text: '' });
    await expect(w.fetchBlob('/files/f1/thumbnail')).rejects.toMatchObject({ status: 401 });
    expect(refreshes()).toHaveLength(0);
  });

  it('fileDownloadRequest names the URL and headers without sending anything', async () => {
    expect(await w.fileDownloadRequest('f/1')).toEqual({
      url: `https://${HOST}/api/v1/files/f%2F1/download`,
      headers: { 'X-Client-Platform': w.clientPlatform(), 'X-Client-Version': '1.5.0', Authorization: 'Bearer a1' },
    });
    expect(rig.requests).toHaveLength(0);
  });

  it('uploadToPresignedUrl reports whole percentages of its own transfer, then 100', async () => {
    const seen: number[] = [];
    let status = 200;
    rig.backend.handle('upload_to_url', async (_, raw) => {
      const id = raw!.headers['x-up-id'];
      const emit = (payload: unknown) => rig.backend.bus.emitNative('upload:progress', payload);
      emit({ id, loaded: 50, total: 100 });
      emit({ id: 'other', loaded: 10, total: 100 });
      emit({ id, loaded: 5, total: 0 });
      emit({ id, loaded: 100, total: 100 });
      await new Promise((r) => setTimeout(r, 0));
      return status;
    });
    const file = new Blob([new Uint8Array([9, 8, 7])]);
    await w.uploadToPresignedUrl('https://files.store.test/u?sig=1', { 'x-amz-acl': 'private' }, file, (p) =>
      seen.push(p),
    );
    expect(seen).toEqual([50, 99, 100]);
    const [call] = rig.backend.callsTo('upload_to_url');
    rig.backend.bus.emitNative('upload:progress', { id: call.raw!.headers['x-up-id'], loaded: 1, total: 2 });
    await new Promise((r) => setTimeout(r, 0));
    expect(seen).toEqual([50, 99, 100]);
    expect([...call.raw!.body]).toEqual([9, 8, 7]);
    expect(call.raw!.headers).toMatchObject({
      'x-up-url': 'https://files.store.test/u?sig=1',
      'x-up-method': 'PUT',
      'x-up-headers': '{"x-amz-acl":"private"}',
    });
    status = 403;
    seen.length = 0;
    await expect(w.uploadToPresignedUrl('https://files.store.test/u', {}, file, (p) => seen.push(p))).rejects.toThrow(
      'upload 403',
    );
    expect(seen).not.toContain(100);
  });
});
