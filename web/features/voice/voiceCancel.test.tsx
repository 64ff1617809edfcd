import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const sent = vi.hoisted(() => vi.fn());
vi.mock('../files', async (original) => ({
  ...(await original<typeof import('../files')>()),
  sendVoice: sent,
}));
vi.mock('./recorder', async (original) => ({
  ...(await original<typeof import('./recorder')>()),
  // A recording in the engine's own format, two seconds long; its conversion is the real one.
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
}));
import { ThemeProvider } from '../../ui/theme';
import { signedInStore, type CacheRig } from '../../conversations/testSupport';
import { getState } from '../../store';
import { VoiceRecorderPanel } from './VoiceRecorderPanel';

let rig: CacheRig;
beforeEach(async () => {
  rig = await signedInStore();
  sent.mockReset();
  // The native conversion never ends by itself: only a cancel stops it.
  rig.backend.handle('voice_to_m4a', () => new Promise<ArrayBuffer>(() => {}));
  rig.backend.handle('voice_cancel', () => null);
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

describe('a voice note still being prepared', () => {
  it.each([
    ['deleted by the user', () => fireEvent.click(qa('voice-cancel'))],
    ['whose panel closes', (unmount: () => void) => unmount()],
  ])('%s stops its native conversion, sends nothing and says nothing', async (_, leave) => {
    const view = render(
      <ThemeProvider variant="app">
        <VoiceRecorderPanel
          convId="c1"
          callActive={false}
          onClose={() => {}}
          onPermissionDenied={() => {}}
          onError={() => {}}
        />
      </ThemeProvider>,
    );
    await waitFor(() => expect(qa('voice-recorder').dataset.phase).toBe('recording'));
    fireEvent.click(qa('voice-stop'));
    await waitFor(() => expect(rig.backend.callsTo('voice_to_m4a')).toHaveLength(1));
    const id = rig.backend.callsTo('voice_to_m4a')[0].raw?.headers['x-voice-id'];
    fireEvent.click(qa('voice-send'));
    expect(qa('voice-preview-time').textContent).toMatch(/^Hazırlanıyor/);
    act(() => leave(view.unmount));
    await waitFor(() => expect(rig.backend.callsTo('voice_cancel').map((c) => c.args)).toEqual([{ id }]));
    await act(async () => {});
    expect(sent).not.toHaveBeenCalled();
    expect(getState().toast).toBeNull();
  });
});
