import { describe, expect, it } from 'vitest';
import { nextPlaybackRate, playbackRate, voiceRecorderReducer, voiceTime, waveformBars } from './recorder';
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

  it('the rate cycles 1, 1.5, 2 for every player', () => {
    const start = playbackRate();
    const seen = [nextPlaybackRate(), nextPlaybackRate(), nextPlaybackRate()];
    expect(seen).toContain(1);
    expect(new Set(seen)).toEqual(new Set([1, 1.5, 2]));
    expect(playbackRate()).toBe(start);
  });

  it('the waveform takes the bars that fit, each the largest of its bucket', () => {
    expect([barsFor(0), barsFor(2), barsFor(100)]).toEqual([0, 1, 22]);
    expect(resample([1, 9, 2, 8], 2)).toEqual([9, 8]);
    expect(resample([1, 2], 5)).toEqual([1, 2]);
  });
});
