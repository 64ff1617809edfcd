import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// While set, the file of a note is read only once it resolves.
const reading = vi.hoisted(() => ({ held: null as Promise<void> | null }));
vi.mock('../files', async (original) => ({
  ...(await original<typeof import('../files')>()),
  mediaObjectUrl: async (fileId: string) => {
    if (reading.held) await reading.held;
    return `blob:${fileId}`;
  },
}));
import { ThemeProvider } from '../../ui/theme';
import { playbackRate } from './recorder';
import { VoiceNotePlayer } from './VoiceNotePlayer';

// The engine plays; the test environment has no media, so an element plays and pauses by flag.
const paused = new WeakMap<HTMLMediaElement, boolean>();
const elements: HTMLMediaElement[] = [];
beforeEach(() => {
  elements.length = 0;
  reading.held = null;
  // The waveform sizes itself to its width.
  vi.stubGlobal(
    'ResizeObserver',
    class {
      observe() {}
      disconnect() {}
    },
  );
  vi.spyOn(HTMLMediaElement.prototype, 'paused', 'get').mockImplementation(function (this: HTMLMediaElement) {
    return paused.get(this) ?? true;
  });
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(async function (this: HTMLMediaElement) {
    if (!elements.includes(this)) elements.push(this);
    paused.set(this, false);
    this.dispatchEvent(new Event('play'));
  });
  vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(function (this: HTMLMediaElement) {
    if (paused.get(this) === false) this.dispatchEvent(new Event('pause'));
    paused.set(this, true);
  });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const note = (fileId: string) => (
  <VoiceNotePlayer voice={{ fileId, durationMs: 4000, waveform: [10, 50] }} incoming uploading={false} />
);

async function twoPlayers() {
  render(
    <ThemeProvider variant="app">
      {note('f-1')}
      {note('f-2')}
    </ThemeProvider>,
  );
  const players = document.querySelectorAll<HTMLElement>('[data-qa="voice-player"]');
  const play = (i: number) => fireEvent.click(players[i].querySelector('[data-qa="voice-play"]')!);
  const playing = () => [...players].map((p) => p.dataset.playing);
  const rates = () => [...players].map((p) => p.querySelector('[data-qa="voice-rate"]')!.textContent);
  const nextRate = (i: number) => act(() => fireEvent.click(players[i].querySelector('[data-qa="voice-rate"]')!));
  return { play, playing, rates, nextRate };
}

describe('voice note players', () => {
  it('starting one voice note pauses the one that plays', async () => {
    const { play, playing } = await twoPlayers();
    play(0);
    await waitFor(() => expect(playing()).toEqual(['true', 'false']));
    play(1);
    await waitFor(() => expect(playing()).toEqual(['false', 'true']));
    expect(elements.map((e) => e.paused)).toEqual([true, false]);
  });

  it('a note whose file is read after its bubble went away (another chat opened) does not play', async () => {
    let read: () => void = () => {};
    reading.held = new Promise((r) => (read = r));
    const { play } = await twoPlayers();
    play(0);
    cleanup();
    await act(async () => read());
    expect(elements).toEqual([]);
  });

  it('the rate cycles 1, 1.5, 2 for every player', async () => {
    const { play, rates, nextRate } = await twoPlayers();
    const start = playbackRate();
    play(1);
    await waitFor(() => expect(elements).toHaveLength(1));
    const seen: Array<[string[], number]> = [];
    for (let i = 0; i < 3; i++) {
      nextRate(i % 2);
      seen.push([rates(), elements[0].playbackRate]);
    }
    const cycle = [1, 1.5, 2];
    const after = (n: number) => cycle[(cycle.indexOf(start) + n) % 3];
    expect(seen).toEqual([1, 2, 3].map((n) => [[`${after(n)}x`, `${after(n)}x`], after(n)] as [string[], number]));
    expect(playbackRate()).toBe(start);
  });
});
