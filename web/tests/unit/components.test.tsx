import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { createRef } from 'react';
import { setBackend } from '../../platform/native';
import { createTestBackend } from '../../platform/testing/testBackend';
import { initI18n } from '../../i18n';
import { ThemeProvider } from '../../ui/theme';
import {
  Avatar,
  Button,
  ConfirmDialog,
  ContextMenu,
  Modal,
  PresenceAvatar,
  TextInput,
  Toggle,
  UnreadBadge,
  bindAppStore,
  buttonProps,
  placeMenu,
  presenceKind,
  shortcutLabel,
  trLower,
  useEscape,
  type ConfirmRequest,
} from '../../ui/components';

beforeAll(async () => {
  setBackend(createTestBackend({ label: 'main', handlers: { settings_set: () => null } }));
  localStorage.setItem('varnela.settings', JSON.stringify({ language: 'tr' }));
  await initI18n();
});

afterEach(() => {
  cleanup();
  bindAppStore({});
});

describe('text helpers', () => {
  it.each([
    ['İSTANBUL', 'istanbul'],
    ['ISPARTA', 'ısparta'],
    ['Işık İnce', 'ışık ince'],
    ['ÇĞÖŞÜ', 'çğöşü'],
  ])('trLower(%j) is %j', (text, lower) => {
    expect(trLower(text)).toBe(lower);
  });

  it.each([
    ['K', true, '⌘K'],
    ['K', false, 'Ctrl+K'],
    [',', false, 'Ctrl+,'],
  ])('shortcutLabel(%j) on mac %s', (key, mac, label) => {
    expect(shortcutLabel(key, mac)).toBe(label);
  });
});

describe('presence', () => {
  it.each([
    [true, 'away', 'away'],
    [false, 'away', 'away'],
    [false, 'busy', 'offline'],
    [true, 'busy', 'busy'],
    [undefined, 'dnd', 'busy'],
    [true, 'lunch', 'unknown'],
    [undefined, 'available', 'online'],
    [true, null, 'online'],
    [true, '', 'online'],
    [undefined, undefined, null],
    [undefined, null, null],
  ])('online %j with status %j is %j', (online, status, kind) => {
    expect(presenceKind(online, status)).toBe(kind);
  });

  it.each([
    ['away', 'away', false],
    ['dnd', 'busy', true],
    ['busy', 'busy', false],
  ])('a person with status %s draws a %s dot (dnd bar: %s)', (status, kind, bar) => {
    const { container } = render(<Avatar initials="AY" online status={status} />);
    const dot = container.querySelector('[data-presence]') as HTMLElement;
    expect(dot.dataset.presence).toBe(kind);
    expect(dot.children.length > 0).toBe(bar);
  });

  it('groups and offline people carry no dot', () => {
    const group = render(<Avatar initials="G" group online status="available" />);
    expect(group.container.querySelector('[data-presence]')).toBeNull();
    const offline = render(<Avatar initials="O" online={false} />);
    expect(offline.container.querySelector('[data-presence]')).toBeNull();
  });

  it('a failing image asks for a repair and falls back to the initials', () => {
    const requestAvatarRepair = vi.fn(() => true);
    bindAppStore({ requestAvatarRepair });
    const { container } = render(<Avatar initials="AY" imageUrl="varnela-media://x/a.png" />);
    fireEvent.error(container.querySelector('img')!);
    expect(requestAvatarRepair).toHaveBeenCalledWith('person', expect.any(Number));
    expect(container.querySelector('img')).toBeNull();
    expect(container.textContent).toBe('AY');
  });

  it('PresenceAvatar prefers the store entry and falls back while there is none', () => {
    const entries: Record<string, { online: boolean; status?: string | null }> = {
      u1: { online: true, status: 'dnd' },
    };
    bindAppStore({ usePresence: (id) => entries[id] });
    const known = render(<PresenceAvatar initials="A" userId="u1" online={false} />);
    expect((known.container.querySelector('[data-presence]') as HTMLElement).dataset.presence).toBe('busy');
    const unknown = render(<PresenceAvatar initials="B" userId="u2" />);
    expect(unknown.container.querySelector('[data-presence]')).toBeNull();
  });
});

describe('badges and controls', () => {
  it.each([0, -1])('an unread count of %i draws nothing', (count) => {
    const { container } = render(<UnreadBadge count={count} />);
    expect(container.innerHTML).toBe('');
  });

  it('a disabled button has no action', () => {
    const action = vi.fn();
    render(<Button label="Gönder" onClick={action} disabled />);
    fireEvent.click(screen.getByText('Gönder'));
    expect(action).not.toHaveBeenCalled();
  });

  it('a text field is a text input unless told otherwise, and its ref and native props reach the input', () => {
    const ref = createRef<HTMLInputElement>();
    const typed = vi.fn();
    render(
      <>
        <TextInput ref={ref} aria-label="Ad" maxLength={5} onChange={(e) => typed(e.target.value)} />
        <TextInput large type="password" aria-label="Şifre" aria-invalid />
      </>,
    );
    const name = screen.getByLabelText('Ad') as HTMLInputElement;
    expect(ref.current).toBe(name);
    expect([name.type, name.maxLength]).toEqual(['text', 5]);
    fireEvent.change(name, { target: { value: 'Ece' } });
    expect(typed).toHaveBeenCalledWith('Ece');
    const password = screen.getByLabelText('Şifre');
    expect([password.getAttribute('type'), password.getAttribute('aria-invalid')]).toEqual(['password', 'true']);
  });

  it('a locked toggle does not change', () => {
    const change = vi.fn();
    render(<Toggle on={false} onChange={change} locked label="Ses" />);
    fireEvent.click(screen.getByRole('switch'));
    expect(change).not.toHaveBeenCalled();
  });

  it.each([
    ['Enter', 1],
    [' ', 1],
    ['a', 0],
  ])('buttonProps runs the action on %j', (key, times) => {
    const action = vi.fn();
    render(<div {...buttonProps(action, 'Kapat')}>x</div>);
    fireEvent.keyDown(screen.getByRole('button', { name: 'Kapat' }), { key });
    expect(action).toHaveBeenCalledTimes(times);
  });
});

describe('layers', () => {
  it.each([
    ['fits', { x: 100, y: 100 }, { x: 100, y: 100 }],
    ['passes the right edge', { x: 900, y: 100 }, { x: 1024 - 200 - 8, y: 100 }],
    ['passes the bottom edge', { x: 100, y: 700 }, { x: 100, y: 700 - 150 }],
    ['near the top and the bottom at once', { x: 100, y: 100 }, { x: 100, y: 8 }, { width: 1024, height: 200 }],
    ['wider than the window', { x: 50, y: 10 }, { x: 8, y: 10 }, { width: 150, height: 768 }],
  ])('a 200 × 150 menu that %s', (_name, at, expected, viewport = { width: 1024, height: 768 }) => {
    expect(placeMenu(at, { width: 200, height: 150 }, viewport)).toEqual(expected);
  });

  it('the menu closes on an outside press, on Escape and on a scroll, not on an inside press', () => {
    const close = vi.fn();
    render(
      <ContextMenu position={{ x: 10, y: 10 }} onClose={close}>
        <span>Kopyala</span>
      </ContextMenu>,
    );
    fireEvent.mouseDown(screen.getByText('Kopyala'));
    expect(close).not.toHaveBeenCalled();
    fireEvent.mouseDown(document.body);
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.scroll(document);
    expect(close).toHaveBeenCalledTimes(3);
  });

  it('a menu has a name for assistive technology: the one given, else a general one', () => {
    render(
      <>
        <ContextMenu position={{ x: 10, y: 10 }} onClose={() => {}} label="Bora Bilgin" />
        <ContextMenu position={{ x: 10, y: 10 }} onClose={() => {}} />
      </>,
    );
    expect(screen.getAllByRole('menu').map((m) => m.getAttribute('aria-label'))).toEqual(['Bora Bilgin', 'İşlemler']);
  });

  it('a menu told not to may be scrolled under', () => {
    const close = vi.fn();
    render(<ContextMenu position={{ x: 10, y: 10 }} onClose={close} closeOnScroll={false} />);
    fireEvent.scroll(document);
    expect(close).not.toHaveBeenCalled();
  });

  it('a press outside the modal card closes it; a press inside does not', () => {
    const close = vi.fn();
    const { container } = render(
      <Modal onClose={close}>
        <span>içerik</span>
      </Modal>,
    );
    fireEvent.mouseDown(screen.getByText('içerik'));
    expect(close).not.toHaveBeenCalled();
    fireEvent.mouseDown(container.querySelector('[data-veil]')!);
    expect(close).toHaveBeenCalledTimes(1);
  });

  it('while useEscape is on, Escape reaches only its owner', () => {
    const owner = vi.fn();
    const mainWindowOrder = vi.fn();
    window.addEventListener('keydown', mainWindowOrder);
    function Layer(props: { on: boolean }) {
      useEscape(owner, props.on);
      return null;
    }
    const view = render(<Layer on />);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect([owner.mock.calls.length, mainWindowOrder.mock.calls.length]).toEqual([1, 0]);
    view.rerender(<Layer on={false} />);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect([owner.mock.calls.length, mainWindowOrder.mock.calls.length]).toEqual([1, 1]);
    window.removeEventListener('keydown', mainWindowOrder);
  });

  it('the confirmation dialog runs the action, then closes; Vazgeç and Escape only close', () => {
    let request: ConfirmRequest | null = null;
    let rerender = () => {};
    const closeConfirm = vi.fn(() => {
      request = null;
      rerender();
    });
    bindAppStore({ useConfirm: () => request, closeConfirm });
    const onConfirm = vi.fn();
    request = { title: 'Sohbet silinsin mi?', body: 'Kalıcıdır.', actionLabel: 'Sohbeti sil', onConfirm };
    const view = render(
      <ThemeProvider>
        <ConfirmDialog />
      </ThemeProvider>,
    );
    rerender = () =>
      view.rerender(
        <ThemeProvider>
          <ConfirmDialog />
        </ThemeProvider>,
      );
    expect(screen.getByText('Vazgeç')).toBeTruthy();
    act(() => void fireEvent.click(screen.getByText('Sohbeti sil')));
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(closeConfirm).toHaveBeenCalledTimes(1);
    expect(screen.queryByText('Sohbet silinsin mi?')).toBeNull();

    request = { title: 'Tekrar?', body: '', actionLabel: 'Evet', onConfirm };
    rerender();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(closeConfirm).toHaveBeenCalledTimes(2);
    expect(onConfirm).toHaveBeenCalledTimes(1);
  });
});

describe('avatar address changes', () => {
  it('a new address is tried again after a failure', () => {
    const view = render(<Avatar initials="AY" imageUrl="/a.png" />);
    fireEvent.error(view.container.querySelector('img')!);
    expect(view.container.querySelector('img')).toBeNull();
    view.rerender(<Avatar initials="AY" imageUrl="/b.png" />);
    expect(view.container.querySelector('img')?.getAttribute('src')).toBe('/b.png');
  });
});
