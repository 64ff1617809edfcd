import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HeartbeatManager, qualityFromLatency } from './HeartbeatManager';
import { captureConsole, type CapturedConsole } from './testing/console';

let out: CapturedConsole;
let beats: number[];
let timeouts: number;
let t0: number;

function started(setup?: (hb: HeartbeatManager) => void): HeartbeatManager {
  const hb = new HeartbeatManager();
  hb.onHeartbeatSend((ts) => beats.push(ts - t0));
  hb.onPongTimeout(() => timeouts++);
  setup?.(hb);
  hb.start();
  return hb;
}

// Answers every beat at once, so that no pong time-out interferes with the schedule.
function answering(hb: HeartbeatManager): void {
  hb.onHeartbeatSend((ts) => {
    beats.push(ts - t0);
    queueMicrotask(() => hb.receivePong(ts));
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  out = captureConsole();
  beats = [];
  timeouts = 0;
  t0 = Date.now();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('HeartbeatManager schedule', () => {
  it('beats at 0, 3000, 6000 and then every 25000 ms on the good profile', async () => {
    started(answering);
    await vi.advanceTimersByTimeAsync(56000);
    expect(beats).toEqual([0, 3000, 6000, 31000, 56000]);
  });

  it('follows a server cadence of 10000, doubled in the background', async () => {
    const hb = started((h) => {
      answering(h);
      h.setServerHeartbeatInterval(10000);
    });
    await vi.advanceTimersByTimeAsync(26000);
    expect(beats).toEqual([0, 3000, 6000, 16000, 26000]);
    hb.setBackgroundMode(true);
    beats = [];
    await vi.advanceTimersByTimeAsync(40000);
    expect(beats).toEqual([36000, 56000]);
  });

  it('ignores a server cadence below the floor and clears it when absent', () => {
    const hb = new HeartbeatManager();
    hb.setServerHeartbeatInterval(10000);
    hb.setServerHeartbeatInterval(4000);
    expect(hb.getServerHeartbeatInterval()).toBe(10000);
    expect(out.has('[HeartbeatManager] Ignoring bogus server heartbeatMs: 4000 (< 5000ms floor)')).toBe(true);
    hb.setServerHeartbeatInterval(null);
    expect(hb.getServerHeartbeatInterval()).toBe(10000);
    hb.setServerHeartbeatInterval(undefined);
    expect(hb.getServerHeartbeatInterval()).toBeNull();
    expect(out.has('[HeartbeatManager] Server heartbeat cadence cleared (cap-down)')).toBe(true);
  });

  it('does not restart while running', () => {
    const hb = started();
    hb.start();
    expect(beats).toEqual([0]);
  });
});

describe('HeartbeatManager pong time-out', () => {
  it('fires once when no pong comes within the profile time-out of the first unanswered beat', async () => {
    const hb = started();
    await vi.advanceTimersByTimeAsync(20000 - 1);
    expect(timeouts).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(timeouts).toBe(1);
    expect(hb.isInInitialValidationPhase()).toBe(true);
  });

  it('detects a muted pong even when beats come faster than the time-out', async () => {
    const hb = started((h) => h.setServerHeartbeatInterval(5000));
    await vi.advanceTimersByTimeAsync(20000);
    expect(timeouts).toBe(1);
    hb.stop();
  });

  it('measures from the beat after the last pong', async () => {
    const hb = started((h) => h.setServerHeartbeatInterval(5000));
    await vi.advanceTimersByTimeAsync(11000);
    hb.receivePong();
    // Beats at 16000, 21000 …: the deadline is 20000 after the 16000 beat.
    await vi.advanceTimersByTimeAsync(24999);
    expect(timeouts).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(timeouts).toBe(1);
    hb.stop();
  });

  it('any pong clears the timer', async () => {
    const hb = started();
    await vi.advanceTimersByTimeAsync(1000);
    hb.receivePong(t0);
    expect(hb.getAverageLatency()).toBe(1000);
    hb.stop();
    await vi.advanceTimersByTimeAsync(60000);
    expect(timeouts).toBe(0);
  });
});

describe('HeartbeatManager quality and modes', () => {
  it.each([
    [0, 'good'],
    [80, 'excellent'],
    [250, 'good'],
    [999, 'fair'],
    [1000, 'poor'],
  ] as const)('average latency %i gives %s', (avg, quality) => {
    expect(qualityFromLatency(avg)).toBe(quality);
  });

  it('moves to the latency quality without rescheduling', () => {
    const hb = new HeartbeatManager();
    hb.receivePong(Date.now() - 50);
    expect(hb.getConfig()).toMatchObject({ networkQuality: 'excellent', interval: 30000, pongTimeout: 25000 });
  });

  it('returns from the background with a 5000 ms health check and the quality profile', async () => {
    const hb = started(answering);
    await vi.advanceTimersByTimeAsync(10000);
    hb.setBackgroundMode(true);
    expect(hb.getConfig()).toMatchObject({ interval: 45000, pongTimeout: 30000, isBackground: true });
    hb.onHeartbeatSend((ts) => beats.push(ts - t0));
    beats = [];
    hb.setBackgroundMode(false);
    expect(beats).toEqual([10000]);
    expect(hb.getConfig().isBackground).toBe(false);
    await vi.advanceTimersByTimeAsync(4999);
    expect(timeouts).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(timeouts).toBe(1);
  });

  it('forces one beat for two activity changes 3000 ms apart', async () => {
    const hb = started(answering);
    await vi.advanceTimersByTimeAsync(10000);
    beats = [];
    hb.setActivityState('idle');
    await vi.advanceTimersByTimeAsync(3000);
    hb.setActivityState('active');
    expect(beats).toEqual([10000]);
  });

  it('a network change moves a pending beat earlier, never later', async () => {
    const hb = started(answering);
    await vi.advanceTimersByTimeAsync(6000);
    beats = [];
    hb.updateNetworkStatus({ online: true, quality: 'poor', latency: 1200, connectionType: 'unknown' });
    await vi.advanceTimersByTimeAsync(15000);
    expect(beats).toEqual([21000]);
    hb.updateNetworkStatus({ online: true, quality: 'offline', latency: 0, connectionType: 'unknown' });
    await vi.advanceTimersByTimeAsync(15000);
    expect(beats).toEqual([21000, 36000]);
  });
});
