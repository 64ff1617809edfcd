import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { i18n, initI18n } from '../../i18n';
import { setBackend } from '../../platform/native';
import { ThemeProvider } from '../../ui/theme';
import { clearSession } from '../../session';
import { createRig, storeSession, type SessionTestRig } from '../../session/testSupport';
import { freshWindow } from '../../conversations/testSupport';
import { AvatarMenu } from '../../features/shell';
import { MessageInfoDialog, Reactions, directInfoRows } from '../../features/messages';
import { getState, setState, type ChatItem, type ViewMessage } from '../../store';
import { DropOverlay } from './DropOverlay';
import { runAutostartStep } from './autostartStep';
import { useDeviceLocaleReport } from './localeReport';
import { useDropOverlay } from './dropCover';
import { fallbackTone } from './ToneFallbackHost';
import { onShortcut } from './mainEvents';

let rig: SessionTestRig;
let answer: (req: { method: string; path: string }) => { status?: number; json?: unknown } | undefined;
let emitted: Array<{ event: string; payload: unknown }>;

beforeAll(async () => {
  localStorage.setItem('varnela.settings', JSON.stringify({ language: 'tr' }));
  await initI18n();
});

beforeEach(async () => {
  localStorage.clear();
  localStorage.setItem('varnela.settings', JSON.stringify({ language: 'tr' }));
  rig = createRig({ label: 'main' });
  answer = () => undefined;
  rig.serve((req) => answer(req) ?? { status: 404, json: { error: { code: 'NOT_FOUND' } } });
  await freshWindow();
  setBackend(rig.backend);
  await clearSession();
  storeSession(rig);
  emitted = [];
  rig.backend.bus.subscribe('observer', 'settings:changed', (payload) =>
    emitted.push({ event: 'settings:changed', payload }),
  );
  setState({ authed: true, me: { userId: 'u-alice', email: 'alice@acme.test', name: 'Alice Aksoy' } as never });
});

afterEach(async () => {
  cleanup();
  await act(() => i18n.changeLanguage('tr'));
});

const inTheme = (node: React.ReactNode) => render(<ThemeProvider variant="app">{node}</ThemeProvider>);

describe('avatar menu', () => {
  it('sets the status at once, and puts it back with a toast when the server refuses', async () => {
    let refuse = false;
    answer = (req) =>
      req.path === '/me/status'
        ? refuse
          ? { status: 500, json: { error: { code: 'X' } } }
          : { status: 204 }
        : undefined;
    inTheme(<AvatarMenu />);
    fireEvent.click(screen.getByRole('menuitemradio', { name: /Meşgul/ }));
    expect(getState().myStatus).toBe('busy');
    await waitFor(() => expect(getState().presence['u-alice']?.status).toBe('busy'));
    expect(
      rig.requests.filter((r) => r.path === '/me/status').map((r) => [r.method, JSON.parse(String(r.body))]),
    ).toEqual([['PATCH', { status: 'busy' }]]);
    expect(screen.getByRole('menuitemradio', { name: /Meşgul/ }).getAttribute('aria-checked')).toBe('true');

    refuse = true;
    fireEvent.click(screen.getByRole('menuitemradio', { name: /Rahatsız etmeyin/ }));
    expect(getState().myStatus).toBe('dnd');
    await waitFor(() => expect(getState().toast).toBe('Durum güncellenemedi'));
    expect(getState().myStatus).toBe('busy');
  });

  it('appearing offline stores the choice, tells the other windows and the server', async () => {
    answer = (req) => (req.path === '/me/settings' ? { status: 204 } : undefined);
    inTheme(<AvatarMenu />);
    fireEvent.click(screen.getByRole('menuitemcheckbox', { name: /Çevrimdışı görün/ }));
    expect(getState().prefs.showOnline).toBe(false);
    expect(JSON.parse(localStorage.getItem('varnela.settings')!).showOnline).toBe(false);
    await waitFor(() => expect(rig.requests.some((r) => r.path === '/me/settings')).toBe(true));
    expect(JSON.parse(String(rig.requests.find((r) => r.path === '/me/settings')?.body))).toMatchObject({
      showOnline: false,
    });
    expect(emitted).toContainEqual({ event: 'settings:changed', payload: { showOnline: false } });
    fireEvent.click(screen.getByRole('menuitem', { name: 'Profilim' }));
    expect(getState()).toMatchObject({ dialog: 'profile', avatarMenu: false });
  });
});

describe('start with the system', () => {
  it.each([
    ['an unstable copy', false, null, true, false, [], null],
    ['the first start', true, null, true, false, ['enable'], '1'],
    ['the first start, already on', true, null, true, true, [], '1'],
    ['later, preference on', true, '1', true, false, ['enable'], '1'],
    ['later, preference off', true, '1', false, false, [], '1'],
  ])('%s', async (_name, stable, flag, launch, enabled, enables, flagAfter) => {
    if (flag) localStorage.setItem('varnela.autostartMigrated', flag);
    localStorage.setItem('varnela.settings', JSON.stringify({ language: 'tr', launchAtStartup: launch }));
    rig.backend.handle('autostart_path_stable', () => stable);
    rig.backend.handle('plugin:autostart|is_enabled', () => enabled);
    rig.backend.handle('plugin:autostart|enable', () => null);
    await runAutostartStep();
    expect(rig.backend.callsTo('plugin:autostart|enable').map(() => 'enable')).toEqual(enables);
    expect(localStorage.getItem('varnela.autostartMigrated')).toBe(flagAfter);
  });

  it('counts a failing path check as stable and swallows a failing plugin', async () => {
    await expect(runAutostartStep()).resolves.toBeUndefined();
    expect(localStorage.getItem('varnela.autostartMigrated')).toBe('1');
  });
});

function LocaleProbe() {
  useDeviceLocaleReport();
  return null;
}

it('reports a changed interface language once while signed in', async () => {
  answer = (req) => (req.path === '/devices/me/push-tokens' ? { status: 204 } : undefined);
  render(<LocaleProbe />);
  await act(() => i18n.changeLanguage('en'));
  await act(() => i18n.changeLanguage('en'));
  await waitFor(() => expect(rig.requests.filter((r) => r.path === '/devices/me/push-tokens')).toHaveLength(1));
  expect(rig.requests[0]?.method).toBe('PUT');
  expect(JSON.parse(String(rig.requests[0]?.body))).toMatchObject({ locale: 'en' });
  setState({ authed: false });
  await act(() => i18n.changeLanguage('fr'));
  expect(rig.requests).toHaveLength(1);
});

it.each([
  ['ringtone', { phase: 'incoming', direction: 'in' }, 'available', 'ringtone'],
  ['ringtone', { phase: 'incoming', direction: 'in' }, 'dnd', null],
  ['ringtone', { phase: 'active', direction: 'in' }, 'available', null],
  ['ringback', { phase: 'outgoing', remoteRinging: true }, 'available', 'ringback'],
  ['ringback', { phase: 'outgoing' }, 'available', null],
  ['busy', { phase: 'ended', endReason: 'busy', direction: 'out' }, 'available', 'busy'],
  ['busy', { phase: 'ended', endReason: 'busy', direction: 'in' }, 'available', null],
] as const)('the fallback tone for %s in %j (%s) is %s', (kind, call, status, tone) => {
  expect(fallbackTone(kind, call, status)).toBe(tone);
});

function DropProbe(props: { drops: Array<[string[], string]> }) {
  const shown = useDropOverlay((paths, convId) => props.drops.push([paths, convId]));
  return shown ? <DropOverlay /> : null;
}

it('shows the drop cover over an open chat only, and hands a drop to the chat selected then', async () => {
  const drops: Array<[string[], string]> = [];
  inTheme(<DropProbe drops={drops} />);
  await act(async () => {});
  const drag = (type: string, payload: unknown) =>
    act(async () => rig.backend.bus.emitNative(`varnela://drag-${type}`, payload, 'main'));
  await drag('enter', { paths: ['/tmp/a.png'] });
  expect(screen.queryByTestId('drop-overlay')).toBeNull();
  setState({
    tab: 'chats',
    sel: 'c_1',
    chats: [{ id: 'c_1', name: 'Ürün Ekibi' } as ChatItem],
  });
  // Events reach the page a task later than they are sent, so each effect is waited for. The
  // cover's listener is bound again once the chat is selected: until then an enter goes unheard,
  // so it is sent again until the cover shows.
  await waitFor(
    async () => {
      await drag('enter', { paths: ['/tmp/a.png'] });
      expect(screen.getByTestId('drop-overlay').textContent).toContain('Ürün Ekibi sohbetine eklenecek');
    },
    { timeout: 15_000 },
  );
  await drag('leave', null);
  await waitFor(() => expect(screen.queryByTestId('drop-overlay')).toBeNull(), { timeout: 15_000 });
  await drag('enter', { paths: ['/tmp/a.png'] });
  await waitFor(() => expect(screen.queryByTestId('drop-overlay')).not.toBeNull(), { timeout: 15_000 });
  await drag('drop', { paths: ['/tmp/a.png', '/tmp/b.pdf'] });
  await waitFor(() => expect(drops).toEqual([[['/tmp/a.png', '/tmp/b.pdf'], 'c_1']]), { timeout: 15_000 });
  expect(screen.queryByTestId('drop-overlay')).toBeNull();
  setState({ locked: true });
  await drag('drop', { paths: ['/tmp/c.png'] });
  await act(async () => {});
  expect(drops).toHaveLength(1);
});

const own = (extra: Partial<ViewMessage> = {}): ViewMessage =>
  ({ id: 'm1', seq: 5, in: false, text: 'Rapor hazır', time: '10:00', ...extra }) as ViewMessage;

describe('message info', () => {
  it.each([
    ['sending', true, [null, null, null]],
    ['sent', true, ['10:00', null, null]],
    ['delivered', true, ['10:00', '✓', null]],
    ['read', true, ['10:00', '✓', '✓']],
    ['read', false, ['10:00', '✓', null]],
  ] as const)('a %s message (read receipts %s) fills %j', (state, receipts, values) => {
    expect(directInfoRows(own(), state, receipts).map((r) => r.value)).toEqual(values);
  });

  it('lists readers and receivers of a group message and asks again when the receipt marks move', async () => {
    let calls = 0;
    answer = (req) => {
      if (!req.path.endsWith('/receipts')) return undefined;
      calls += 1;
      return {
        json: {
          readBy: calls > 1 ? [{ userId: 'u-b', name: 'Bora Bilgin' }] : [],
          deliveredTo: [{ userId: 'u-b', name: 'Bora Bilgin' }],
        },
      };
    };
    const chat = { id: 'g1', type: 'group', name: 'Ürün', minDeliveredSeq: 5, minReadSeq: 0 } as ChatItem;
    setState({ sel: 'g1', chats: [chat], msgs: { g1: [own()] }, dialog: 'msginfo', msgInfoTarget: own() });
    inTheme(<MessageInfoDialog />);
    expect(screen.getByTestId('msg-info').textContent).toContain('Bilgi yükleniyor…');
    await waitFor(() => expect(screen.getByTestId('msg-info').textContent).toContain('İLETİLENLER · 1'));
    expect(screen.getByTestId('msg-info').textContent).toContain('OKUYANLAR · 0');
    expect(rig.requests[0]?.path).toBe('/conversations/g1/messages/m1/receipts');
    act(() => setState({ chats: [{ ...chat, minReadSeq: 5 }] }));
    await waitFor(() => expect(screen.getByTestId('msg-info').textContent).toContain('OKUYANLAR · 1'));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(getState().dialog).toBeNull();
  });
});

it('shows who reacted on hover, fetched once per set of reactions and again after a failure', async () => {
  let fail = true;
  answer = (req) => {
    if (!req.path.endsWith('/reactions')) return undefined;
    if (fail) return { status: 500, json: { error: { code: 'X' } } };
    return { json: { items: [{ emoji: '👍', userId: 'u-b', name: 'Bora Bilgin' }] } };
  };
  const m = own({ reactions: [{ emoji: '👍', count: 1, mine: false }] });
  inTheme(<Reactions m={m} convId="c_1" />);
  const chip = document.querySelector('[data-qa="reaction-chip"]')!;
  fireEvent.mouseEnter(chip);
  expect(screen.getByTestId('reaction-names').textContent).toContain('Yükleniyor…');
  await waitFor(() => expect(rig.requests).toHaveLength(1));
  fail = false;
  fireEvent.mouseLeave(chip.parentElement!);
  fireEvent.mouseEnter(chip);
  await waitFor(() => expect(screen.getByTestId('reaction-names').textContent).toContain('Bora Bilgin'));
  fireEvent.mouseLeave(chip.parentElement!);
  expect(screen.queryByTestId('reaction-names')).toBeNull();
  fireEvent.mouseEnter(chip);
  expect(screen.getByTestId('reaction-names').textContent).toContain('Bora Bilgin');
  expect(rig.requests).toHaveLength(2);
});

describe('shortcuts of the chats', () => {
  const press = (key: string, shiftKey = false) =>
    onShortcut({ key, ctrlKey: true, metaKey: false, shiftKey, target: document.body });

  it('Ctrl+F opens the search over all chats when none is selected, and closes it again', () => {
    setState({ tab: 'chats', sel: null, chatSearch: null, searchScope: 'chat' });
    expect(press('f')).toBe(true);
    expect(getState()).toMatchObject({ chatSearch: '', searchScope: 'global' });
    press('f');
    expect(getState().chatSearch).toBeNull();
  });

  it('Ctrl+Shift+T opens a new task for the selected chat', () => {
    setState({
      tab: 'chats',
      chats: [{ id: 'c1', type: 'direct', name: 'Bora' } as ChatItem],
      sel: 'c1',
      tenant: { name: 'Acme', policies: { tasksEnabled: true } } as never,
    });
    expect(press('T', true)).toBe(true);
    expect(getState().taskPopover).toMatchObject({ convId: 'c1', initialTitle: '' });
  });
});
