import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { i18n, initI18n } from '../../i18n';
import { setBackend } from '../../platform/native';
import { createTestBackend } from '../../platform/testing/testBackend';
import { idleCall } from '../../store';
import { CallToastWindow } from './CallToastWindow';

beforeAll(async () => {
  await initI18n();
  await i18n.changeLanguage('tr');
});
afterEach(() => cleanup());

async function ring(call: Record<string, unknown>) {
  const backend = createTestBackend({ label: 'call-toast' });
  setBackend(backend);
  render(<CallToastWindow />);
  await act(() => new Promise((r) => setTimeout(r, 5)));
  const incoming = {
    ...idleCall(),
    phase: 'incoming',
    direction: 'in',
    callId: 'k1',
    peerName: 'Bora Bulut',
    peerInitials: 'BB',
  };
  await act(async () => backend.bus.publish('call:state', { ...incoming, ...call }, 'main', null));
}

describe('the incoming-call card', () => {
  it.each([
    ['an audio call', { kind: 'audio' }, 'lucide-phone'],
    ['a video call', { kind: 'video' }, 'lucide-video'],
  ])('answers %s with its own icon', async (_, call, icon) => {
    await ring(call);
    expect(screen.getByTestId('call-accept').querySelector('svg')?.classList).toContain(icon);
  });

  it("shows the caller's photo when main sends one, else the initials", async () => {
    await ring({ peerAvatarUrl: 'https://store.test/bora.png' });
    expect(screen.getByTestId('call-avatar').querySelector('img')?.getAttribute('src')).toBe(
      'https://store.test/bora.png',
    );
    cleanup();
    await ring({});
    expect(screen.getByTestId('call-avatar').textContent).toBe('BB');
  });
});
