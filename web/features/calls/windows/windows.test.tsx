import { act, fireEvent, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setBackend } from '../../../platform/native';
import { createTestBackend } from '../../../platform/testing/testBackend';
import { idleCall } from '../../../store';
import { sendCallCmd, useCallState } from '../callWindows';
import { deviceSections, screenShareButtonState } from './devices';
import { useAppLocked, useCloseHides, type CallView } from './callWindowKit';
import { compactStatus, summaryText, toastTone, useCompactMode } from './texts';
import {
  panBy,
  playIfPaused,
  resetPipCornerForTesting,
  cornerPosition,
  usePipDrag,
  usePlayTriggers,
  wheelZoom,
  type MediaElements,
  type ZoomView,
} from './video';

// Keys with their parameters, so each case shows which text and values it chose.
const t = (key: string, options?: Record<string, unknown>) => (options ? `${key}${JSON.stringify(options)}` : key);
const call = (patch: Partial<CallView>): CallView => ({ ...idleCall(), callId: 'c1', peerName: 'Ayşe', ...patch });

afterEach(() => {
  vi.restoreAllMocks();
  resetPipCornerForTesting();
});

describe('the end summary', () => {
  it.each([
    ['busy', {}, 'toast.busy · toast.busyHint'],
    ['no-answer', {}, 'toast.noAnswer'],
    ['dropped', {}, 'toast.dropped'],
    ['failed', {}, 'toast.failed'],
    ['transferred', { transferTargetName: 'Can' }, 'pstn.transfer.done{"ad":"Can"}'],
    ['transferred', {}, 'pstn.call.transferred'],
    ['ended', { connectedAt: 1_000, endedAt: 66_500 }, 'toast.ended · 01:05'],
    ['ended', { connectedAt: null, endedAt: 66_500 }, 'toast.ended'],
    [undefined, { connectedAt: 1_000, endedAt: 66_500 }, 'toast.ended'],
  ] as const)('reason %s with %j reads %s', (endReason, patch, text) => {
    expect(summaryText(call({ phase: 'ended', endReason, ...patch }), t)).toBe(text);
  });

  it('plays the ring only for an audible incoming call and the busy tone only for a refused outgoing one', () => {
    expect(toastTone(call({ phase: 'incoming', direction: 'in' }))).toBe('ringtone');
    expect(toastTone(call({ phase: 'incoming', direction: 'in', silent: true }))).toBeNull();
    expect(toastTone(call({ phase: 'ended', endReason: 'busy', direction: 'out' }))).toBe('busy');
    expect(toastTone(call({ phase: 'ended', endReason: 'busy', direction: 'in' }))).toBeNull();
  });

  it('says ringing for a ringing telephone call, held for a held one, else the time', () => {
    expect(compactStatus(call({ phase: 'outgoing', pstn: true, remoteRinging: true }), '00:03', t)).toBe(
      'pstn.call.ringing',
    );
    expect(compactStatus(call({ phase: 'outgoing', remoteRinging: true }), '00:03', t)).toBe('video.calling');
    expect(compactStatus(call({ phase: 'active', pstn: true, held: true }), '00:03', t)).toBe('pstn.call.onHold');
    expect(compactStatus(call({ phase: 'active', held: true }), '00:03', t)).toBe('00:03');
  });
});

describe('the compact view mode', () => {
  it('falls back to the main view when the call changes or turns active', () => {
    const { result, rerender } = renderHook(({ c }) => useCompactMode(c), {
      initialProps: { c: call({ phase: 'active', pstn: true }) },
    });
    act(() => result.current[1]('dtmf'));
    expect(result.current[0]).toBe('dtmf');
    rerender({ c: call({ phase: 'active', pstn: true, held: true }) });
    expect(result.current[0]).toBe('dtmf');
    rerender({ c: call({ callId: 'c2', phase: 'active', pstn: true }) });
    expect(result.current[0]).toBe('main');
    act(() => result.current[1]('transfer'));
    rerender({ c: call({ callId: 'c2', phase: 'connecting', pstn: true }) });
    expect(result.current[0]).toBe('main');
  });
});

describe('zooming a shared screen', () => {
  const W = 800;
  const H = 400;
  const steps = (from: ZoomView, deltas: number[]) => deltas.reduce((v, d) => wheelZoom(v, d, W, H), from);

  it('stays between 1 and 4 in steps of 0.25 and re-centres at 1', () => {
    const max = steps({ zoom: 1, x: 0, y: 0 }, Array(14).fill(-1));
    expect(max.zoom).toBe(4);
    const panned = panBy(max, 400, 0, W, H);
    // A move of 400 px at zoom 4 is 100 px of the picture; the bound is 400 × (1 − 1/4) = 300.
    expect(panned.x).toBe(100);
    expect(panBy(panned, 4000, -4000, W, H)).toEqual({ zoom: 4, x: 300, y: -150 });
    const back = steps(panBy(panned, 4000, 0, W, H), Array(12).fill(1));
    expect(back).toEqual({ zoom: 1, x: 0, y: 0 });
  });

  it('pulls the offset in when zooming out shrinks the bound', () => {
    const at4 = panBy(steps({ zoom: 1, x: 0, y: 0 }, Array(12).fill(-1)), 4000, 0, W, H);
    expect(at4.x).toBe(300);
    const at2 = steps(at4, Array(8).fill(1));
    expect(at2).toEqual({ zoom: 2, x: 200, y: 0 });
  });
});

describe('the local preview', () => {
  const view = { width: 700, height: 440 };
  const drag = (handlers: ReturnType<typeof usePipDrag>['handlers'], from: [number, number], to: [number, number]) => {
    const ev = (x: number, y: number) =>
      ({ button: 0, clientX: x, clientY: y, pointerId: 1, currentTarget: {} }) as unknown as React.PointerEvent;
    act(() => handlers.onPointerDown(ev(...from)));
    act(() => handlers.onPointerMove(ev(...to)));
    act(() => handlers.onPointerUp(ev(...to)));
  };

  it('snaps to the corner of the quarter holding its centre, and the next call starts there', () => {
    const first = renderHook(() => usePipDrag(view));
    expect(first.result.current.corner).toBe('br');
    // From the bottom-right corner (552, 340) to the upper-left quarter.
    drag(first.result.current.handlers, [600, 380], [200, 100]);
    expect(first.result.current.corner).toBe('tl');
    expect(first.result.current.style).toMatchObject({ left: 16, top: 16 });
    first.unmount();
    expect(renderHook(() => usePipDrag(view)).result.current.corner).toBe('tl');
  });

  it.each([
    ['at the minimum size a bottom corner rises above the control bar', 'br', 480, 320, { x: 332, y: 164 }],
    ['the other bottom corner as well', 'bl', 480, 320, { x: 16, y: 164 }],
    ['a wide window keeps the corner clear of the bar', 'br', 700, 440, { x: 552, y: 340 }],
    ['a top corner never moves', 'tr', 480, 320, { x: 332, y: 16 }],
  ] as const)('%s', (_name, corner, width, height, at) => {
    expect(cornerPosition(corner, width, height, { width: 330, height: 64 })).toEqual(at);
  });

  it('treats a press that moves 3 px or less as a click, not a drag', () => {
    const { result } = renderHook(() => usePipDrag(view));
    drag(result.current.handlers, [600, 380], [98, 380]);
    expect(result.current.corner).toBe('bl');
    drag(result.current.handlers, [100, 380], [102, 378]);
    expect(result.current.corner).toBe('bl');
  });
});

describe('playing the remote audio', () => {
  it('retries a refused start on the first click anywhere, with the tagged log line', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const audio = document.createElement('audio');
    let paused = true;
    Object.defineProperty(audio, 'paused', { get: () => paused });
    Object.defineProperty(audio, 'srcObject', { value: {}, writable: true });
    const play = vi
      .fn()
      .mockRejectedValueOnce(new DOMException('no gesture', 'NotAllowedError'))
      .mockImplementation(async () => {
        paused = false;
      });
    audio.play = play;
    const els: MediaElements = { audio: { current: audio }, video: { current: null }, local: { current: null } };
    playIfPaused(audio, 'bind:audio');
    await Promise.resolve();
    expect(warn).toHaveBeenCalledWith(
      '[callAudio] play() reddedildi (bind:audio) — retry bekleniyor:',
      expect.anything(),
    );
    renderHook(() => usePlayTriggers(els));
    fireEvent.click(document.body);
    await Promise.resolve();
    expect(play).toHaveBeenCalledTimes(2);
    expect(paused).toBe(false);
  });
});

describe('the device menu', () => {
  const devices = [
    { kind: 'audioinput', deviceId: 'm1', label: 'Built-in' },
    { kind: 'audioinput', deviceId: 'm2', label: 'Headset' },
    { kind: 'audiooutput', deviceId: '', label: '' },
    { kind: 'videoinput', deviceId: 'v1', label: '' },
  ] as MediaDeviceInfo[];

  it('marks the stored device, flags kinds it may not see, and has a camera only in video calls', () => {
    const stored = (key: string) => (key === 'varnela.dev.micId' ? 'm2' : null);
    const video = deviceSections(devices, true, stored);
    expect(video.map((s) => [s.cmd, s.entries.length, s.noPermission, s.markedId])).toEqual([
      ['set-mic', 2, false, 'm2'],
      ['set-out', 0, true, null],
      ['set-cam', 0, true, null],
    ]);
    const audio = deviceSections(devices.slice(0, 2), false, () => null);
    expect(audio.map((s) => [s.cmd, s.noPermission, s.markedId])).toEqual([
      ['set-mic', false, 'm1'],
      ['set-out', false, null],
    ]);
  });

  it('shows the screen-share button only when capable and active, locked by the workspace policy', () => {
    expect(screenShareButtonState(false, { phase: 'active' })).toBe('hidden');
    expect(screenShareButtonState(true, { phase: 'connecting' })).toBe('hidden');
    expect(screenShareButtonState(true, { phase: 'active', screenSharePolicy: 'disabled' })).toBe('locked');
    expect(screenShareButtonState(true, { phase: 'active', screenSharePolicy: 'enabled' })).toBe('enabled');
  });
});

describe('the application lock', () => {
  it('a call window whose page starts while the application is locked asks the main window and is locked', async () => {
    const b = createTestBackend({ label: 'call-compact' });
    setBackend(b);
    b.bus.subscribe('main', 'lock:state-req', () => b.bus.publish('lock:changed', { locked: true }, 'main', null));
    const { result } = renderHook(() => useAppLocked());
    await vi.waitFor(() => expect(result.current).toBe(true));
  });
});

describe('a close request from the system', () => {
  it.each([
    ['call-compact', true, 'active', [['call:cmd', { cmd: 'hide' }]], []],
    ['call-video', true, 'idle', [], ['plugin:window|hide']],
    ['call-toast', false, 'incoming', [], ['plugin:window|hide']],
  ] as const)('in %s (through main: %s) with a %s call', async (label, viaMain, phase, emitted, commands) => {
    const b = createTestBackend({ label });
    setBackend(b);
    const heard: unknown[][] = [];
    b.bus.subscribe('main', 'call:cmd', (payload) => heard.push(['call:cmd', payload]));
    renderHook(() => useCloseHides(call({ phase }), viaMain, sendCallCmd));
    await act(() => new Promise((r) => setTimeout(r, 5)));
    b.bus.emitNative('varnela://close-requested', null, label);
    await act(() => new Promise((r) => setTimeout(r, 5)));
    expect(heard).toEqual(emitted);
    expect(b.calls.map((c) => c.cmd)).toEqual(commands);
  });
});

describe('commands of a call window', () => {
  it('name the call the window shows, so main can tell them from commands for a later call', async () => {
    const b = createTestBackend({ label: 'call-toast' });
    setBackend(b);
    const heard: unknown[] = [];
    b.bus.subscribe('main', 'call:cmd', (payload) => heard.push(payload));
    const shown = renderHook(() => useCallState());
    await act(() => new Promise((r) => setTimeout(r, 5)));
    const show = (callId: string) => b.bus.publish('call:state', { ...idleCall(), callId }, 'main', null);
    await act(async () => show('k1'));
    sendCallCmd('accept');
    await act(async () => show(''));
    sendCallCmd('restore');
    await act(() => new Promise((r) => setTimeout(r, 5)));
    expect(heard).toEqual([{ callId: 'k1', cmd: 'accept' }, { cmd: 'restore' }]);
    shown.unmount();
  });
});
