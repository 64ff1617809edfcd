import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

const restore = vi.fn<() => Promise<void>>();
const changeLanguage = vi.fn<(l: unknown) => Promise<void>>(async () => {});
vi.mock('../../platform/prefs', async (original) => ({
  ...(await original<object>()),
  restoreSettingsFromNative: () => restore(),
  loadAppVersion: () => Promise.resolve(),
}));
vi.mock('../../i18n', () => ({
  initI18n: () => Promise.resolve(),
  changeLanguage: (l: unknown) => changeLanguage(l),
  i18n: { t: (key: string) => key, on: () => {}, off: () => {} },
}));
// The provider stays real (windows read their colours from it); a mark shows its variant.
vi.mock('../../ui/theme', async (original) => {
  const real = await original<typeof import('../../ui/theme')>();
  return {
    ...real,
    ThemeProvider: (p: { children?: unknown; variant?: 'app' | 'dialog' }) => (
      <div data-variant={p.variant ?? 'app'}>
        <real.ThemeProvider variant={p.variant}>{p.children as never}</real.ThemeProvider>
      </div>
    ),
  };
});

import { act } from '@testing-library/react';
import { boot, keepsNativeMenu, mirrorVisibility } from '../../app/boot';
import { loadWindowRoot, rootKind } from '../../app/router';
import { setBackend } from '../../platform/native';
import { createTestBackend, type TestBackend } from '../../platform/testing/testBackend';

// Fills the body from markup without an HTML sink.
function setBody(html: string) {
  const parsed = new DOMParser().parseFromString(html, 'text/html');
  document.body.replaceChildren(...Array.from(parsed.body.childNodes));
}

function setVisibility(state: 'visible' | 'hidden') {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
  document.dispatchEvent(new Event('visibilitychange'));
}

describe('context menu', () => {
  it.each([
    ['<button>x</button>', 'button', false],
    ['<input />', 'input', true],
    ['<textarea></textarea>', 'textarea', true],
    ['<div contenteditable=""><span>x</span></div>', 'span', true],
    ['<div contenteditable="true"><b>x</b></div>', 'b', true],
    ['<div contenteditable="false"><b>x</b></div>', 'b', false],
    ['<p>plain</p>', 'p', false],
  ])('%s keeps the native menu: %s', (html, selector, keeps) => {
    setBody(html);
    expect(keepsNativeMenu(document.querySelector(selector))).toBe(keeps);
  });
});

describe('page visibility', () => {
  it('mirrors hidden onto the root element', () => {
    setVisibility('visible');
    mirrorVisibility(document);
    expect(document.documentElement.classList.contains('appHidden')).toBe(false);
    setVisibility('hidden');
    expect(document.documentElement.classList.contains('appHidden')).toBe(true);
    setVisibility('visible');
    expect(document.documentElement.classList.contains('appHidden')).toBe(false);
  });
});

describe('router', () => {
  it.each([
    ['login', 'login'],
    ['settings', 'settings'],
    ['call-toast', 'call-toast'],
    ['main', 'main'],
    ['popup', 'main'],
    ['', 'main'],
  ])('%s mounts %s', (label, kind) => expect(rootKind(label)).toBe(kind));
});

describe('boot', () => {
  let backend: TestBackend;
  // Each root's script is loaded once here, so the boots below wait on the fake clock alone.
  beforeAll(() => Promise.all(['login', 'settings', 'call-video'].map(loadWindowRoot)), 60_000);
  beforeEach(() => {
    vi.useFakeTimers();
    setBody('<div id="root"></div>');
    restore.mockReset();
    changeLanguage.mockClear();
  });
  afterEach(() => vi.useRealTimers());

  const start = (label: string) => {
    backend = createTestBackend({ label });
    setBackend(backend);
    boot(document, window);
  };

  it('renders only after 1500 ms when the native preferences never answer', async () => {
    restore.mockReturnValue(new Promise(() => {}));
    start('settings');
    await act(async () => void (await vi.advanceTimersByTimeAsync(1400)));
    expect(document.querySelector('[data-window]')).toBeNull();
    await act(async () => void (await vi.advanceTimersByTimeAsync(200)));
    const root = document.querySelector('[data-window="settings"]');
    expect(root).not.toBeNull();
    expect(root!.closest('[data-variant]')!.getAttribute('data-variant')).toBe('dialog');
  });

  it('blocks the page menu but not on text fields', async () => {
    restore.mockResolvedValue();
    start('login');
    await act(async () => void (await vi.advanceTimersByTimeAsync(10)));
    const onButton = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.getElementById('root')!.dispatchEvent(onButton);
    expect(onButton.defaultPrevented).toBe(true);
    const input = document.body.appendChild(document.createElement('input'));
    const onInput = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    input.dispatchEvent(onInput);
    expect(onInput.defaultPrevented).toBe(false);
  });

  it('follows a language in settings:changed and ignores payloads without one', async () => {
    restore.mockResolvedValue();
    start('call-video');
    await act(async () => void (await vi.advanceTimersByTimeAsync(10)));
    expect(document.querySelector('[data-window="call-video"]')!.closest('[data-variant]')).toBeNull();
    const settings = createTestBackend({ label: 'settings', bus: backend.bus });
    await settings.emit('settings:changed', { theme: 'dark' });
    await settings.emit('settings:changed', { language: 'system' });
    await settings.emit('settings:changed', { language: undefined });
    await act(async () => void (await vi.advanceTimersByTimeAsync(10)));
    expect(changeLanguage.mock.calls).toEqual([['system'], [undefined]]);
  });
});
