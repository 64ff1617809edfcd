import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createRig, flush, storeSession, type SessionTestRig } from './testSupport';

let rig: SessionTestRig;
let m: typeof import('./signout') & typeof import('./session');
const events: Array<{ event: string; payload: unknown }> = [];

beforeEach(async () => {
  localStorage.clear();
  events.length = 0;
  rig = createRig();
  storeSession(rig);
  for (const cmd of ['msgdb_wipe', 'media_cache_wipe']) rig.backend.handle(cmd, () => null);
  rig.backend.handle('plugin:window|get_all_windows', () => ['login', 'main']);
  rig.backend.bus.subscribe('observer', 'auth:changed', (payload) => events.push({ event: 'auth:changed', payload }));
  rig.serve((req) =>
    req.path === '/auth/logout' ? { status: 204 } : { status: 401, json: { error: { code: 'SESSION_REVOKED' } } },
  );
  vi.resetModules();
  (await import('../platform/native')).setBackend(rig.backend);
  m = { ...(await import('./signout')), ...(await import('./session')) };
  localStorage.setItem('varnela.lastWorkspace', 'acme.varnela.test');
  localStorage.setItem('varnela.deviceId', 'dev-1');
  localStorage.setItem('varnela.profile', '{}');
});

const commands = () => rig.backend.calls.map((c) => c.cmd);

describe('sign-out', () => {
  it('tells the server, wipes the device, then hands over to the login window', async () => {
    const stopRealtime = vi.fn();
    await m.logout({ stopRealtime });
    expect(rig.requests.map((r) => r.path)).toEqual(['/auth/logout']);
    expect(stopRealtime).toHaveBeenCalledTimes(1);
    expect(rig.secrets.has('session')).toBe(false);
    expect(commands()).toEqual(
      expect.arrayContaining(['secret_delete', 'host_pin_clear', 'msgdb_wipe', 'media_cache_wipe']),
    );
    expect(localStorage.getItem('varnela.profile')).toBeNull();
    expect(localStorage.getItem('varnela.lastWorkspace')).toBe('acme.varnela.test');
    expect(localStorage.getItem('varnela.deviceId')).toBe('dev-1');
    await flush();
    expect(events).toEqual([{ event: 'auth:changed', payload: { authed: false } }]);
    const shown = rig.backend.callsTo('plugin:window|show').map((c) => c.args.label);
    const hidden = rig.backend.callsTo('plugin:window|hide').map((c) => c.args.label);
    expect([shown, hidden]).toEqual([['login'], ['main']]);
  });

  it('still signs out when the server cannot be told and the caches refuse', async () => {
    rig.backend.handle('api_fetch', () => {
      throw 'bağlantı yok';
    });
    rig.backend.handle('msgdb_wipe', () => {
      throw 'kilitli';
    });
    await m.logout();
    expect(rig.secrets.has('session')).toBe(false);
    expect(commands()).toContain('media_cache_wipe');
  });

  it('a lost session signs out without asking the server', async () => {
    m.installSessionCallbacks();
    await expect(m.refreshSession()).rejects.toMatchObject({ name: 'AuthLostError', code: 'SESSION_REVOKED' });
    await vi.waitFor(() => expect(rig.backend.callsTo('plugin:window|hide')).toHaveLength(1));
    expect(rig.requests.map((r) => r.path)).toEqual(['/auth/refresh']);
  });

  it.each([
    ['suspended', 403, 'TENANT_SUSPENDED', true],
    ['disabled', 401, 'ACCOUNT_DISABLED', false],
  ])('a %s workspace or account shows its state; only the disabled one wipes', async (state, status, code, kept) => {
    const showBlockedState = vi.fn();
    m.installSessionCallbacks({ showBlockedState });
    rig.serve(() => ({ status, json: { error: { code } } }));
    await expect(m.refreshSession()).rejects.toThrow(code);
    await vi.waitFor(() => expect(showBlockedState).toHaveBeenCalledWith(state));
    await flush(30);
    expect(rig.secrets.has('session')).toBe(kept);
    expect(rig.backend.callsTo('plugin:window|hide')).toHaveLength(0);
  });
});
