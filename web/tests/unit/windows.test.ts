import { afterEach, describe, expect, it, vi } from 'vitest';
import { setBackend } from '../../platform/native';
import { EVENT_SENDERS, type EventName } from '../../platform/events';
import { createEventBus, createTestBackend } from '../../platform/testing/testBackend';
import {
  callToastPosition,
  centredPosition,
  compactPosition,
  currentWindow,
  emitAll,
  installUnlistenShim,
  listenFromSender,
  listenPayload,
  onTrayAction,
  placeCallWindow,
  retryingUnsubscribe,
  safeUnlisten,
  setDockBadge,
  showWindow,
  topRightPosition,
  type Monitor,
} from '../../platform/windows';

const monitor = (x: number, y: number, w: number, h: number, scaleFactor: number): Monitor => ({
  name: 'm',
  position: { x, y },
  size: { width: w, height: h },
  scaleFactor,
  workArea: { position: { x, y }, size: { width: w, height: h } },
});

// A scheduler that runs delayed work when the test says so, remembering the delays asked for.
function manualScheduler() {
  const queue: Array<{ fn: () => void; ms: number }> = [];
  return {
    delays: () => queue.map((q) => q.ms),
    schedule: (fn: () => void, ms: number) => void queue.push({ fn, ms }),
    async runAll() {
      while (queue.length) {
        queue.shift()!.fn();
        await Promise.resolve();
        await Promise.resolve();
      }
    },
  };
}

afterEach(() => vi.restoreAllMocks());

describe('retryingUnsubscribe', () => {
  it('runs the function once however often it is called', () => {
    const fn = vi.fn();
    const un = retryingUnsubscribe(fn);
    un();
    un();
    expect(fn).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['throws twice, then succeeds', 2, 3, 0],
    ['always throws', 99, 3, 1],
    ['succeeds at once', 0, 1, 0],
  ])('%s', async (_name, failures, attempts, warnings) => {
    let n = 0;
    const fn = vi.fn(() => {
      if (n++ < failures) throw new Error('busy');
    });
    const giveUp = vi.fn();
    const s = manualScheduler();
    retryingUnsubscribe(fn, { schedule: s.schedule, onGiveUp: giveUp })();
    await s.runAll();
    expect(fn).toHaveBeenCalledTimes(attempts);
    expect(giveUp).toHaveBeenCalledTimes(warnings);
  });

  it('waits 50 ms, then 250 ms, and retries a rejected promise too', async () => {
    const delays: number[] = [];
    const fn = vi.fn(() => Promise.reject(new Error('no')));
    const giveUp = vi.fn();
    const s = manualScheduler();
    retryingUnsubscribe(fn, {
      schedule: (f, ms) => {
        delays.push(ms);
        s.schedule(f, ms);
      },
      onGiveUp: giveUp,
    })();
    await Promise.resolve();
    await s.runAll();
    await Promise.resolve();
    expect(delays).toEqual([50, 250]);
    expect(fn).toHaveBeenCalledTimes(3);
    expect(giveUp).toHaveBeenCalledTimes(1);
  });

  it('logs the default warning once when it gives up', async () => {
    vi.useFakeTimers();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    retryingUnsubscribe(() => {
      throw new Error('x');
    })();
    await vi.advanceTimersByTimeAsync(400);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0][0]).toBe('[söküm] abonelik sökülemedi — dinleyici sızdı');
    vi.useRealTimers();
  });

  it('hands a throwing scheduler to the give-up handler', () => {
    const giveUp = vi.fn();
    retryingUnsubscribe(
      () => {
        throw new Error('x');
      },
      {
        schedule: () => {
          throw new Error('no timers');
        },
        onGiveUp: giveUp,
      },
    )();
    expect(giveUp).toHaveBeenCalledWith(new Error('no timers'));
  });
});

describe('safeUnlisten', () => {
  it.each([
    ['nothing', () => undefined],
    ['null', () => null],
    ['a promise of a non-function', () => Promise.resolve(42)],
    ['a rejected promise', () => Promise.reject(new Error('no'))],
  ])('ignores %s', async (_n, target) => {
    expect(() => safeUnlisten(target() as never)).not.toThrow();
    await Promise.resolve();
  });

  it('runs a function, or the function a promise yields', async () => {
    const a = vi.fn();
    const b = vi.fn();
    safeUnlisten(a);
    safeUnlisten(Promise.resolve(b));
    await Promise.resolve();
    await Promise.resolve();
    expect(a).toHaveBeenCalledTimes(1);
    expect(b).toHaveBeenCalledTimes(1);
  });
});

describe('installUnlistenShim', () => {
  it('is missing without the bridge object or its removal function', () => {
    expect(installUnlistenShim({})).toBe(false);
    expect(installUnlistenShim({ __VARNELA_IPC__: { events: {} } })).toBe(false);
    expect(installUnlistenShim(null)).toBe(false);
  });

  it('wraps the removal once and makes it retrying and non-throwing', async () => {
    let n = 0;
    const original = vi.fn(() => {
      if (n++ === 0) throw new Error('first time');
    });
    const events = { unregisterListener: original as (e: string, id: number) => unknown };
    const global = { __VARNELA_IPC__: { events } };
    const s = manualScheduler();
    expect(installUnlistenShim(global, { schedule: s.schedule })).toBe(true);
    const wrapped = events.unregisterListener;
    expect(installUnlistenShim(global, { schedule: s.schedule })).toBe(true);
    expect(events.unregisterListener).toBe(wrapped);
    expect(() => events.unregisterListener('a', 1)).not.toThrow();
    await s.runAll();
    expect(original).toHaveBeenCalledTimes(2);
    expect(original).toHaveBeenCalledWith('a', 1);
  });
});

describe('events through the backend', () => {
  it('delivers payloads to every window with the sender stamped, and stops after unlisten', async () => {
    const bus = createEventBus();
    const main = createTestBackend({ label: 'main', bus });
    const login = createTestBackend({ label: 'login', bus });
    setBackend(main);
    const got: unknown[] = [];
    const un = await listenPayload('auth:changed', (p) => got.push(p));
    const sources: string[] = [];
    await main.listen('auth:changed', (_p, source) => sources.push(source));
    await login.emit('auth:changed', { authed: true });
    await Promise.resolve();
    expect(got).toEqual([{ authed: true }]);
    expect(sources).toEqual(['login']);
    un();
    await login.emit('auth:changed', { authed: false });
    await Promise.resolve();
    expect(got).toHaveLength(1);
  });

  it('a listen resolves once registered: an emit_to from another window right after it is delivered', async () => {
    const bus = createEventBus();
    // The native side takes a while to register, as the shell's round trip does.
    const callVideo = createTestBackend({ label: 'call-video', bus, listenDelayMs: 20 });
    const main = createTestBackend({ label: 'main', bus });
    setBackend(callVideo);
    const got: unknown[] = [];
    await listenPayload('rtc:in', (p) => got.push(p));
    await main.emitTo('call-video', 'rtc:in', { kind: 'offer', callId: 'c1', sdp: 'v=0' });
    await Promise.resolve();
    expect(got).toEqual([{ kind: 'offer', callId: 'c1', sdp: 'v=0' }]);
  });

  it('listenFromSender drops an event from a window that may not send it', async () => {
    const bus = createEventBus();
    const main = createTestBackend({ label: 'main', bus });
    const settings = createTestBackend({ label: 'settings', bus });
    const login = createTestBackend({ label: 'login', bus });
    setBackend(main);
    const got: Array<[unknown, string]> = [];
    await listenFromSender('auth:invite-logout', (p, source) => got.push([p, source]));
    await settings.emit('auth:invite-logout', { via: 'invite' });
    bus.emitNative('auth:invite-logout', { via: 'invite' });
    await login.emit('auth:invite-logout', { via: 'invite' });
    await Promise.resolve();
    expect(got).toEqual([[{ via: 'invite' }, 'login']]);
  });

  it('drops a native-only event that a window sent, whichever way it is listened to', async () => {
    const bus = createEventBus();
    const main = createTestBackend({ label: 'main', bus });
    const settings = createTestBackend({ label: 'settings', bus });
    setBackend(main);
    const got: string[] = [];
    await listenPayload('app:ping', () => got.push('ping'));
    await listenPayload('deep-link', (text) => got.push(text));
    await listenPayload('secrets:memory-only', () => got.push('memory-only'));
    await onTrayAction((id) => got.push(id));
    await currentWindow().onDragDropEvent((e) => got.push(e.type));
    await currentWindow().onCloseRequested((e) => {
      e.preventDefault();
      got.push('close');
    });
    const forged = [
      'app:ping',
      'deep-link',
      'secrets:memory-only',
      'tray:action',
      'varnela://drag-enter',
      'varnela://drag-drop',
      'varnela://close-requested',
    ] as const;
    for (const name of forged) await settings.emitTo('main', name, name === 'deep-link' ? 'varnela://chat/x' : null);
    await new Promise((r) => setTimeout(r, 0));
    expect(got).toEqual([]);
    bus.emitNative('deep-link', 'varnela://chat/c1', 'main');
    bus.emitNative('tray:action', 'quit', 'main');
    bus.emitNative('varnela://close-requested', null, 'main');
    await new Promise((r) => setTimeout(r, 0));
    expect(got).toEqual(['varnela://chat/c1', 'quit', 'close']);
  });

  it('every listener takes each event of the table from the senders it names alone', async () => {
    const bus = createEventBus();
    const sources = ['main', 'login', 'settings', 'call-compact', 'call-video', 'call-toast'] as const;
    const windows = new Map(sources.map((label) => [label, createTestBackend({ label, bus })]));
    setBackend(windows.get('main')!);
    const events = Object.keys(EVENT_SENDERS) as EventName[];
    const got = new Map<string, string[]>(events.map((e) => [e, []]));
    // The payload names its sender, so the plain listener shows who got through.
    for (const event of events) await listenPayload(event, (p) => got.get(event)!.push(String(p)));
    for (const event of events) {
      for (const [label, backend] of windows) await backend.emit(event, label as never);
      bus.emitNative(event, 'native');
    }
    await new Promise((r) => setTimeout(r, 0));
    const allowed = Object.fromEntries(events.map((e) => [e, [...EVENT_SENDERS[e]].sort()]));
    expect(Object.fromEntries([...got].map(([e, from]) => [e, from.sort()]))).toEqual(allowed);
  });

  it('emitAll swallows a failing emission', async () => {
    const b = createTestBackend({ label: 'main' });
    b.emit = () => Promise.reject(new Error('down'));
    setBackend(b);
    expect(() => emitAll('auth:changed', { authed: true })).not.toThrow();
    await Promise.resolve();
  });
});

describe('placement', () => {
  it.each([
    ['toast, 1.25 scale', 'top', { width: 400, height: 198 }, monitor(0, 0, 1920, 1080, 1.25), { x: 1498, y: 23 }],
    [
      'compact, 1.25 scale',
      'compact',
      { width: 330, height: 305 },
      monitor(0, 0, 1920, 1080, 1.25),
      { x: 1540, y: 100 },
    ],
    [
      'toast on a monitor left of the primary',
      'top',
      { width: 320, height: 158 },
      monitor(-1920, 0, 1920, 1080, 1),
      { x: -338, y: 18 },
    ],
    [
      'window wider than the monitor',
      'top',
      { width: 3000, height: 158 },
      monitor(100, 50, 1920, 1080, 1),
      { x: 100, y: 68 },
    ],
    [
      'window taller than the monitor',
      'compact',
      { width: 264, height: 2000 },
      monitor(0, 0, 1920, 1080, 1),
      { x: 1616, y: 0 },
    ],
    [
      'video window, 1.25 scale',
      'centre',
      { width: 875, height: 550 },
      monitor(0, 0, 1920, 1080, 1.25),
      { x: 523, y: 265 },
    ],
    [
      'video window on a monitor left of the primary',
      'centre',
      { width: 700, height: 440 },
      monitor(-1920, 0, 1920, 1080, 1),
      { x: -1310, y: 320 },
    ],
    [
      'video window larger than the monitor',
      'centre',
      { width: 1600, height: 1000 },
      monitor(0, 0, 1280, 720, 1),
      { x: 0, y: 0 },
    ],
  ])('%s', (_n, kind, size, m, want) => {
    const at =
      kind === 'top'
        ? topRightPosition(size, m, 18, false)
        : kind === 'centre'
          ? centredPosition(size, m)
          : compactPosition(size, m, 40, 80);
    expect(at).toEqual(want);
  });

  it('adds the top offset on a Mac platform', () => {
    expect(topRightPosition({ width: 100, height: 100 }, monitor(0, 0, 1000, 800, 1), 18, true)).toEqual({
      x: 882,
      y: 46,
    });
  });

  // The desktop's notifications stack in the top-right corner, where they would cover the card's
  // buttons: the incoming-call window keeps the corner below them, inside the work area (above a
  // bottom panel), and on a Mac the top-right corner under the menu bar.
  it.each<[string, { width: number; height: number }, Monitor, boolean, { x: number; y: number }]>([
    [
      'full work area, 1.25 scale',
      { width: 400, height: 198 },
      monitor(0, 0, 1920, 1080, 1.25),
      false,
      { x: 1498, y: 860 },
    ],
    [
      'a panel at the top and one at the bottom',
      { width: 320, height: 158 },
      { ...monitor(0, 0, 1920, 1080, 1), workArea: { position: { x: 0, y: 28 }, size: { width: 1920, height: 1012 } } },
      false,
      { x: 1582, y: 864 },
    ],
    [
      'a monitor right of the primary with a panel on its right',
      { width: 320, height: 158 },
      {
        ...monitor(1920, 0, 1280, 1024, 1),
        workArea: { position: { x: 1920, y: 0 }, size: { width: 1232, height: 1024 } },
      },
      false,
      { x: 2814, y: 848 },
    ],
    [
      'a work area smaller than the window',
      { width: 320, height: 158 },
      { ...monitor(0, 0, 1920, 1080, 1), workArea: { position: { x: 10, y: 20 }, size: { width: 200, height: 100 } } },
      false,
      { x: 10, y: 20 },
    ],
    ['a Mac', { width: 320, height: 158 }, monitor(0, 0, 1920, 1080, 1), true, { x: 1582, y: 46 }],
  ])('the incoming-call window: %s', (_n, size, m, mac, want) => {
    expect(callToastPosition(size, m, mac)).toEqual(want);
  });

  it('places through the shell in physical pixels from the calling window’s monitor', async () => {
    const b = createTestBackend({
      label: 'main',
      handlers: {
        'plugin:window|get_all_windows': () => ['main', 'call-toast', 'call-compact', 'call-video'],
        'plugin:window|current_monitor': () => monitor(0, 0, 1920, 1080, 1.25),
        'plugin:window|outer_size': () => ({ width: 400, height: 198 }),
      },
    });
    setBackend(b);
    await placeCallWindow('call-toast');
    expect(b.callsTo('plugin:window|current_monitor')[0].args).toEqual({ label: 'main' });
    expect(b.callsTo('plugin:window|set_position')[0].args).toEqual({ label: 'call-toast', x: 1498, y: 860 });
    await placeCallWindow('call-video');
    expect(b.callsTo('plugin:window|set_position')[1].args).toEqual({ label: 'call-video', x: 760, y: 441 });
  });

  it('never fails, and warns with the window label', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const b = createTestBackend({
      label: 'main',
      handlers: {
        'plugin:window|get_all_windows': () => ['main', 'call-compact'],
        'plugin:window|current_monitor': () => Promise.reject('no monitor'),
      },
    });
    setBackend(b);
    await expect(placeCallWindow('call-compact')).resolves.toBeUndefined();
    expect(warn.mock.calls[0][0]).toBe('[arama] call-compact yerleşimi düştü — pencere son konumda gösterilecek:');
  });
});

describe('windows by label', () => {
  it.each([
    [true, ['plugin:window|get_all_windows', 'plugin:window|show', 'plugin:window|set_focus']],
    [false, ['plugin:window|get_all_windows', 'plugin:window|show']],
  ])('showWindow with focus %s', async (focus, calls) => {
    const b = createTestBackend({
      label: 'main',
      handlers: { 'plugin:window|get_all_windows': () => ['main', 'settings'] },
    });
    setBackend(b);
    await showWindow('settings', focus);
    expect(b.calls.map((c) => c.cmd)).toEqual(calls);
  });

  it('does nothing for a window that does not exist', async () => {
    const b = createTestBackend({ label: 'main', handlers: { 'plugin:window|get_all_windows': () => ['main'] } });
    setBackend(b);
    await showWindow('nowhere');
    expect(b.calls).toHaveLength(1);
  });

  it.each([
    [3, 3],
    [0, null],
    [-1, null],
  ])('badge %s sends %s', async (count, value) => {
    const b = createTestBackend({ label: 'main' });
    setBackend(b);
    await setDockBadge(count);
    expect(b.callsTo('plugin:window|set_badge_count')[0].args).toEqual({ label: 'main', value });
  });

  it('badge failures are swallowed', async () => {
    setBackend(
      createTestBackend({ label: 'main', handlers: { 'plugin:window|set_badge_count': () => Promise.reject('x') } }),
    );
    await expect(setDockBadge(2)).resolves.toBeUndefined();
  });
});

describe('window events from the shell', () => {
  it('hands file drags to the page as typed events', async () => {
    const b = createTestBackend({ label: 'main' });
    setBackend(b);
    const seen: unknown[] = [];
    const un = await currentWindow().onDragDropEvent((e) => seen.push(e));
    b.bus.emitNative('varnela://drag-enter', { paths: ['/tmp/a b.txt'], position: { x: 1, y: 2 } }, 'main');
    b.bus.emitNative('varnela://drag-drop', { paths: ['/tmp/a b.txt'], position: { x: 3, y: 4 } }, 'main');
    b.bus.emitNative('varnela://drag-leave', null, 'main');
    await Promise.resolve();
    expect(seen).toEqual([
      { type: 'enter', paths: ['/tmp/a b.txt'], position: { x: 1, y: 2 } },
      { type: 'drop', paths: ['/tmp/a b.txt'], position: { x: 3, y: 4 } },
      { type: 'leave' },
    ]);
    un();
    b.bus.emitNative('varnela://drag-leave', null, 'main');
    await Promise.resolve();
    expect(seen).toHaveLength(3);
  });

  it.each([
    [false, ['plugin:window|hide']],
    [true, []],
  ])('a close request the handler prevents (%s) leaves the window as it is', async (prevent, calls) => {
    const b = createTestBackend({ label: 'settings' });
    setBackend(b);
    await currentWindow().onCloseRequested((e) => {
      if (prevent) e.preventDefault();
    });
    b.bus.emitNative('varnela://close-requested', null, 'settings');
    await new Promise((r) => setTimeout(r, 0));
    expect(b.calls.map((c) => c.cmd)).toEqual(calls);
  });
});
