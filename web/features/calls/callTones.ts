// The call tones of this window: one looping tone at a time through Web Audio. A tone that cannot
// play here is handed to the main window, which plays it as the fallback host.
import { useEffect } from 'react';
import { emitAll } from '../../platform/windows';
import { toneUrls, type ToneKind } from '../../ui/assets';

export type { ToneKind };

const VOLUME: Readonly<Record<ToneKind, number>> = { ringtone: 0.7, ringback: 0.5, busy: 0.5 };
/** How long a suspended audio context may take to resume before the tone counts as refused. */
export const RESUME_WAIT_MS = 1_500;

type ToneFailure = 'context-yok' | 'resume-reddi' | 'decode' | 'state-askıda' | 'start';

interface Playing {
  source: AudioBufferSourceNode;
  gain: GainNode;
}

let context: AudioContext | null = null;
const decoded = new Map<ToneKind, AudioBuffer>();
const loads = new Map<ToneKind, Promise<AudioBuffer>>();
let playing: Playing | null = null;
let selected: ToneKind | null = null;
let generation = 0;
let fallbackHost = false;

/** Marks this window as the one that plays the tones other windows could not; only `main` is. */
export function markToneFallbackHost(): void {
  fallbackHost = true;
}

/** Forgets everything of the player, as if the page had just loaded. */
export function resetCallTonesForTesting(): void {
  stopPlaying();
  context = null;
  decoded.clear();
  loads.clear();
  selected = null;
  generation = 0;
  fallbackHost = false;
}

function audioContext(): AudioContext {
  context ??= new AudioContext();
  return context;
}

function stopPlaying(): void {
  const p = playing;
  playing = null;
  if (!p) return;
  try {
    p.source.stop();
  } catch {
    // never started or already stopped
  }
  try {
    p.source.disconnect();
    p.gain.disconnect();
  } catch {
    // already disconnected
  }
}

function failTone(kind: ToneKind, reason: ToneFailure, error: unknown): void {
  const host = fallbackHost ? ' (fallback-host)' : '';
  console.warn(`[callTones] ${kind} çalınamadı (${reason})${host}:`, error);
  if (!fallbackHost) emitAll('tone:fallback', { kind });
}

function resumeWithin(ctx: AudioContext, ms: number): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`resume ${ms} ms içinde tamamlanmadı`)), ms);
    ctx.resume().then(
      () => {
        clearTimeout(timer);
        resolve();
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

// The page's own assets are read with XMLHttpRequest: the shell's app scheme serves it, while
// fetch() refuses schemes other than http(s) on this engine.
function readAsset(url: string): Promise<ArrayBuffer> {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('GET', url);
    xhr.responseType = 'arraybuffer';
    xhr.onload = () =>
      xhr.status >= 200 && xhr.status < 300 && xhr.response
        ? resolve(xhr.response as ArrayBuffer)
        : reject(new Error(`HTTP ${xhr.status}`));
    xhr.onerror = () => reject(new Error(`${url} okunamadı`));
    xhr.send();
  });
}

// One request per kind: starts that overlap share it, and a decoded sound is kept for the page.
function loadTone(ctx: AudioContext, kind: ToneKind): Promise<AudioBuffer> {
  const ready = decoded.get(kind);
  if (ready) return Promise.resolve(ready);
  let load = loads.get(kind);
  if (!load) {
    load = (async () => {
      const buffer = await ctx.decodeAudioData(await readAsset(toneUrls[kind]));
      decoded.set(kind, buffer);
      return buffer;
    })().finally(() => loads.delete(kind));
    loads.set(kind, load);
  }
  return load;
}

/** Plays the kind as a loop when the generation is still the selected one by the time it can start. */
export async function playCallTone(kind: ToneKind, gen: number): Promise<void> {
  let ctx: AudioContext;
  try {
    ctx = audioContext();
  } catch (error) {
    console.warn('[callTones] AudioContext kurulamadı:', error);
    return failTone(kind, 'context-yok', error);
  }
  const current = () => gen === generation;
  if (ctx.state !== 'running') {
    try {
      await resumeWithin(ctx, RESUME_WAIT_MS);
    } catch (error) {
      if (current()) failTone(kind, 'resume-reddi', error);
      return;
    }
  }
  let buffer: AudioBuffer;
  try {
    buffer = await loadTone(ctx, kind);
  } catch (error) {
    if (current()) failTone(kind, 'decode', error);
    return;
  }
  if (!current()) return;
  if (ctx.state !== 'running') return failTone(kind, 'state-askıda', ctx.state);
  try {
    const source = ctx.createBufferSource();
    source.buffer = buffer;
    source.loop = true;
    const gain = ctx.createGain();
    gain.gain.value = VOLUME[kind];
    source.connect(gain);
    gain.connect(ctx.destination);
    source.start();
    playing = { source, gain };
  } catch (error) {
    failTone(kind, 'start', error);
  }
}

/** Makes the kind (or none) the window's tone: the old one stops at once, the new one starts. */
export function selectCallTone(kind: ToneKind | null): void {
  if (kind === selected) return;
  selected = kind;
  generation += 1;
  stopPlaying();
  if (kind) void playCallTone(kind, generation);
}

/** Plays the kind while the calling view shows it; a change or unmount deselects it. */
export function useCallTone(kind: ToneKind | null): void {
  useEffect(() => {
    selectCallTone(kind);
    return () => selectCallTone(null);
  }, [kind]);
}
