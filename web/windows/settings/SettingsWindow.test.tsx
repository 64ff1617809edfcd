import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n, initI18n } from '../../i18n';
import { setBackend } from '../../platform/native';
import { readSettings } from '../../platform/prefs';
import { ThemeProvider } from '../../ui/theme';
import { PROFILE_KEY, createRig, flush, HOST, storeSession, type SessionTestRig } from '../../session/testSupport';
import { compareVersions, formatSize } from '../../features/settings';
import { SettingsWindow } from './SettingsWindow';

const profile = (policies: Record<string, unknown> = {}, settings: Record<string, unknown> = {}) => ({
  user: { userId: 'u-alice', email: 'alice@acme.test', name: 'Alice Aksoy' },
  tenant: { slug: 'acme', name: 'Acme', policies },
  settings,
  kvkk: {},
  host: HOST,
});

let rig: SessionTestRig;
let seen: Array<{ event: string; payload: unknown; target: string }>;

beforeAll(async () => {
  localStorage.setItem('varnela.settings', JSON.stringify({ language: 'tr' }));
  await initI18n();
});

beforeEach(async () => {
  localStorage.clear();
  localStorage.setItem('varnela.settings', JSON.stringify({ language: 'tr' }));
  localStorage.setItem(PROFILE_KEY, JSON.stringify(profile()));
  rig = createRig({ label: 'settings' });
  storeSession(rig);
  rig.serve((req) => {
    if (req.path === '/me/devices') return { json: { items: [] } };
    if (req.path === '/me/settings') return { json: {} };
    return { status: 404, json: { error: { code: 'NOT_FOUND' } } };
  });
  rig.backend.handle('plugin:autostart|is_enabled', () => false);
  setBackend(rig.backend);
  await i18n.changeLanguage('tr');
  seen = [];
  for (const event of ['settings:changed', 'theme:mode', 'settings:cmd']) {
    for (const target of ['main', 'login'])
      rig.backend.bus.subscribe(target, event, (payload) => seen.push({ event, payload, target }));
  }
});

afterEach(() => cleanup());

async function mount() {
  render(
    <ThemeProvider variant="dialog">
      <SettingsWindow />
    </ThemeProvider>,
  );
  await act(() => flush(20));
}

const open = (section: string) => fireEvent.click(document.querySelector(`[data-qa="settings-nav-${section}"]`)!);
const selectByLabel = (label: string) => screen.getByLabelText(label) as HTMLSelectElement;

describe('figures', () => {
  it.each([
    [undefined, '—'],
    [Number.NaN, '—'],
    [12, '12 B'],
    [1536, '2 KB'],
    [1_572_864, '1,5 MB'],
  ])('formatSize(%s) is %s', (bytes, text) => expect(formatSize(bytes)).toBe(text));

  it.each([
    ['1.5.1-beta.2', '1.5.0', 1],
    ['1.5.0+build7', '1.5.0', 0],
    ['1.5', '1.5.0', 0],
    ['1.x.9', '1.0.9', 0],
    ['1.4.10', '1.5.0', -1],
    [' 2.0.0 ', '1.99.99', 1],
  ])('compareVersions(%s, %s) has the sign %i', (a, b, sign) => expect(Math.sign(compareVersions(a, b))).toBe(sign));
});

describe('settings window', () => {
  it('shows the user and the six sections', async () => {
    await mount();
    expect(screen.getByTestId('settings-user').textContent).toBe('Alice Aksoy');
    expect(screen.getByText(HOST)).toBeTruthy();
    for (const key of ['general', 'notif', 'privacy', 'storage', 'appearance', 'about']) {
      open(key);
      expect(document.querySelector('[data-window="settings"]')!.getAttribute('data-section')).toBe(key);
    }
  });

  it('a language change is stored, announced to every window and applied here at once', async () => {
    await mount();
    fireEvent.change(selectByLabel('Dil / Language'), { target: { value: 'English' } });
    await act(() => flush(20));
    expect(readSettings().language).toBe('en');
    expect(seen.filter((e) => e.event === 'settings:changed').map((e) => e.payload)).toEqual([
      { language: 'en' },
      { language: 'en' },
    ]);
    expect(i18n.language).toBe('en');
    expect(document.querySelector('[data-qa="settings-nav-general"]')!.textContent).toBe('General');
  });

  it('a theme card switches every window', async () => {
    await mount();
    open('appearance');
    fireEvent.click(document.querySelector('[data-qa="theme-dark"]')!);
    await act(() => flush());
    expect(readSettings().themeMode).toBe('dark');
    expect(seen.filter((e) => e.event === 'theme:mode').map((e) => e.target)).toEqual(['main', 'login']);
    expect(document.querySelector('[data-qa="theme-dark"]')!.getAttribute('aria-pressed')).toBe('true');
  });

  it('account settings go to the server, device settings stay here', async () => {
    await mount();
    open('privacy');
    fireEvent.change(selectByLabel('Boşta kilitle'), { target: { value: 'Hiçbir zaman' } });
    fireEvent.click(screen.getByRole('switch', { name: 'Okundu bilgisi' }));
    await act(() => flush(30));
    expect(readSettings()).toMatchObject({ idleMinutes: 0, readReceipts: false });
    const puts = rig.requests.filter((r) => r.path === '/me/settings' && r.method === 'PUT');
    expect(puts).toHaveLength(1);
    const body = JSON.parse(puts[0].body ?? '{}');
    expect(body.readReceipts).toBe(false);
    expect('suppressMobilePushWhenActive' in body).toBe(false);
  });

  it('the workspace policy locks the preview toggle off', async () => {
    localStorage.setItem(PROFILE_KEY, JSON.stringify(profile({ hideNotificationPreview: true })));
    await mount();
    open('notif');
    const toggle = screen.getByRole('switch', { name: 'Mesaj içeriğini göster' });
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    fireEvent.click(toggle);
    await act(() => flush());
    expect(readSettings().showMessagePreview).toBe(true);
    expect(screen.getByText('Acme güvenlik politikası gereği kapalıdır ve değiştirilemez.')).toBeTruthy();
    expect(screen.queryByText('Masaüstünde aktifken telefonuma bildirim gitmesin')).toBeNull();
  });

  it('start with Windows goes back off when the program runs from a temporary folder', async () => {
    rig.backend.handle('autostart_path_stable', () => false);
    await mount();
    fireEvent.click(screen.getByRole('switch', { name: 'Bilgisayar açılışında başlat' }));
    await act(() => flush(20));
    expect(readSettings().launchAtStartup).toBe(false);
    expect(screen.getByRole('switch', { name: 'Bilgisayar açılışında başlat' }).getAttribute('aria-checked')).toBe(
      'false',
    );
    expect(rig.backend.callsTo('plugin:autostart|enable')).toHaveLength(0);
  });

  it("the system's start-up state read while the user switched it leaves the user's choice", async () => {
    let answer: (enabled: boolean) => void = () => {};
    rig.backend.handle('plugin:autostart|is_enabled', () => new Promise<boolean>((r) => (answer = r)));
    rig.backend.handle('plugin:autostart|disable', () => null);
    await mount();
    const launch = () => screen.getByRole('switch', { name: 'Bilgisayar açılışında başlat' });
    expect(launch().getAttribute('aria-checked')).toBe('true');
    fireEvent.click(launch());
    await act(() => flush(20));
    await act(async () => answer(true));
    await act(() => flush(20));
    expect(readSettings().launchAtStartup).toBe(false);
    expect(launch().getAttribute('aria-checked')).toBe('false');
  });

  it('start with Windows answered after another setting changed leaves that setting as shown', async () => {
    let enabled: () => void = () => {};
    rig.backend.handle('autostart_path_stable', () => true);
    rig.backend.handle('plugin:autostart|enable', () => new Promise<null>((r) => (enabled = () => r(null))));
    await mount();
    fireEvent.click(screen.getByRole('switch', { name: 'Bilgisayar açılışında başlat' }));
    await act(() => flush(20));
    open('privacy');
    const receipts = () => screen.getByRole('switch', { name: 'Okundu bilgisi' });
    fireEvent.click(receipts());
    await act(async () => enabled());
    await act(() => flush(20));
    expect(readSettings()).toMatchObject({ launchAtStartup: true, readReceipts: false });
    expect(receipts().getAttribute('aria-checked')).toBe('false');
  });

  it("the legal documents shown are the signed-in workspace's, also after another account signed in", async () => {
    rig.serve((req) => {
      if (req.path !== '/kvkk/texts') return { status: 404, json: { error: { code: 'NOT_FOUND' } } };
      const title = `Aydınlatma metni ${new URL(req.url).host}`;
      return {
        json: [{ kind: 'kvkk', version: 1, title, content: 'metin', requirement: 'required', source: 'tenant' }],
      };
    });
    await mount();
    open('about');
    await act(() => flush(20));
    expect(screen.getByText('Aydınlatma metni acme.varnela.test')).toBeTruthy();
    open('general');
    localStorage.setItem(PROFILE_KEY, JSON.stringify({ ...profile(), host: 'beta.varnela.test' }));
    open('about');
    await act(() => flush(20));
    expect(screen.queryByText('Aydınlatma metni acme.varnela.test')).toBeNull();
    expect(screen.getByText('Aydınlatma metni beta.varnela.test')).toBeTruthy();
  });

  it("the devices listed are the signed-in account's: a sign-out takes them away, the next sign-in reads its own", async () => {
    let devices = [{ deviceId: 'd-a', deviceName: 'Alice dizüstü', platform: 'windows' }];
    rig.serve((req) => {
      if (req.path === '/me/devices') return { json: { items: devices } };
      return { status: 404, json: { error: { code: 'NOT_FOUND' } } };
    });
    await mount();
    open('privacy');
    await act(() => flush(20));
    expect(screen.getByTestId('devices').textContent).toContain('Alice dizüstü');
    devices = [{ deviceId: 'd-b', deviceName: 'Berk masaüstü', platform: 'windows' }];
    await act(async () => rig.backend.bus.publish('auth:changed', { authed: false }, 'main', null));
    await act(() => flush(20));
    expect(screen.getByTestId('devices').textContent).not.toContain('Alice dizüstü');
    await act(async () => rig.backend.bus.publish('auth:changed', { authed: true }, 'login', null));
    await act(() => flush(20));
    expect(screen.getByTestId('devices').textContent).toContain('Berk masaüstü');
  });

  it('clearing the message cache asks the main window and reloads the figures after 1,200 ms', async () => {
    let messages = 40;
    rig.backend.handle('msgdb_stats', () => ({
      open: true,
      messages,
      conversations: 2,
      dbBytes: 1_572_864,
      dbExists: true,
      keyExists: true,
    }));
    rig.backend.handle('media_cache_stats', () => ({ bytes: 1536, files: 3 }));
    await mount();
    vi.useFakeTimers();
    try {
      open('storage');
      await act(() => flush());
      expect(screen.getByTestId('storage-msg-stats').textContent).toBe('1,5 MB · 40 mesaj');
      expect(screen.getByTestId('storage-media-stats').textContent).toBe('2 KB · 3 dosya');
      messages = 0;
      fireEvent.click(screen.getAllByText('Temizle')[0]);
      await act(() => flush());
      expect(seen.find((e) => e.event === 'settings:cmd' && e.target === 'main')?.payload).toEqual({
        cmd: 'clearMsgCache',
      });
      expect(screen.getByText('Temizleniyor…')).toBeTruthy();
      await act(async () => {
        vi.advanceTimersByTime(1200);
        await flush();
      });
      expect(screen.getByTestId('storage-msg-stats').textContent).toBe('1,5 MB · 0 mesaj');
      expect(screen.queryByText('Temizleniyor…')).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it('a page that starts while the application is locked asks the main window and is covered', async () => {
    rig.backend.bus.subscribe('main', 'lock:state-req', () =>
      rig.backend.bus.publish('lock:changed', { locked: true }, 'main', null),
    );
    await mount();
    await waitFor(() => expect(screen.getByTestId('settings-locked')).toBeTruthy());
  });

  it('the main window lock covers the window; Escape closes the document before the window', async () => {
    // The page asks for the lock once it listens; a lock announced before that would not reach it.
    let asked = false;
    rig.backend.bus.subscribe('main', 'lock:state-req', () => (asked = true));
    await mount();
    await waitFor(() => expect(asked).toBe(true));
    act(() => rig.backend.bus.publish('lock:changed', { locked: true }, 'main', null));
    await waitFor(() => expect(screen.getByTestId('settings-locked')).toBeTruthy());
    act(() => rig.backend.bus.publish('lock:changed', { locked: false }, 'main', null));
    await waitFor(() => expect(screen.queryByTestId('settings-locked')).toBeNull());
    open('about');
    fireEvent.click(screen.getByText('Açık kaynak lisansları'));
    expect(screen.getByTestId('doc-viewer')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByTestId('doc-viewer')).toBeNull();
    expect(rig.backend.callsTo('plugin:window|hide')).toHaveLength(0);
    fireEvent.keyDown(window, { key: 'Escape' });
    await act(() => flush());
    expect(rig.backend.callsTo('plugin:window|hide')).toHaveLength(1);
  });
});
