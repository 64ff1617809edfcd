import { afterEach, describe, expect, it, vi } from 'vitest';
import { createTestBackend } from '../../platform/testing/testBackend';
import { setBackend } from '../../platform/native';
import { endSessionScope, SessionEndedError } from '../../session';
import { recordingMime, voiceFileOf, voiceRecorderReducer, voiceSupported, voiceTime, waveformBars } from './recorder';
import { barsFor, resample } from './VoiceNotePlayer';

describe('voice notes', () => {
  it('30 level samples still give 48 bars scaled to 0-100; no samples give zeros', () => {
    const bars = waveformBars(Array.from({ length: 30 }, (_, i) => i / 30));
    expect(bars).toHaveLength(48);
    expect(Math.max(...bars)).toBe(100);
    expect(bars.every((b) => Number.isInteger(b) && b >= 0 && b <= 100)).toBe(true);
    expect(waveformBars([])).toEqual(new Array(48).fill(0));
    expect(waveformBars([0, 0, 0])).toEqual(new Array(48).fill(0));
  });

  it.each([
    ['recording', { type: 'stop', elapsedMs: 900 }, 'idle', 'too-short'],
    ['recording', { type: 'stop', elapsedMs: 1000 }, 'preview', null],
    ['recording', { type: 'interrupt', elapsedMs: 2500 }, 'preview', null],
    ['recording', { type: 'tick', elapsedMs: 290_000 }, 'recording', null],
    ['recording', { type: 'tick', elapsedMs: 300_000 }, 'preview', 'auto-stop'],
    ['preview', { type: 'cancel' }, 'idle', 'discard'],
    ['preview', { type: 'send' }, 'idle', null],
    ['idle', { type: 'send' }, 'idle', null],
  ] as const)('%s + %o → %s (%s)', (from, event, phase, effect) => {
    expect(voiceRecorderReducer(from, event)).toEqual({ phase, effect });
  });

  it('times are m:ss of whole seconds', () => {
    expect([voiceTime(0), voiceTime(9_999), voiceTime(290_000), voiceTime(-5), voiceTime(NaN)]).toEqual([
      '0:00',
      '0:09',
      '4:50',
      '0:00',
      '0:00',
    ]);
  });

  it('the waveform takes the bars that fit, each the largest of its bucket', () => {
    expect([barsFor(0), barsFor(2), barsFor(100)]).toEqual([0, 1, 22]);
    expect(resample([1, 9, 2, 8], 2)).toEqual([9, 8]);
    expect(resample([1, 2], 5)).toEqual([1, 2]);
  });
});

describe('what the recorder records', () => {
  afterEach(() => vi.unstubAllGlobals());
  const recorderWith = (types: string[]) => ({ isTypeSupported: (t: string) => types.includes(t) });

  it.each([
    [['audio/mp4', 'audio/webm;codecs=opus'], 'audio/mp4'],
    [['audio/webm;codecs=opus'], 'audio/webm;codecs=opus'],
    [[], null],
  ])('supporting %j it records %s', (types, mime) => {
    vi.stubGlobal('MediaRecorder', recorderWith(types));
    expect(recordingMime()).toBe(mime);
  });

  it('without a usable recorder voice notes are not offered, with one "[voice]" warning', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.stubGlobal('MediaRecorder', undefined);
    expect([voiceSupported(), voiceSupported()]).toEqual([false, false]);
    expect(warn.mock.calls.filter((c) => String(c[0]).startsWith('[voice]'))).toHaveLength(1);
    warn.mockRestore();
  });

  it('a recording in the engine format becomes "Sesli mesaj.m4a" natively, with its progress', async () => {
    const backend = createTestBackend({
      label: 'main',
      handlers: { voice_to_m4a: () => new Uint8Array([1, 2, 3]).buffer },
    });
    setBackend(backend);
    const source = new File([new Uint8Array([9])], 'Sesli mesaj.webm', { type: 'audio/webm' });
    const rec = { file: source, durationMs: 3000, waveform: [], previewUrl: 'blob:x', needsConversion: true };
    const file = await voiceFileOf(rec);
    expect([file.name, file.type, file.size]).toEqual(['Sesli mesaj.m4a', 'audio/mp4', 3]);
    const call = backend.callsTo('voice_to_m4a')[0];
    expect(call.raw?.headers['x-voice-id']).toMatch(/^[0-9a-f-]{36}$/);
    expect(await voiceFileOf({ ...rec, needsConversion: false })).toBe(source);
  });

  it('a conversion that answers after the sign-out rejects as ended and reports no progress', async () => {
    let answer: (bytes: ArrayBuffer) => void = () => {};
    const backend = createTestBackend({
      label: 'main',
      handlers: { voice_to_m4a: () => new Promise<ArrayBuffer>((go) => (answer = go)) },
    });
    setBackend(backend);
    const source = new File([new Uint8Array([9])], 'Sesli mesaj.webm', { type: 'audio/webm' });
    const progress: number[] = [];
    const converted = voiceFileOf(
      { file: source, durationMs: 3000, waveform: [], previewUrl: 'blob:x', needsConversion: true },
      (p) => progress.push(p),
    );
    await vi.waitFor(() => expect(backend.callsTo('voice_to_m4a')).toHaveLength(1));
    const id = backend.callsTo('voice_to_m4a')[0].raw?.headers['x-voice-id'];
    endSessionScope();
    backend.emit('voice:progress', { id, percent: 50 });
    answer(new Uint8Array([1]).buffer);
    await expect(converted).rejects.toBeInstanceOf(SessionEndedError);
    expect(progress).toEqual([]);
  });

  it('a sign-out stops the conversion on the native side and rejects as ended without its answer', async () => {
    const backend = createTestBackend({
      label: 'main',
      handlers: { voice_to_m4a: () => new Promise<ArrayBuffer>(() => {}), voice_cancel: () => null },
    });
    setBackend(backend);
    const source = new File([new Uint8Array([9])], 'Sesli mesaj.webm', { type: 'audio/webm' });
    const converted = voiceFileOf({
      file: source,
      durationMs: 3000,
      waveform: [],
      previewUrl: 'blob:x',
      needsConversion: true,
    });
    await vi.waitFor(() => expect(backend.callsTo('voice_to_m4a')).toHaveLength(1));
    const id = backend.callsTo('voice_to_m4a')[0].raw?.headers['x-voice-id'];
    const outcome = converted.catch((error: unknown) => error);
    endSessionScope();
    await vi.waitFor(() => expect(backend.callsTo('voice_cancel').map((c) => c.args)).toEqual([{ id }]));
    expect(await outcome).toBeInstanceOf(SessionEndedError);
  });
});
