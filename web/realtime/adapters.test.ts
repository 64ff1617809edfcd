import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { WebLifecycleAdapter, WebNetworkAdapter, qualityOf } from './adapters';
import { captureConsole } from './testing/console';

function setOnline(online: boolean): void {
  Object.defineProperty(navigator, 'onLine', { configurable: true, get: () => online });
}

function setVisibility(state: 'visible' | 'hidden'): void {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
}

beforeEach(() => {
  vi.useFakeTimers();
  captureConsole();
  setOnline(true);
  setVisibility('visible');
});
afterEach(() => {
  vi.useRealTimers();
});

describe('WebNetworkAdapter', () => {
  it('without network information counts the type as unknown, never as offline', async () => {
    const adapter = new WebNetworkAdapter();
    expect(await adapter.getStatus()).toEqual({ online: true, quality: 'good', latency: 0, connectionType: 'unknown' });
    setOnline(false);
    expect(await adapter.getStatus()).toEqual({
      online: false,
      quality: 'offline',
      latency: 0,
      connectionType: 'unknown',
    });
  });

  it.each([
    ['4g', 50, 'excellent'],
    ['4g', 150, 'good'],
    ['3g', 10, 'fair'],
    ['2g', 10, 'poor'],
    ['slow-2g', 10, 'poor'],
    [undefined, 0, 'good'],
    [undefined, 99, 'excellent'],
    [undefined, 299, 'good'],
    [undefined, 999, 'fair'],
    [undefined, 1000, 'poor'],
  ] as const)('effective type %s with latency %i gives %s', (type, latency, quality) => {
    expect(qualityOf(type, latency)).toBe(quality);
  });

  it('probes the health path with HEAD at once and every 30000 ms while visible, announcing each', async () => {
    const fetch = vi.fn(async () => new Response(null, { status: 405 }));
    const adapter = new WebNetworkAdapter({
      healthUrl: 'https://acme.varnela.test/api/v1/health',
      fetch: fetch as unknown as typeof globalThis.fetch,
    });
    const seen: unknown[] = [];
    const off = adapter.onStatusChange((s) => seen.push(s));
    await vi.advanceTimersByTimeAsync(0);
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(fetch.mock.calls[0]).toMatchObject([
      'https://acme.varnela.test/api/v1/health',
      { method: 'HEAD', cache: 'no-cache' },
    ]);
    expect(seen).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(30000);
    expect(fetch).toHaveBeenCalledTimes(2);
    expect(seen).toHaveLength(1);
    setVisibility('hidden');
    await vi.advanceTimersByTimeAsync(30000);
    expect(fetch).toHaveBeenCalledTimes(2);
    off();
    setVisibility('visible');
    await vi.advanceTimersByTimeAsync(60000);
    expect(fetch).toHaveBeenCalledTimes(2);
  });

  it('keeps the last measured latency when a probe fails, and says 1000 when none was measured', async () => {
    let delay = 40;
    let fail = false;
    const fetch = vi.fn(async () => {
      await new Promise((res) => setTimeout(res, delay));
      return new Response(null, { status: fail ? 503 : 200 });
    });
    const adapter = new WebNetworkAdapter({
      healthUrl: 'https://h.test/health',
      fetch: fetch as unknown as typeof globalThis.fetch,
      probeIntervalMs: 0,
    });
    fail = true;
    const first = adapter.measureLatency();
    await vi.advanceTimersByTimeAsync(40);
    expect(await first).toBe(1000);
    expect((await adapter.getStatus()).latency).toBe(0);
    fail = false;
    const ok = adapter.measureLatency();
    await vi.advanceTimersByTimeAsync(40);
    expect(await ok).toBe(40);
    fail = true;
    delay = 900;
    const failed = adapter.measureLatency();
    await vi.advanceTimersByTimeAsync(900);
    expect(await failed).toBe(40);
    expect(await adapter.getStatus()).toMatchObject({ latency: 40, quality: 'excellent' });
  });

  it('announces the browser going offline and online', async () => {
    const adapter = new WebNetworkAdapter({ probeIntervalMs: 0 });
    const seen: boolean[] = [];
    adapter.onStatusChange((s) => seen.push(s.online));
    setOnline(false);
    window.dispatchEvent(new Event('offline'));
    await vi.advanceTimersByTimeAsync(0);
    setOnline(true);
    window.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual([false, true]);
    adapter.destroy();
  });
});

describe('WebLifecycleAdapter', () => {
  it('reads visibility as active or background and reports its changes', () => {
    const adapter = new WebLifecycleAdapter();
    const seen: string[] = [];
    const off = adapter.onStateChange((s) => seen.push(s));
    setVisibility('hidden');
    document.dispatchEvent(new Event('visibilitychange'));
    setVisibility('visible');
    document.dispatchEvent(new Event('visibilitychange'));
    off();
    document.dispatchEvent(new Event('visibilitychange'));
    expect(seen).toEqual(['background', 'active']);
    expect(adapter.bindsActivity).toBe(false);
  });
});
