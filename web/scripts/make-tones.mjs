#!/usr/bin/env node
// Writes the three call tones to assets/tones/ as PCM WAV files (16-bit signed, mono, 16 kHz).
// Each file is one loop of its tone; the player repeats it.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const RATE = 16000;
const FADE_S = 0.008; // edges of each note, so that it starts and stops without a click

// A loop is a list of segments: a note plays its frequencies together, a rest is silence.
const tones = {
  ringtone: { seconds: 2.4, gain: 0.45, segments: [{ s: 0.14, hz: [587.33] }, { s: 0.06 }, { s: 0.2, hz: [880] }] },
  ringback: { seconds: 3.0, gain: 0.3, segments: [{ s: 1.0, hz: [440, 480] }] },
  busy: { seconds: 1.0, gain: 0.3, segments: [{ s: 0.5, hz: [480, 620] }] },
};

// Returns the samples of one loop; whatever the segments leave of the loop is silence.
function render({ seconds, gain, segments }) {
  const samples = new Int16Array(Math.round(seconds * RATE));
  let start = 0;
  for (const { s, hz = [] } of segments) {
    const count = Math.round(s * RATE);
    const fade = Math.round(FADE_S * RATE);
    for (let i = 0; hz.length && i < count; i++) {
      const t = i / RATE;
      const edge = Math.min(1, i / fade, (count - 1 - i) / fade);
      const v = hz.reduce((sum, f) => sum + Math.sin(2 * Math.PI * f * t), 0) / hz.length;
      samples[start + i] = Math.round(v * gain * edge * 32767);
    }
    start += count;
  }
  return samples;
}

// Returns a complete RIFF WAVE file (44-byte header) around the samples.
function wav(samples) {
  const data = samples.length * 2;
  const b = Buffer.alloc(44 + data);
  b.write('RIFF', 0, 'ascii');
  b.writeUInt32LE(36 + data, 4);
  b.write('WAVE', 8, 'ascii');
  b.write('fmt ', 12, 'ascii');
  b.writeUInt32LE(16, 16); // fmt chunk size
  b.writeUInt16LE(1, 20); // PCM
  b.writeUInt16LE(1, 22); // mono
  b.writeUInt32LE(RATE, 24);
  b.writeUInt32LE(RATE * 2, 28); // bytes per second
  b.writeUInt16LE(2, 32); // block align
  b.writeUInt16LE(16, 34); // bits per sample
  b.write('data', 36, 'ascii');
  b.writeUInt32LE(data, 40);
  samples.forEach((v, i) => b.writeInt16LE(v, 44 + 2 * i));
  return b;
}

const out = join(dirname(fileURLToPath(import.meta.url)), '..', 'assets', 'tones');
mkdirSync(out, { recursive: true });
for (const [name, tone] of Object.entries(tones)) {
  writeFileSync(join(out, `${name}.wav`), wav(render(tone)));
}
