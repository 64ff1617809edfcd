// The local sound of a telephone key: the key's two standard DTMF tones for 45 ms.

const ROWS: Record<string, number> = {
  '1': 697,
  '2': 697,
  '3': 697,
  '4': 770,
  '5': 770,
  '6': 770,
  '7': 852,
  '8': 852,
  '9': 852,
  '*': 941,
  '0': 941,
  '#': 941,
};
const COLS: Record<string, number> = {
  '1': 1209,
  '4': 1209,
  '7': 1209,
  '*': 1209,
  '2': 1336,
  '5': 1336,
  '8': 1336,
  '0': 1336,
  '3': 1477,
  '6': 1477,
  '9': 1477,
  '#': 1477,
};

const TONE_S = 0.045;
const RAMP_S = 0.003;
const TAIL_S = 0.008;
const LEVEL = 0.16;
const GAIN_RELEASE_MS = 105;

let ctx: AudioContext | null | undefined;

function audioContext(): AudioContext | null {
  if (ctx !== undefined) return ctx;
  try {
    ctx = typeof AudioContext === 'undefined' ? null : new AudioContext();
  } catch {
    ctx = null;
  }
  return ctx;
}

/** The row and column frequencies of a key, or null for anything but 0-9, "*" and "#". */
export function dtmfPair(key: string): [number, number] | null {
  return Object.hasOwn(ROWS, key) ? [ROWS[key], COLS[key]] : null;
}

/** Plays a key's tone pair once; silent without audio. */
export function playDtmfTone(key: string): void {
  const pair = dtmfPair(key);
  const audio = pair ? audioContext() : null;
  if (!pair || !audio) return;
  try {
    if (audio.state !== 'running') void audio.resume().catch(() => {});
    const t0 = audio.currentTime;
    const gain = audio.createGain();
    gain.gain.setValueAtTime(0, t0);
    gain.gain.linearRampToValueAtTime(LEVEL, t0 + RAMP_S);
    gain.gain.setValueAtTime(LEVEL, t0 + TONE_S - TAIL_S);
    gain.gain.linearRampToValueAtTime(0, t0 + TONE_S);
    gain.connect(audio.destination);
    for (const freq of pair) {
      const osc = audio.createOscillator();
      osc.type = 'sine';
      osc.frequency.value = freq;
      osc.connect(gain);
      osc.onended = () => osc.disconnect();
      osc.start(t0);
      osc.stop(t0 + TONE_S);
    }
    setTimeout(() => gain.disconnect(), GAIN_RELEASE_MS);
  } catch {
    // a tone that cannot play is not worth an error
  }
}
