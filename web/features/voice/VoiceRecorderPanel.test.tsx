import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const sent = vi.hoisted(() => vi.fn());
const conversion = vi.hoisted(() => ({ finish: (_file: File) => {}, fail: (_error: unknown) => {} }));
vi.mock('../files', async (original) => ({
  ...(await original<typeof import('../files')>()),
  sendVoice: sent,
}));
vi.mock('./recorder', async (original) => ({
  ...(await original<typeof import('./recorder')>()),
  // A recording in the engine's own format, two seconds long, whose conversion ends when the test says.
  startVoiceRecorder: async () => ({
    startedAt: Date.now() - 2000,
    stop: async () => ({
      file: new File([new Uint8Array([1])], 'Sesli mesaj.webm', { type: 'audio/webm' }),
      durationMs: 2000,
      waveform: [10, 40],
      previewUrl: 'blob:preview',
      needsConversion: true,
    }),
    cancel: () => {},
  }),
  voiceFileOf: () =>
    new Promise<File>((resolve, reject) => {
      conversion.finish = resolve;
      conversion.fail = reject;
    }),
}));
import { ThemeProvider } from '../../ui/theme';
import { signedInStore } from '../../conversations/testSupport';
import { SessionEndedError } from '../../session';
import { getState } from '../../store';
import { VoiceRecorderPanel } from './VoiceRecorderPanel';

beforeEach(async () => {
  await signedInStore();
  sent.mockReset();
  vi.stubGlobal(
    'ResizeObserver',
    class {
      observe() {}
      disconnect() {}
    },
  );
  vi.stubGlobal('URL', Object.assign(URL, { revokeObjectURL: () => {} }));
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const qa = (name: string) => document.querySelector<HTMLElement>(`[data-qa="${name}"]`)!;

describe('the voice recorder', () => {
  it.each([
    ['sent once its conversion ends', false, false, 1],
    ['deleted while "Hazırlanıyor" is never sent', true, false, 0],
    ['whose session ended while "Hazırlanıyor" is never sent, without a toast', false, true, 0],
  ])('a note %s', async (_, discard, ended, sends) => {
    const onClose = vi.fn();
    render(
      <ThemeProvider variant="app">
        <VoiceRecorderPanel
          convId="c1"
          callActive={false}
          onClose={onClose}
          onPermissionDenied={() => {}}
          onError={() => {}}
        />
      </ThemeProvider>,
    );
    await waitFor(() => expect(qa('voice-recorder').dataset.phase).toBe('recording'));
    fireEvent.click(qa('voice-stop'));
    await waitFor(() => expect(qa('voice-recorder').dataset.phase).toBe('preview'));
    await act(async () => {});
    fireEvent.click(qa('voice-send'));
    expect(qa('voice-preview-time').textContent).toMatch(/^Hazırlanıyor/);
    if (discard) fireEvent.click(qa('voice-cancel'));
    await act(async () =>
      ended
        ? conversion.fail(new SessionEndedError())
        : conversion.finish(new File([new Uint8Array([2])], 'Sesli mesaj.m4a', { type: 'audio/mp4' })),
    );
    expect(sent).toHaveBeenCalledTimes(sends);
    expect(getState().toast).toBeNull();
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
