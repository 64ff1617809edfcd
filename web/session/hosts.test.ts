import { beforeEach, describe, expect, it } from 'vitest';
import { setBackend } from '../platform/native';
import { createTestBackend, type TestBackend } from '../platform/testing/testBackend';
import {
  apiBase,
  cacheOwnerKey,
  clearHostPin,
  healthUrl,
  HostPinError,
  hostFromSlugOrHost,
  parseWorkspace,
  pinLoginTarget,
  pinSessionHost,
  realtimeBase,
  TENANT_DOMAIN,
} from './hosts';

describe('parseWorkspace', () => {
  const cases: Array<[string, string | null, boolean?]> = [
    ['  HTTPS://Acme.Example.com:8443/path?q=1#frag ', 'acme.example.com:8443'],
    ['acme.example.com', 'acme.example.com'],
    ['git+ssh://acme.example.com', 'acme.example.com'],
    ['acme', `acme.${TENANT_DOMAIN}`, true],
    ['ACME', `acme.${TENANT_DOMAIN}`, true],
    // A capital I is an ASCII letter: it must not turn into a dotless ı.
    ['ISTANBUL', `istanbul.${TENANT_DOMAIN}`, true],
    ['Iletisim.Example.COM', 'iletisim.example.com'],
    ['İstanbul', null],
    ['acme_corp', null],
    ['-acme', null],
    ['acme-', null],
    ['şirket', null],
    ['acme.example.com.', null],
    ['acme..example.com', null],
    ['user@acme.example.com', null],
    ['acme example.com', null],
    ['acme.example.com:123456', null],
    ['acme.example.com:', null],
    ['', null],
    ['   ', null],
    ['https://', null],
    ['/acme', null],
    ['10.0.0.1', '10.0.0.1'],
    ['a-b.c-d', 'a-b.c-d'],
  ];
  it.each(cases)('%j gives %j', (input, host, shortcut = false) => {
    const parsed = parseWorkspace(input);
    if (host === null) expect(parsed).toBeNull();
    else expect(parsed).toEqual({ host, shortcut });
  });
});

describe('derived forms', () => {
  it('keeps a dotted value as typed and completes a slug', () => {
    expect(hostFromSlugOrHost('Acme.Example.com')).toBe('Acme.Example.com');
    expect(hostFromSlugOrHost('acme')).toBe(`acme.${TENANT_DOMAIN}`);
  });
  it('builds the URLs by concatenation', () => {
    expect(apiBase('h.example.com:8443')).toBe('https://h.example.com:8443/api/v1');
    expect(realtimeBase('acme')).toBe(`https://acme.${TENANT_DOMAIN}`);
    expect(healthUrl('h.example.com')).toBe('https://h.example.com/api/v1/health');
  });
  it('forms the owner key as host|slug:user', () => {
    expect(cacheOwnerKey('h', 's', 'u')).toBe('h|s:u');
  });
});

describe('pins', () => {
  let backend: TestBackend;
  beforeEach(async () => {
    backend = createTestBackend({
      label: 'main',
      handlers: {
        host_pin_login_target: ({ host }) => host,
        host_pin_session_set: ({ host }) => {
          if (String(host).startsWith('10.')) throw 'adres sabitlenemez';
          return host;
        },
        host_pin_clear: () => {
          throw 'gone';
        },
      },
    });
    setBackend(backend);
    await clearHostPin();
    backend.calls.length = 0;
  });

  it('pins the login target on every call, never for an empty host', async () => {
    await pinLoginTarget('a.example.com');
    await pinLoginTarget('a.example.com');
    await pinLoginTarget('');
    expect(backend.callsTo('host_pin_login_target').map((c) => c.args)).toEqual([
      { host: 'a.example.com' },
      { host: 'a.example.com' },
    ]);
  });

  it('pins a session host once until another host or a clear', async () => {
    await pinSessionHost('a.example.com');
    await pinSessionHost('a.example.com');
    await pinSessionHost('');
    await pinSessionHost('b.example.com');
    await pinSessionHost('a.example.com');
    await clearHostPin(); // its failure is ignored
    await pinSessionHost('a.example.com');
    expect(backend.callsTo('host_pin_session_set').map((c) => c.args.host)).toEqual([
      'a.example.com',
      'b.example.com',
      'a.example.com',
      'a.example.com',
    ]);
  });

  it('pins again after a clear, or a pin of another host, that came while a pin was on its way', async () => {
    for (const meanwhile of [() => clearHostPin(), () => pinSessionHost('b.example.com')]) {
      await clearHostPin();
      let release: () => void = () => {};
      backend.handle('host_pin_session_set', ({ host }) => new Promise((resolve) => (release = () => resolve(host))));
      const pinning = pinSessionHost('a.example.com');
      backend.handle('host_pin_session_set', ({ host }) => host);
      await meanwhile();
      release();
      await pinning;
      backend.calls.length = 0;
      await pinSessionHost('a.example.com');
      expect(backend.callsTo('host_pin_session_set').map((c) => c.args.host)).toEqual(['a.example.com']);
    }
  });

  it('turns a refusal into HostPinError and keeps the remembered host', async () => {
    await pinSessionHost('a.example.com');
    const error = await pinSessionHost('10.0.0.1').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(HostPinError);
    expect(error).toMatchObject({ name: 'HostPinError', host: '10.0.0.1', message: 'adres sabitlenemez' });
    await pinSessionHost('a.example.com');
    expect(backend.callsTo('host_pin_session_set')).toHaveLength(2);
  });
});
