// Recording a voice note with the microphone: AAC in MP4, a level meter that feeds the waveform,
// the recorder's phases, and the one-player rule with the shared playback rate. An engine without
// an MP4 recorder records Opus in WebM, which the native side turns into the same AAC-in-MP4 file
// before it is sent.
import { v4 as uuidv4 } from 'uuid';
import { invoke, invokeRaw } from '../../platform/native';
import { listenPayload } from '../../platform/windows';
import { SessionEndedError, sessionScope } from '../../session';

export const VOICE_MIME = 'audio/mp4';
export const VOICE_BITRATE = 32_000;
export const VOICE_SLICE_MS = 1000;
export const VOICE_MIN_MS = 1000;
export const VOICE_MAX_MS = 300_000;
export const VOICE_FILE_NAME = 'Sesli mesaj.m4a';
export const WAVEFORM_BARS = 48;
/** What an engine without an MP4 recorder records; converted natively before the upload. */
export const VOICE_SOURCE_MIME = 'audio/webm;codecs=opus';
const LEVEL_EVERY_MS = 70;

export interface VoiceRecording {
  /** The note as it is sent ("audio/mp4"), or, while `needsConversion`, the engine's recording. */
  file: File;
  durationMs: number;
  waveform: number[];
  previewUrl: string;
  needsConversion: boolean;
}

export interface VoiceRecorder {
  startedAt: number;
  stop(): Promise<VoiceRecording>;
  cancel(): void;
}

/** The format the recorder records: "audio/mp4" where the engine can, else Opus in WebM, else none. */
export function recordingMime(): string | null {
  if (typeof MediaRecorder === 'undefined') return null;
  if (MediaRecorder.isTypeSupported(VOICE_MIME)) return VOICE_MIME;
  return MediaRecorder.isTypeSupported(VOICE_SOURCE_MIME) ? VOICE_SOURCE_MIME : null;
}

let unsupportedTold = false;

/** Whether voice notes can be recorded here; they are offered only then (else a warning, once). */
export function voiceSupported(): boolean {
  const supported = recordingMime() !== null;
  if (!supported && !unsupportedTold) {
    unsupportedTold = true;
    console.warn('[voice] this web view has no media recorder for voice notes; recording is not offered');
  }
  return supported;
}

/**
 * The note as it is sent: a recording in the engine's own format becomes "Sesli mesaj.m4a"
 * (AAC in MP4) on the native side, which reports its progress in whole percents. The conversion
 * belongs to the session it starts in: when that ends, the native side is told to stop it and
 * this rejects with SessionEndedError at once and reports no more progress, so a note recorded
 * by one account is never sent by the next. `stop` (the user deleted the note, or its panel
 * closed) stops it the same way, rejecting with an AbortError.
 */
export async function voiceFileOf(
  recording: VoiceRecording,
  onProgress?: (percent: number) => void,
  stop?: AbortSignal,
): Promise<File> {
  if (!recording.needsConversion) return recording.file;
  const scope = sessionScope();
  const id = uuidv4();
  const unlisten = onProgress
    ? await listenPayload('voice:progress', (p) => {
        if (p?.id === id && typeof p.percent === 'number' && scope.alive) onProgress(p.percent);
      })
    : null;
  let onEnd: () => void = () => {};
  let onStop: () => void = () => {};
  try {
    scope.check();
    stop?.throwIfAborted();
    const converted = invokeRaw('voice_to_m4a', recording.file, { 'x-voice-id': id });
    // A stopped conversion still fails on the native side later; nobody waits for that.
    converted.catch(() => {});
    const ended = new Promise<never>((_, reject) => {
      onEnd = () => {
        invoke('voice_cancel', { id }).catch(() => {});
        reject(new SessionEndedError());
      };
      scope.signal.addEventListener('abort', onEnd, { once: true });
      onStop = () => {
        invoke('voice_cancel', { id }).catch(() => {});
        reject(new DOMException('voice note discarded', 'AbortError'));
      };
      stop?.addEventListener('abort', onStop, { once: true });
    });
    const bytes = await Promise.race([converted, ended]);
    scope.check();
    return new File([bytes], VOICE_FILE_NAME, { type: VOICE_MIME });
  } finally {
    scope.signal.removeEventListener('abort', onEnd);
    stop?.removeEventListener('abort', onStop);
    unlisten?.();
  }
}

/** The waveform of level samples: n bucket means scaled to 0-100 against the largest. */
export function waveformBars(samples: number[], n = WAVEFORM_BARS): number[] {
  if (samples.length === 0) return new Array<number>(n).fill(0);
  const count = samples.length;
  const means: number[] = [];
  for (let i = 0; i < n; i++) {
    const start = Math.floor((i * count) / n);
    const end = Math.max(start + 1, Math.floor(((i + 1) * count) / n));
    let sum = 0;
    let k = 0;
    for (let j = start; j < end && j < count; j++, k++) sum += samples[j];
    means.push(k > 0 ? sum / k : 0);
  }
  const top = Math.max(...means);
  if (!(top > 0)) return means.map(() => 0);
  return means.map((v) => Math.min(100, Math.max(0, Math.round((v / top) * 100))));
}

export type RecorderPhase = 'idle' | 'recording' | 'preview';
export type RecorderEvent =
  { type: 'start' | 'cancel' | 'send' | 'error' } | { type: 'stop' | 'interrupt' | 'tick'; elapsedMs: number };
export type RecorderEffect = 'too-short' | 'auto-stop' | 'discard' | null;

/** The recorder panel's phases. */
export function voiceRecorderReducer(
  phase: RecorderPhase,
  event: RecorderEvent,
): { phase: RecorderPhase; effect: RecorderEffect } {
  const stay = { phase, effect: null };
  switch (event.type) {
    case 'start':
      return phase === 'idle' ? { phase: 'recording', effect: null } : stay;
    case 'stop':
    case 'interrupt':
      if (phase !== 'recording') return stay;
      return event.elapsedMs < VOICE_MIN_MS
        ? { phase: 'idle', effect: 'too-short' }
        : { phase: 'preview', effect: null };
    case 'tick':
      return phase === 'recording' && event.elapsedMs >= VOICE_MAX_MS
        ? { phase: 'preview', effect: 'auto-stop' }
        : stay;
    case 'cancel':
    case 'error':
      return phase === 'recording' || phase === 'preview' ? { phase: 'idle', effect: 'discard' } : stay;
    case 'send':
      return phase === 'preview' ? { phase: 'idle', effect: null } : stay;
  }
}

/** m:ss of a duration in ms. */
export function voiceTime(ms: number): string {
  const total = Math.floor(Math.max(0, Number.isFinite(ms) ? ms : 0) / 1000);
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, '0')}`;
}

/** Starts recording from the microphone; `onLevel` hears the level (0-1) every 70 ms. */
export async function startVoiceRecorder(onLevel?: (level: number) => void): Promise<VoiceRecorder> {
  const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
  const levels: number[] = [];
  let context: AudioContext | null = null;
  let meter: ReturnType<typeof setInterval> | null = null;
  try {
    context = new AudioContext();
    const analyser = context.createAnalyser();
    analyser.fftSize = 256;
    context.createMediaStreamSource(stream).connect(analyser);
    const buf = new Uint8Array(analyser.fftSize);
    meter = setInterval(() => {
      analyser.getByteTimeDomainData(buf);
      let sum = 0;
      for (const b of buf) sum += ((b - 128) / 128) ** 2;
      const level = Math.min(1, Math.sqrt(sum / buf.length) * 2.5);
      levels.push(level);
      onLevel?.(level);
    }, LEVEL_EVERY_MS);
  } catch {
    // Recording works without the meter; the waveform is then flat.
  }
  const release = () => {
    if (meter) clearInterval(meter);
    meter = null;
    context?.close().catch(() => {});
    context = null;
    for (const track of stream.getTracks()) track.stop();
  };
  const mime = recordingMime() ?? VOICE_MIME;
  const needsConversion = mime !== VOICE_MIME;
  let recorder: MediaRecorder;
  try {
    recorder = new MediaRecorder(stream, { mimeType: mime, audioBitsPerSecond: VOICE_BITRATE });
  } catch (error) {
    release();
    throw error;
  }
  const chunks: Blob[] = [];
  recorder.ondataavailable = (e) => {
    if (e.data && e.data.size > 0) chunks.push(e.data);
  };
  // The note's clock starts when the recorder takes its first sound, which the microphone and the
  // meter's set-up may delay by a good part of a second.
  let startedAt = Date.now();
  recorder.onstart = () => {
    startedAt = Date.now();
  };
  recorder.start(VOICE_SLICE_MS);
  let finished = false;
  return {
    get startedAt() {
      return startedAt;
    },
    stop() {
      if (finished) return Promise.reject(new Error('recorder already finished'));
      finished = true;
      // The note lasts until the user stopped it, not until the engine has handed over the last data.
      const stoppedAt = Date.now();
      return new Promise<VoiceRecording>((resolve, reject) => {
        recorder.onerror = () => {
          release();
          reject(new Error('recorder error'));
        };
        recorder.onstop = () => {
          release();
          const type = needsConversion ? 'audio/webm' : VOICE_MIME;
          const blob = new Blob(chunks, { type });
          const file = new File([blob], needsConversion ? 'Sesli mesaj.webm' : VOICE_FILE_NAME, { type });
          resolve({
            file,
            durationMs: stoppedAt - startedAt,
            waveform: waveformBars(levels),
            previewUrl: URL.createObjectURL(blob),
            needsConversion,
          });
        };
        recorder.stop();
      });
    },
    cancel() {
      if (finished) return;
      finished = true;
      recorder.ondataavailable = null;
      recorder.onstop = null;
      try {
        recorder.stop();
      } catch {
        // Already stopped.
      }
      release();
    },
  };
}

// ---- one player at a time, one rate for all ----

let playing: HTMLAudioElement | null = null;
const RATES = [1, 1.5, 2];
let rate = 1;
const rateListeners = new Set<(r: number) => void>();

/** Plays an element under the one-player rule: the one that was playing pauses. */
export function playExclusive(el: HTMLAudioElement): Promise<void> {
  if (playing && playing !== el) playing.pause();
  playing = el;
  el.playbackRate = rate;
  const forget = () => {
    if (playing === el) playing = null;
  };
  el.addEventListener('ended', forget, { once: true });
  return el.play();
}

/** Forgets an element that goes away. */
export function forgetPlayer(el: HTMLAudioElement): void {
  if (playing === el) playing = null;
}

export function playbackRate(): number {
  return rate;
}

/** Moves every player to the next rate of 1, 1.5, 2. */
export function nextPlaybackRate(): number {
  rate = RATES[(RATES.indexOf(rate) + 1) % RATES.length];
  if (playing) playing.playbackRate = rate;
  for (const l of rateListeners) l(rate);
  return rate;
}

export function onPlaybackRate(listener: (r: number) => void): () => void {
  rateListeners.add(listener);
  return () => rateListeners.delete(listener);
}
