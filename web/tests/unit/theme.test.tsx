import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, render } from '@testing-library/react';
import { setBackend } from '../../platform/native';
import { createEventBus, createTestBackend, type EventBus, type TestBackend } from '../../platform/testing/testBackend';
import { readSettings, restoreSettingsFromNative, writeSettings } from '../../platform/prefs';
import {
  colourProperty,
  colourVars,
  ThemeProvider,
  darkDialogTheme,
  darkTheme,
  isDnd,
  lightTheme,
  presenceColour,
  resolveDark,
  themeSet,
  useTheme,
  type ThemeValue,
} from '../../ui/theme';

// A controllable "(prefers-color-scheme: dark)".
function installMediaQuery(initial: boolean) {
  let matches = initial;
  const listeners = new Set<() => void>();
  window.matchMedia = ((query: string) => ({
    get matches() {
      return matches;
    },
    media: query,
    addEventListener: (_: string, l: () => void) => listeners.add(l),
    removeEventListener: (_: string, l: () => void) => listeners.delete(l),
  })) as unknown as typeof window.matchMedia;
  return (next: boolean) => {
    matches = next;
    for (const l of listeners) l();
  };
}

let bus: EventBus;
let backend: TestBackend;
const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));

function Probe(props: { seen: ThemeValue[] }) {
  props.seen.push(useTheme());
  return null;
}

function mount(variant?: 'app' | 'dialog') {
  const seen: ThemeValue[] = [];
  render(
    <ThemeProvider variant={variant}>
      <Probe seen={seen} />
    </ThemeProvider>,
  );
  return () => seen[seen.length - 1];
}

beforeEach(() => {
  localStorage.clear();
  bus = createEventBus();
  backend = createTestBackend({ label: 'main', bus, handlers: { settings_set: () => null } });
  setBackend(backend);
});

afterEach(() => cleanup());

describe('colour choices', () => {
  it.each([
    ['busy', lightTheme.danger],
    ['dnd', lightTheme.danger],
    ['available', lightTheme.online],
    [null, lightTheme.online],
    ['away', lightTheme.online],
    [undefined, lightTheme.muted],
    ['vacation', lightTheme.muted],
  ])('status %j is drawn in %s', (status, colour) => {
    expect(presenceColour(lightTheme, status)).toBe(colour);
  });

  it.each([
    ['dnd', true],
    ['busy', false],
    [null, false],
  ])('isDnd(%j) is %s', (status, expected) => {
    expect(isDnd(status)).toBe(expected);
  });

  it.each([
    ['system', true, 'app', darkTheme],
    ['system', true, 'dialog', darkDialogTheme],
    ['system', false, 'app', lightTheme],
    ['dark', false, 'app', darkTheme],
    ['dark', false, 'dialog', darkDialogTheme],
    ['light', true, 'dialog', lightTheme],
  ] as const)('mode %s with system dark %s in variant %s', (mode, systemDark, variant, set) => {
    expect(themeSet(resolveDark(mode, systemDark), variant)).toBe(set);
  });

  it('the dialog set differs from the app set only in the window colour', () => {
    expect({ ...darkDialogTheme, win: darkTheme.win }).toEqual(darkTheme);
    expect(darkDialogTheme.win).toBe('#1E2A2D');
  });
});

describe('ThemeProvider', () => {
  it('follows the system in mode "system" without any event, in both variants', () => {
    const setSystemDark = installMediaQuery(true);
    const app = mount('app');
    const dialog = mount('dialog');
    expect(app().t).toBe(darkTheme);
    expect(dialog().t).toBe(darkDialogTheme);
    act(() => setSystemDark(false));
    expect(app().t).toBe(lightTheme);
    expect(dialog().t).toBe(lightTheme);
    expect(backend.calls).toHaveLength(0);
  });

  it('starts from the stored mode', () => {
    installMediaQuery(false);
    writeSettings({ ...readSettings(), themeMode: 'dark' });
    expect(mount()().dark).toBe(true);
  });

  it('writes the custom properties and the theme mark on the page root', () => {
    installMediaQuery(true);
    mount('app');
    const root = document.documentElement;
    expect(root.dataset.theme).toBe('dark');
    expect(root.style.getPropertyValue('--scrollbar')).toBe('#2B383B');
    expect(root.style.getPropertyValue('--focus')).toBe(darkTheme.brand);
    // The syncing strip's wash: the brand colour at 18 %, which no colour of the set carries.
    expect(root.style.getPropertyValue('--brand-wash')).toBe(`${darkTheme.brand}2E`);
    expect(root.style.getPropertyValue('--row-hover')).toBe(darkTheme.rowHover);
    // Every colour of the set is on the root under the name colourVars refers to.
    for (const key of Object.keys(darkTheme) as (keyof typeof darkTheme)[]) {
      expect(colourVars[key]).toBe(`var(${colourProperty(key)})`);
      expect(root.style.getPropertyValue(colourProperty(key))).toBe(darkTheme[key]);
    }
  });

  it('setMode switches at once, stores the mode and tells the other windows', async () => {
    installMediaQuery(false);
    const theme = mount();
    const settingsWindow: unknown[] = [];
    bus.subscribe('settings', 'theme:mode', (payload) => settingsWindow.push(payload));
    act(() => theme().setMode('dark'));
    expect(theme().dark).toBe(true);
    expect(readSettings().themeMode).toBe('dark');
    await flush();
    expect(settingsWindow).toEqual([{ mode: 'dark' }]);
  });

  it('a mode chosen in another window switches this one', async () => {
    installMediaQuery(false);
    const theme = mount();
    await flush();
    const other = createTestBackend({ label: 'settings', bus });
    await act(async () => {
      await other.emit('theme:mode', { mode: 'dark' });
    });
    await flush();
    expect(theme().mode).toBe('dark');
    await act(async () => {
      await other.emit('theme:mode', { mode: 'purple' });
    });
    await flush();
    expect(theme().mode).toBe('dark');
  });

  it('a late native restore brings its stored mode', async () => {
    installMediaQuery(false);
    const theme = mount();
    backend.handle('settings_get', () => JSON.stringify({ settings: { themeMode: 'dark' } }));
    await act(() => restoreSettingsFromNative());
    expect(theme().mode).toBe('dark');
  });

  it('useTheme outside a provider is a programming error', () => {
    function Orphan() {
      useTheme();
      return null;
    }
    const spy = console.error;
    console.error = () => {};
    try {
      expect(() => render(<Orphan />)).toThrow('useTheme, ThemeProvider içinde kullanılmalı');
    } finally {
      console.error = spy;
    }
  });
});
