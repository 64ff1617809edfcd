import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { setBackend } from '../../platform/native';
import { createEventBus, createTestBackend, type EventBus, type TestBackend } from '../../platform/testing/testBackend';
import {
  CRASH_RELOAD_KEY,
  ErrorShield,
  crashDecision,
  isCallLive,
  setMainCallActive,
  windowKind,
  type GuardStorage,
} from '../../app/ErrorShield';
import { initI18n } from '../../i18n';
import { listenersRegistered } from '../../platform/testing/settle';

let bus: EventBus;
let backend: TestBackend;
let errors: unknown[][];

function Bomb(props: { armed: boolean }) {
  if (props.armed) throw new Error('render failed');
  return <div>content</div>;
}

function memoryGuard(initial: Record<string, string> = {}): GuardStorage & { data: Record<string, string> } {
  const data = { ...initial };
  return {
    data,
    getItem: (k) => (k in data ? data[k] : null),
    setItem: (k, v) => void (data[k] = v),
    removeItem: (k) => void delete data[k],
  };
}

const brokenGuard: GuardStorage = {
  getItem: () => {
    throw new Error('storage off');
  },
  setItem: () => {
    throw new Error('storage off');
  },
  removeItem: () => {},
};

function mount(label: string, armed: boolean, reload = vi.fn()) {
  const view = render(
    <ErrorShield label={label} reload={reload}>
      <Bomb armed={armed} />
    </ErrorShield>,
  );
  const arm = (next: boolean) =>
    view.rerender(
      <ErrorShield label={label} reload={reload}>
        <Bomb armed={next} />
      </ErrorShield>,
    );
  return { view, reload, arm };
}

function shieldLogs(): string[] {
  return errors.map((args) => String(args[0])).filter((text) => text.startsWith('[kalkan]'));
}

beforeAll(async () => {
  setBackend(createTestBackend({ label: 'main' }));
  localStorage.setItem('varnela.settings', JSON.stringify({ language: 'tr' }));
  await initI18n();
});

beforeEach(() => {
  sessionStorage.clear();
  setMainCallActive(false);
  bus = createEventBus();
  backend = createTestBackend({
    label: 'main',
    bus,
    handlers: { 'plugin:window|get_all_windows': () => ['main', 'call-toast', 'call-video'] },
  });
  setBackend(backend);
  errors = [];
  vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => void errors.push(args));
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('decisions', () => {
  it.each([
    ['main-ish label', 'main', 'standard'],
    ['settings', 'settings', 'standard'],
    ['call-video', 'call-video', 'call'],
    ['call-toast', 'call-toast', 'call'],
    ['a label only containing call', 'main-call', 'standard'],
  ])('%s is a %s window', (_n, label, kind) => {
    expect(windowKind(label)).toBe(kind);
  });

  it.each([
    ['active', true],
    ['ringing', true],
    ['idle', false],
    ['ended', false],
    [undefined, false],
    ['', false],
  ])('phase %j live: %s', (phase, live) => {
    expect(isCallLive(phase)).toBe(live);
  });

  it.each([
    ['call window, live call, render', 'call', 'render', true, {}, 'fallback', {}],
    ['call window, live call, global error', 'call', 'global-error', true, {}, 'ignore', {}],
    ['call window, live call, rejection', 'call', 'unhandledrejection', true, {}, 'ignore', {}],
    ['call window, no call, free guard', 'call', 'render', false, {}, 'auto-reload', { [CRASH_RELOAD_KEY]: '1000' }],
    [
      'standard window, free guard',
      'standard',
      'global-error',
      false,
      {},
      'auto-reload',
      { [CRASH_RELOAD_KEY]: '1000' },
    ],
    [
      'standard window, taken guard',
      'standard',
      'render',
      false,
      { [CRASH_RELOAD_KEY]: '5' },
      'fallback',
      { [CRASH_RELOAD_KEY]: '5' },
    ],
    ['main window during a call never reloads', 'standard', 'render', true, {}, 'fallback', {}],
  ] as const)('%s', (_name, kind, source, callLive, stored, decision, after) => {
    const guard = memoryGuard(stored);
    expect(crashDecision({ kind, source, callLive, guard, now: 1000 })).toBe(decision);
    expect(guard.data).toEqual(after);
  });

  it('a storage failure counts as a taken guard', () => {
    expect(crashDecision({ kind: 'standard', source: 'render', callLive: false, guard: brokenGuard, now: 1 })).toBe(
      'fallback',
    );
  });
});

describe('standard window', () => {
  it('reloads once on a fresh start, then shows the card within the stable spell, then reloads again', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const first = mount('main', true);
    expect(first.reload).toHaveBeenCalledTimes(1);
    expect(sessionStorage.getItem(CRASH_RELOAD_KEY)).not.toBeNull();
    first.view.unmount();

    // The reloaded page fails again before 15 s have passed.
    const second = mount('main', true);
    expect(second.reload).not.toHaveBeenCalled();
    expect(screen.getByText('Beklenmedik bir sorun oluştu')).toBeTruthy();
    second.view.unmount();

    // A page that runs 15 s without a crash frees the guard.
    const third = mount('main', false);
    act(() => vi.advanceTimersByTime(15_000));
    expect(sessionStorage.getItem(CRASH_RELOAD_KEY)).toBeNull();
    third.arm(true);
    expect(third.reload).toHaveBeenCalledTimes(1);
    expect(shieldLogs()).toEqual([
      '[kalkan] main crash (render) → auto-reload',
      '[kalkan] main crash (render) → fallback',
      '[kalkan] main crash (render) → auto-reload',
    ]);
  });

  it('the card reloads without any guard', () => {
    sessionStorage.setItem(CRASH_RELOAD_KEY, '1');
    const reloadSpy = vi.fn();
    Object.defineProperty(window, 'location', { value: { ...window.location, reload: reloadSpy }, configurable: true });
    mount('main', true);
    fireEvent.click(screen.getByText('Yeniden Yükle'));
    expect(reloadSpy).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a rejection with a text', () => Object.assign(new Event('unhandledrejection'), { reason: 'just text' })],
    [
      'an AbortError rejection',
      () => Object.assign(new Event('unhandledrejection'), { reason: new DOMException('stop', 'AbortError') }),
    ],
    ['an error event without an error object', () => new ErrorEvent('error', { message: 'script error' })],
  ])('%s changes nothing', (_name, make) => {
    const { reload } = mount('main', false);
    act(() => void window.dispatchEvent(make()));
    expect(reload).not.toHaveBeenCalled();
    expect(screen.getByText('content')).toBeTruthy();
    expect(shieldLogs()).toEqual([]);
  });

  it('a stray error reloads a running window once', () => {
    const { reload } = mount('settings', false);
    act(() => void window.dispatchEvent(new ErrorEvent('error', { error: new TypeError('late failure') })));
    expect(reload).toHaveBeenCalledTimes(1);
    expect(shieldLogs()).toEqual(['[kalkan] settings crash (global-error) → auto-reload']);
  });

  it('the main window shows its card instead of reloading while a call runs', () => {
    setMainCallActive(true);
    const { reload } = mount('main', true);
    expect(reload).not.toHaveBeenCalled();
    expect(screen.getByText('Beklenmedik bir sorun oluştu')).toBeTruthy();
    expect(sessionStorage.getItem(CRASH_RELOAD_KEY)).toBeNull();
  });
});

describe('call windows', () => {
  async function callState(phase: string) {
    await listenersRegistered();
    await act(async () => {
      bus.publish('call:state', { phase }, 'main', null);
      await new Promise((r) => setTimeout(r, 0));
    });
  }

  it('during a call a stray error is only logged; a render failure shows the card; the end reloads once', async () => {
    const { reload, arm } = mount('call-video', false);
    await callState('active');
    act(() => void window.dispatchEvent(new ErrorEvent('error', { error: new Error('stray') })));
    expect(screen.getByText('content')).toBeTruthy();
    arm(true);
    expect(screen.getByText('Arama görünümü yüklenemedi')).toBeTruthy();
    expect(reload).not.toHaveBeenCalled();
    await callState('ended');
    await callState('idle');
    expect(reload).toHaveBeenCalledTimes(1);
    expect(shieldLogs()).toEqual([
      '[kalkan] call-video crash (global-error) → ignore',
      '[kalkan] call-video crash (render) → fallback',
    ]);
  });

  it('after the call the reload waits for the guard', async () => {
    sessionStorage.setItem(CRASH_RELOAD_KEY, '1');
    const { reload, arm } = mount('call-compact', false);
    await callState('active');
    arm(true);
    await callState('ended');
    expect(reload).not.toHaveBeenCalled();
  });

  it('the toast card has no end button and its hide button hides only the toast', async () => {
    const sent: unknown[] = [];
    bus.subscribe('main', 'call:cmd', (p) => sent.push(p));
    backend.handle('plugin:window|hide', () => null);
    sessionStorage.setItem(CRASH_RELOAD_KEY, '1');
    mount('call-toast', true);
    expect(screen.queryByText('Aramayı bitir')).toBeNull();
    expect(screen.getByText('Pencere gizlenebilir; arama durumu uygulamada korunur.')).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByText('Pencereyi gizle'));
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(backend.callsTo('plugin:window|hide').map((c) => c.args.label)).toEqual(['call-toast']);
    expect(sent).toEqual([]);
  });

  it('the video card hides through the call layer and can end the call', async () => {
    const sent: unknown[] = [];
    bus.subscribe('main', 'call:cmd', (p) => sent.push(p));
    sessionStorage.setItem(CRASH_RELOAD_KEY, '1');
    mount('call-video', true);
    expect(
      screen.getByText('Arama oturumu korunuyor — tepsi menüsündeki "Aramaya dön" pencereyi geri açar.'),
    ).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByText('Pencereyi gizle'));
      fireEvent.click(screen.getByText('Aramayı bitir'));
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(sent).toEqual([{ cmd: 'hide' }, { cmd: 'end' }]);
  });
});
