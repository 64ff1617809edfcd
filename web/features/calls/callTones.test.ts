import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const emitted: Array<[string, unknown]> = [];
vi.mock('../../platform/windows', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../platform/windows')>()),
  emitAll: (event: string, payload: unknown) => emitted.push([event, payload]),
}));

import {
  markToneFallbackHost,
  playCallTone,
  resetCallTonesForTesting,
  RESUME_WAIT_MS,
  selectCallTone,
} from './callTones';

// A minimal audio context: records the sources it started and stopped.
class FakeContext {
  static instances: FakeContext[] = [];
  static resume: () => Promise<void> = () => Promise.resolve();
  static initialState: AudioContextState = 'running';
  state: AudioContextState = FakeContext.initialState;
  destination = {};
  started: Array<{ loop: boolean; gain: number; stopped: boolean }> = [];
  constructor() {
    FakeContext.instances.push(this);
  }
  resume() {
    return FakeContext.resume().then(() => {
      this.state = 'running';
    });
  }
  decodeAudioData() {
    return Promise.resolve({ duration: 1 });
  }
  createGain() {
    return { gain: { value: 1 }, connect() {}, disconnect() {} };
  }
  createBufferSource() {
    const started = this.started;
    const node = {
      buffer: null as unknown,
      loop: false,
      gainNode: null as null | { gain: { value: number } },
      record: null as null | { loop: boolean; gain: number; stopped: boolean },
      connect(g: { gain: { value: number } }) {
        node.gainNode = g;
      },
      disconnect() {},
      start() {
        node.record = { loop: node.loop, gain: node.gainNode?.gain.value ?? 1, stopped: false };
        started.push(node.record);
      },
      stop() {
        if (node.record) node.record.stopped = true;
      },
    };
    return node;
  }
}

const sounding = () => FakeContext.instances.flatMap((c) => c.started).filter((s) => !s.stopped);

// Asset reads that answer only when the test releases them, with the address read.
let fetches: Array<{ url: string; release: () => void }> = [];
let readStatus = 200;
class FakeXhr {
  status = 0;
  response: ArrayBuffer | null = null;
  responseType = '';
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  private url = '';
  open(_method: string, url: string) {
    this.url = url;
  }
  send() {
    fetches.push({
      url: this.url,
      release: () => {
        this.status = readStatus;
        this.response = readStatus === 200 ? new ArrayBuffer(8) : null;
        this.onload?.();
      },
    });
  }
}
const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  resetCallTonesForTesting();
  FakeContext.instances = [];
  FakeContext.resume = () => Promise.resolve();
  FakeContext.initialState = 'running';
  fetches = [];
  emitted.length = 0;
  vi.stubGlobal('AudioContext', FakeContext);
  vi.stubGlobal('XMLHttpRequest', FakeXhr);
  readStatus = 200;
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('the tone player', () => {
  it('plays the selected kind as a loop at its volume, and stops it when deselected', async () => {
    selectCallTone('ringtone');
    await settle();
    fetches[0]!.release();
    await settle();
    await settle();
    expect(sounding()).toEqual([{ loop: true, gain: 0.7, stopped: false }]);
    selectCallTone(null);
    expect(sounding()).toEqual([]);
  });

  it('never starts a tone deselected while its sound was still loading', async () => {
    selectCallTone('ringback');
    await settle();
    selectCallTone(null);
    fetches[0]!.release();
    await settle();
    await settle();
    expect(FakeContext.instances[0]!.started).toEqual([]);
    expect(emitted).toEqual([]);
  });

  it('leaves exactly one loop after a quick change of tone, and loads of one kind share a request', async () => {
    selectCallTone('ringtone');
    selectCallTone('busy');
    selectCallTone('ringtone');
    await settle();
    expect(fetches.map((f) => f.url.includes('ringtone'))).toEqual([true, false]);
    fetches.forEach((f) => f.release());
    await settle();
    await settle();
    expect(sounding()).toEqual([{ loop: true, gain: 0.7, stopped: false }]);
  });

  it('hands a tone whose context will not resume within 1.5 s to the main window', async () => {
    vi.useFakeTimers();
    FakeContext.resume = () => new Promise(() => {});
    FakeContext.initialState = 'suspended';
    selectCallTone('busy');
    await vi.advanceTimersByTimeAsync(RESUME_WAIT_MS - 1);
    expect(emitted).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(emitted).toEqual([['tone:fallback', { kind: 'busy' }]]);
    expect(console.warn).toHaveBeenCalledWith('[callTones] busy çalınamadı (resume-reddi):', expect.any(Error));
  });

  it('only logs its own failures in the fallback host', async () => {
    markToneFallbackHost();
    vi.stubGlobal(
      'AudioContext',
      vi.fn(function () {
        throw new Error('no audio');
      }),
    );
    await playCallTone('ringtone', 0);
    expect(emitted).toEqual([]);
    expect(console.warn).toHaveBeenCalledWith('[callTones] AudioContext kurulamadı:', expect.any(Error));
    expect(console.warn).toHaveBeenCalledWith(
      '[callTones] ringtone çalınamadı (context-yok) (fallback-host):',
      expect.any(Error),
    );
  });

  it('announces a failed decode once, for the current selection only', async () => {
    readStatus = 404;
    selectCallTone('ringback');
    await settle();
    fetches[0]!.release();
    await settle();
    await settle();
    expect(emitted).toEqual([['tone:fallback', { kind: 'ringback' }]]);
  });
});
