import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../../i18n';
import { setBackend } from '../../platform/native';
import { ThemeProvider } from '../../ui/theme';
import { TENANT_DOMAIN, clearSession } from '../../session';
import {
  createRig,
  flush,
  grant,
  storeSession,
  type FakeReply,
  type FakeRequest,
  type SessionTestRig,
} from '../../session/testSupport';
import { LoginWindow } from './LoginWindow';
import { listenersRegistered } from '../../platform/testing/settle';

const HOST = 'acme.example.com';

const loginResult = {
  user: { userId: 'u-1', email: 'ali@acme.test', name: 'Ali' },
  tenant: { slug: 'acme', name: 'Acme', policies: { passwordResetMode: 'self' } },
  settings: {},
  kvkk: {},
  tokens: grant(1),
};

const docs = [
  {
    kind: 'kullanim_kosullari',
    version: 2,
    requirement: 'accept',
    source: 'tenant',
    title: '',
    content: '# Koşullar\nMetin',
  },
  {
    kind: 'aydinlatma',
    version: 3,
    requirement: 'acknowledge',
    source: 'default',
    title: '',
    content: 'Aydınlatma **metni**',
  },
  { kind: 'acik_riza', version: 1, requirement: 'optional_consent', source: 'tenant', title: '', content: '' },
];

let rig: SessionTestRig;
const emitted: Array<{ event: string; payload: unknown; source: string }> = [];
let routes: Record<string, (req: FakeRequest) => FakeReply | Promise<FakeReply>>;

beforeAll(async () => {
  localStorage.setItem('varnela.settings', JSON.stringify({ language: 'tr' }));
  await initI18n();
});

beforeEach(async () => {
  localStorage.clear();
  localStorage.setItem('varnela.settings', JSON.stringify({ language: 'tr' }));
  rig = createRig({ label: 'login' });
  rig.backend.handle('plugin:window|get_all_windows', () => ['login', 'main']);
  routes = {};
  rig.serve((req) => {
    const route = routes[`${req.method} ${req.path}`];
    return route ? route(req) : { status: 404, json: { error: { code: 'NOT_FOUND' } } };
  });
  setBackend(rig.backend);
  await clearSession();
  rig.backend.calls.length = 0;
  emitted.length = 0;
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const windowCalls = (cmd: string) => rig.backend.callsTo(`plugin:window|${cmd}`).map((c) => c.args.label);
function record(event: string) {
  rig.backend.bus.subscribe('observer', event, (payload, source) => emitted.push({ event, payload, source }));
}

/** The main window's page taking sign-out requests: `wipe` runs, then the request is answered with its id. */
function mainAnswersSignOut(wipe: () => void = () => rig.secrets.delete('session')) {
  rig.backend.bus.subscribe('main', 'auth:invite-logout', (payload) => {
    wipe();
    rig.backend.bus.publish('auth:wiped', { ok: true, id: (payload as { id: string }).id }, 'main', null);
  });
}

async function mount() {
  render(
    <ThemeProvider variant="dialog">
      <LoginWindow />
    </ThemeProvider>,
  );
  await listenersRegistered();
}

const step = () => document.querySelector('[data-window="login"]')!.getAttribute('data-step');
const button = (name: string | RegExp) => screen.getByRole('button', { name });
const type = (el: HTMLElement, value: string) => fireEvent.change(el, { target: { value } });

async function toLoginStep(workspace = HOST) {
  await mount();
  type(screen.getByPlaceholderText('calisma-alani'), workspace);
  fireEvent.click(button('Devam et'));
}

async function signIn(email = 'ali@acme.test', password = 'Parola123') {
  type(screen.getByLabelText('Kurumsal e-posta'), email);
  type(screen.getByLabelText('Şifre'), password);
  await act(async () => {
    fireEvent.click(button('Giriş yap'));
  });
}

describe('workspace step', () => {
  it('completes a single label with the tenant domain, lower-cased with ASCII rules', async () => {
    await mount();
    expect(screen.getByTestId('tenant-suffix').textContent).toBe(`.${TENANT_DOMAIN}`);
    const input = screen.getByPlaceholderText('calisma-alani');
    type(input, 'I');
    expect(button('Devam et')).toHaveProperty('disabled', true);
    type(input, '  ISTANBUL ');
    fireEvent.click(button('Devam et'));
    expect(step()).toBe('login');
    expect(screen.getByTestId('login-host').textContent).toBe(`istanbul.${TENANT_DOMAIN}`);
  });

  it('drops a scheme and a path and keeps the port', async () => {
    await toLoginStep('https://Acme.Example.com:8443/giris?x=1');
    expect(screen.getByTestId('login-host').textContent).toBe('acme.example.com:8443');
  });

  it('offers the last workspace', async () => {
    localStorage.setItem('varnela.lastWorkspace', HOST);
    await mount();
    fireEvent.click(screen.getByText(HOST));
    expect(step()).toBe('login');
    expect(screen.getByTestId('login-host').textContent).toBe(HOST);
  });
});

describe('sign-in', () => {
  it('stores the session, announces it, shows main and hides itself', async () => {
    record('auth:changed');
    routes['POST /auth/login'] = () => ({ json: loginResult });
    await toLoginStep();
    await signIn(' ali@acme.test ');
    const [login] = rig.requests;
    expect(login.url).toBe(`https://${HOST}/api/v1/auth/login`);
    expect(login.json).toMatchObject({
      email: 'ali@acme.test',
      password: 'Parola123',
      device: { deviceName: 'Varnela Masaüstü' },
    });
    expect(rig.backend.callsTo('host_pin_login_target')[0].args).toEqual({ host: HOST });
    expect(JSON.parse(rig.secrets.get('session')!)).toMatchObject({ host: HOST, slug: 'acme', accessToken: 'a1' });
    expect(localStorage.getItem('varnela.lastWorkspace')).toBe(HOST);
    await waitFor(() => expect(windowCalls('hide')).toContain('login'));
    expect(windowCalls('show')).toContain('main');
    expect(emitted).toContainEqual({ event: 'auth:changed', payload: { authed: true }, source: 'login' });
    expect((screen.getByLabelText('Şifre') as HTMLInputElement).value).toBe('');
  });

  it.each<[string, FakeReply | 'network', string]>([
    [
      'wrong password',
      { status: 401, json: { error: { code: 'INVALID_CREDENTIALS' } } },
      'E-posta veya şifre eşleşmedi · Yeniden deneyin',
    ],
    [
      'rate limit',
      { status: 429, json: { error: { code: 'RATE_LIMITED', details: { retryAfter: 61 } } } },
      'Çok fazla deneme · 2 dk sonra yeniden deneyin',
    ],
    [
      'suspended workspace',
      { status: 403, json: { error: { code: 'TENANT_SUSPENDED' } } },
      'Çalışma alanı geçici olarak duraklatıldı',
    ],
    ['server error', { status: 500, text: '<html>' }, 'Sunucu hatası · Kısa süre sonra yeniden deneyin'],
    ['no connection', 'network', 'Sunucuya ulaşılamadı · Bağlantınızı denetleyin'],
  ])('shows %s', async (_, reply, text) => {
    routes['POST /auth/login'] = () => {
      if (reply === 'network') throw 'bağlantı kurulamadı';
      return reply;
    };
    await toLoginStep();
    await signIn();
    expect(screen.getByRole('alert').textContent).toBe(text);
    expect(rig.secrets.has('session')).toBe(false);
    expect(button('Giriş yap')).toHaveProperty('disabled', false);
  });

  it('shows the unsupported-address text when the host is refused', async () => {
    rig.backend.handle('host_pin_login_target', () => {
      throw 'IP adresi sabitlenemez';
    });
    await toLoginStep('10.0.0.1');
    await signIn();
    expect(screen.getByRole('alert').textContent).toBe(
      `Sunucu adresi desteklenmiyor · Alan adı girin (calisma-alani.${TENANT_DOMAIN})`,
    );
    expect(rig.requests).toHaveLength(0);
  });

  describe('while another account is signed in on this device', () => {
    beforeEach(() => {
      storeSession(rig, { accessToken: 'a-stored', refreshToken: 'r-stored' });
      record('auth:invite-logout');
      record('auth:changed');
      routes['POST /auth/login'] = () => ({ json: loginResult });
    });
    const stored = () => JSON.parse(rig.secrets.get('session') ?? 'null')?.accessToken;

    it('signs the stored one out through the main window first, then stores the new one', async () => {
      const order: string[] = [];
      mainAnswersSignOut(() => {
        order.push(`wiped while ${stored()} was stored`);
        rig.secrets.delete('session');
      });
      await toLoginStep();
      await signIn();
      await waitFor(() => expect(stored()).toBe('a1'));
      expect(order).toEqual(['wiped while a-stored was stored']);
      const events = emitted.map((e) => e.event);
      expect(events.indexOf('auth:invite-logout')).toBeLessThan(events.indexOf('auth:changed'));
    });

    it('stores nothing, signs the new session out on the server and says so when the sign-out gets no answer', async () => {
      vi.useFakeTimers();
      routes['POST /auth/logout'] = () => ({ status: 204 });
      await toLoginStep();
      await signIn();
      await act(async () => void (await vi.advanceTimersByTimeAsync(6_000)));
      expect(screen.getByRole('alert').textContent).toBe('Oturum kapatılamadı · Yeniden deneyin');
      expect(stored()).toBe('a-stored');
      expect(emitted.filter((e) => e.event === 'auth:changed')).toEqual([]);
      // The session the server made for the new account is not left behind unused.
      const logouts = rig.requests.filter((r) => r.path === '/auth/logout');
      expect(logouts.map((r) => [r.url, r.headers.Authorization])).toEqual([
        [`https://${HOST}/api/v1/auth/logout`, 'Bearer a1'],
      ]);
    });
  });

  it('hides itself at start when a session is stored', async () => {
    storeSession(rig);
    await mount();
    await waitFor(() => expect(windowCalls('hide')).toEqual(['login']));
  });

  // The shell keeps login hidden at start when a session file is there; one that does not open
  // leaves the user here.
  it('shows itself at start when no session can be read', async () => {
    await mount();
    await waitFor(() => expect(windowCalls('show')).toEqual(['login']));
    expect(windowCalls('hide')).toEqual([]);
  });
});

describe('accessible names', () => {
  it('the window has its main landmark, and the password reveal is a named toggle', async () => {
    await toLoginStep();
    expect(screen.getByRole('main').contains(screen.getByLabelText('Şifre'))).toBe(true);
    const reveal = button('Şifreyi göster');
    expect(reveal.getAttribute('aria-pressed')).toBe('false');
    fireEvent.click(reveal);
    expect(reveal.getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByLabelText('Şifre').getAttribute('type')).toBe('text');
  });
});

describe('password reset', () => {
  async function toResetEmail() {
    await toLoginStep();
    type(screen.getByLabelText('Kurumsal e-posta'), 'ali@acme.test');
    fireEvent.click(button('Şifremi unuttum'));
    expect(step()).toBe('reset-email');
    expect((screen.getByLabelText('Kurumsal e-posta') as HTMLInputElement).value).toBe('ali@acme.test');
  }
  const send = async () => {
    await act(async () => {
      fireEvent.click(button('Kod gönder'));
    });
  };

  it.each<[string, FakeReply | 'network', string, string | null]>([
    ['accepted', { status: 204 }, 'reset-code', null],
    ['unknown address', { status: 404, json: { error: { code: 'USER_NOT_FOUND' } } }, 'reset-code', null],
    ['admin-only workspace', { status: 403, json: { error: { code: 'RESET_ADMIN_MODE' } } }, 'reset-admin', null],
    ['no connection', 'network', 'reset-email', 'Sunucuya ulaşılamadı · Bağlantınızı denetleyin'],
  ])('a request %s leads to %s', async (_, reply, next, text) => {
    routes['POST /auth/reset/request'] = () => {
      if (reply === 'network') throw 'bağlantı kurulamadı';
      return reply;
    };
    await toResetEmail();
    await send();
    expect(step()).toBe(next);
    if (text) expect(screen.getByRole('alert').textContent).toBe(text);
  });

  it('verifies a six-digit code, then shows a failed update as a failure and a good one as done', async () => {
    routes['POST /auth/reset/request'] = () => ({ status: 204 });
    routes['POST /auth/reset/verify'] = (req) =>
      (req.json as { code: string }).code === '123456'
        ? { json: { resetTicket: 'tk-1' } }
        : { status: 400, json: { error: { code: 'CODE_INVALID' } } };
    let completes = 0;
    routes['POST /auth/reset/complete'] = () =>
      completes++ === 0 ? { status: 400, json: { error: { code: 'RESET_TICKET_EXPIRED' } } } : { status: 204 };
    await toResetEmail();
    await send();
    const code = screen.getByLabelText('Kodu girin') as HTMLInputElement;
    type(code, '12 a34-5');
    expect(code.value).toBe('12345');
    expect(button('Doğrula')).toHaveProperty('disabled', true);
    type(code, '1234567');
    expect(code.value).toBe('123456');
    type(code, '654321');
    await act(async () => {
      fireEvent.click(button('Doğrula'));
    });
    expect(screen.getByRole('alert').textContent).toBe('Kod doğrulanamadı · Yeniden deneyin');
    type(code, '123456');
    expect(screen.queryByRole('alert')).toBeNull();
    await act(async () => {
      fireEvent.click(button('Doğrula'));
    });
    expect(step()).toBe('reset-new');
    const field = screen.getByPlaceholderText('Yeni şifre');
    type(field, 'abcdefg1');
    expect(screen.getByText('Orta')).toBeTruthy();
    expect(button('Şifreyi güncelle')).toHaveProperty('disabled', true);
    type(field, 'Abcdefg1');
    expect(screen.getByText('Güçlü')).toBeTruthy();
    await act(async () => {
      fireEvent.click(button('Şifreyi güncelle'));
    });
    expect(step()).toBe('reset-new');
    expect(screen.getByRole('alert').textContent).toBe('Şifre güncellenemedi · Yeniden deneyin');
    await act(async () => {
      fireEvent.click(button('Şifreyi güncelle'));
    });
    expect(step()).toBe('reset-done');
    const complete = rig.requests.filter((r) => r.path === '/auth/reset/complete').at(-1)!;
    expect(complete.json).toEqual({ resetTicket: 'tk-1', newPassword: 'Abcdefg1' });
  });

  it.each([
    ['a code sent', 'reset-email', 'login', false],
    ['a code checked', 'reset-code', 'reset-email', true],
  ])('%s after the user went back leaves the step they went to', async (_name, from, back, checking) => {
    let answer: () => void = () => {};
    const held = (reply: FakeReply) => new Promise<FakeReply>((r) => (answer = () => r(reply)));
    routes['POST /auth/reset/request'] = () => (checking ? { status: 204 } : held({ status: 204 }));
    routes['POST /auth/reset/verify'] = () => held({ json: { resetTicket: 'tk-1' } });
    await toResetEmail();
    await send();
    if (checking) {
      type(screen.getByLabelText('Kodu girin'), '123456');
      await act(async () => {
        fireEvent.click(button('Doğrula'));
      });
    }
    expect(step()).toBe(from);
    fireEvent.click(button('Geri'));
    expect(step()).toBe(back);
    await act(async () => answer());
    await act(() => flush(20));
    expect(step()).toBe(back);
  });

  it('offers the resend only after 60 s and restarts the countdown', async () => {
    vi.useFakeTimers();
    routes['POST /auth/reset/request'] = () => ({ status: 204 });
    await toResetEmail();
    await send();
    expect(screen.getByText('Kodu yeniden gönder · 60 sn')).toBeTruthy();
    for (let i = 0; i < 59; i++) await act(async () => void vi.advanceTimersByTime(1000));
    expect(screen.getByText('Kodu yeniden gönder · 1 sn')).toBeTruthy();
    await act(async () => void vi.advanceTimersByTime(1000));
    await act(async () => {
      fireEvent.click(button('Kodu yeniden gönder'));
    });
    expect(screen.getByText('Kodu yeniden gönder · 60 sn')).toBeTruthy();
    expect(rig.requests.filter((r) => r.path === '/auth/reset/request')).toHaveLength(2);
  });
});

describe('invitation', () => {
  const INVITE_HOST = 'beta.example.com';
  beforeEach(() => {
    routes['GET /invites/tok%2F1'] = () => ({
      json: { tenantName: 'Beta Ltd.', invitee: { name: 'Yeni', email: 'yeni@beta.test' } },
    });
    routes['GET /kvkk/texts'] = () => ({ json: docs });
    routes['POST /invites/tok%2F1/complete'] = () => ({
      json: { ...loginResult, tenant: { slug: 'beta', name: 'Beta Ltd.' } },
    });
  });

  async function openInvite(source = 'main', slug = INVITE_HOST) {
    await mount();
    await act(async () => {
      rig.backend.bus.publish('deep-link:invite', { slug, token: 'tok/1' }, source, null);
    });
    await act(async () => {});
  }

  it('says once it takes invitation links, tells main it took each, and takes one sent again once', async () => {
    record('invite:ready');
    record('invite:taken');
    await mount();
    await waitFor(() => expect(emitted.map((e) => e.event)).toEqual(['invite:ready']));
    const link = { slug: INVITE_HOST, token: 'tok/1', id: 'l1' };
    await act(async () => rig.backend.bus.publish('deep-link:invite', link, 'main', null));
    await act(async () => {});
    expect(step()).toBe('invite');
    // The user goes on; the same link sent again (it crossed the word) does not open it anew.
    await act(async () => {
      fireEvent.click(button('Şifremi oluştur'));
    });
    const before = step();
    await act(async () => rig.backend.bus.publish('deep-link:invite', link, 'main', null));
    await act(async () => {});
    expect(step()).toBe(before);
    expect(emitted.filter((e) => e.event === 'invite:taken').map((e) => e.payload)).toEqual([
      { id: 'l1' },
      { id: 'l1' },
    ]);
  });

  it('ignores an invitation link that does not come from the main window', async () => {
    await openInvite('settings');
    expect(step()).toBe('tenant');
  });

  it('refuses a workspace that is not a host without asking anyone', async () => {
    await openInvite('main', 'evil.example.com/../x');
    expect(screen.getByText('Davet bağlantısı geçersiz')).toBeTruthy();
    expect(rig.requests).toHaveLength(0);
  });

  it('creates the account with the privacy version and the consents', async () => {
    await openInvite();
    expect(step()).toBe('invite');
    expect(windowCalls('show')).toContain('login');
    expect(screen.getByText('Merhaba Yeni')).toBeTruthy();
    expect(screen.getByTestId('invite-host').textContent).toContain(INVITE_HOST);
    await act(async () => {
      fireEvent.click(button('Şifremi oluştur'));
    });
    type(screen.getByPlaceholderText('Yeni şifre'), 'Abcdefg1');
    const create = () => button('Hesabı oluştur ve giriş yap');
    expect(create()).toHaveProperty('disabled', true);
    fireEvent.click(button('Okudum ve anladım'));
    fireEvent.click(screen.getByRole('checkbox', { name: /Kullanım Koşulları’nı/ }));
    expect(create()).toHaveProperty('disabled', false);
    fireEvent.click(screen.getByRole('checkbox', { name: /açık rıza veriyorum/ }));
    await act(async () => {
      fireEvent.click(create());
    });
    const complete = rig.requests.find((r) => r.path === '/invites/tok%2F1/complete')!;
    expect(complete.json).toMatchObject({
      password: 'Abcdefg1',
      kvkkVersion: 3,
      consents: [
        { kind: 'kullanim_kosullari', version: 2, source: 'tenant' },
        { kind: 'acik_riza', version: 1, source: 'tenant' },
      ],
    });
    expect(JSON.parse(rig.secrets.get('session')!)).toMatchObject({ host: INVITE_HOST, slug: 'beta' });
    await waitFor(() => expect(windowCalls('hide')).toContain('login'));
    expect(step()).toBe('login');
  });

  it('clears the ticks and reloads the documents when they went stale', async () => {
    routes['POST /invites/tok%2F1/complete'] = () => ({ status: 409, json: { error: { code: 'KVKK_VERSION_STALE' } } });
    await openInvite();
    await act(async () => {
      fireEvent.click(button('Şifremi oluştur'));
    });
    type(screen.getByPlaceholderText('Yeni şifre'), 'Abcdefg1');
    fireEvent.click(button('Okudum ve anladım'));
    fireEvent.click(screen.getByRole('checkbox', { name: /Kullanım Koşulları’nı/ }));
    await act(async () => {
      fireEvent.click(button('Hesabı oluştur ve giriş yap'));
    });
    expect(screen.getByRole('alert').textContent).toBe('Hukuki metin güncellendi · Yeni sürümü okuyup onaylayın');
    expect(rig.requests.filter((r) => r.path === '/kvkk/texts')).toHaveLength(2);
    expect(button('Okudum ve anladım')).toBeTruthy();
    expect(button('Hesabı oluştur ve giriş yap')).toHaveProperty('disabled', true);
  });

  it.each([
    ['INVITE_USED', 'Bu davet zaten kullanılmış', 'login'],
    ['INVITE_EXPIRED', 'Davetin süresi dolmuş', 'tenant'],
    ['NOT_FOUND', 'Davet bağlantısı geçersiz', 'tenant'],
  ])('shows the card of %s and leaves to %s', async (code, title, next) => {
    routes['GET /invites/tok%2F1'] = () => ({ status: 410, json: { error: { code } } });
    await openInvite();
    expect(screen.getByText(title)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /Giriş yap|Girişe dön/ }));
    expect(step()).toBe(next);
  });

  describe('with a sign-in on this device', () => {
    beforeEach(() => {
      storeSession(rig, { host: 'acme.example.com' });
      localStorage.setItem(
        'varnela.profile',
        JSON.stringify({
          host: 'acme.example.com',
          user: { userId: 'u-ali', email: 'ali@acme.test' },
          tenant: { slug: 'acme', name: 'Acme' },
          settings: {},
          kvkk: {},
        }),
      );
    });

    it('names the other workspace and signs out only when the user confirms', async () => {
      record('auth:invite-logout');
      await openInvite();
      const notice = screen.getByTestId('active-notice').textContent!;
      expect(notice).toContain('ali@acme.test');
      expect(notice).toContain('(Acme çalışma alanı)');
      expect(screen.getByTestId('invite-host').textContent).toContain(INVITE_HOST);
      expect(emitted.filter((e) => e.event === 'auth:invite-logout')).toHaveLength(0);
      expect(rig.secrets.has('session')).toBe(true);

      // The main window answers after signing out.
      mainAnswersSignOut();
      await act(async () => {
        fireEvent.click(button('Çıkış yap ve davetle devam et'));
      });
      await act(async () => {});
      expect(emitted).toContainEqual({
        event: 'auth:invite-logout',
        payload: { via: 'invite', id: expect.any(String) },
        source: 'login',
      });
      expect(screen.getByText('Şifrenizi oluşturun')).toBeTruthy();
    });

    it('asks again when the main window starts taking requests after it asked', async () => {
      record('auth:invite-logout');
      await openInvite();
      // Main's page is still loading (at start, or reloading): nobody takes the request.
      await act(async () => {
        fireEvent.click(button('Çıkış yap ve davetle devam et'));
      });
      expect(emitted.filter((e) => e.event === 'auth:invite-logout')).toHaveLength(1);
      await act(async () => {
        mainAnswersSignOut();
        rig.backend.bus.publish('auth:logout-ready', null, 'main', null);
      });
      await waitFor(() => expect(screen.getByText('Şifrenizi oluşturun')).toBeTruthy());
      const asked = emitted.filter((e) => e.event === 'auth:invite-logout').map((e) => e.payload);
      expect(asked).toHaveLength(2);
      expect(asked[1]).toEqual(asked[0]);
      expect(rig.secrets.has('session')).toBe(false);
    });

    it('omits the workspace clause for the same workspace', async () => {
      await openInvite('main', 'acme.example.com');
      expect(screen.getByTestId('active-notice').textContent).not.toContain('çalışma alanı)');
    });

    it('treats a sign-out that gets no answer as a failure', async () => {
      vi.useFakeTimers();
      await openInvite();
      await act(async () => {
        fireEvent.click(button('Çıkış yap ve davetle devam et'));
      });
      expect(button('Oturum kapatılıyor…')).toHaveProperty('disabled', true);
      await act(async () => void (await vi.advanceTimersByTimeAsync(6_000)));
      expect(screen.getByRole('alert').textContent).toBe('Oturum kapatılamadı · Yeniden deneyin');
      expect(screen.queryByText('Şifrenizi oluşturun')).toBeNull();
      expect(button('Çıkış yap ve davetle devam et')).toHaveProperty('disabled', false);
    });

    it.each([
      ['from a window other than main', 'settings', (id: string) => id],
      ['to another request', 'main', (id: string) => `${id}-earlier`],
    ])('ignores an answer %s', async (_, source, answered) => {
      vi.useFakeTimers();
      rig.backend.bus.subscribe(source, 'auth:invite-logout', (payload) =>
        rig.backend.bus.publish('auth:wiped', { ok: true, id: answered((payload as { id: string }).id) }, source, null),
      );
      await openInvite();
      await act(async () => {
        fireEvent.click(button('Çıkış yap ve davetle devam et'));
      });
      await act(async () => void (await vi.advanceTimersByTimeAsync(6_000)));
      expect(screen.getByRole('alert').textContent).toBe('Oturum kapatılamadı · Yeniden deneyin');
    });
  });
});
